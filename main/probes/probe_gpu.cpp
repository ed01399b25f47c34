// The true-black probe's drawn layer: a render pass of the default graphics device clears a
// texture to the colour, and the texture's pixels become the layer's contents.
#include "main/correction/keep_black_layers.h"
#include "main/probes/true_black_probe.h"
#include "platform/gpu/gpu.h"
#include "platform/gpu/gpu_kernel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace corvex::TrueBlackProbe {

namespace {

// The text is only a declaration; the pixels come from clearFragment, which kClearFunctions ties
// to the name. Registration and library creation are both given this same constant.
constexpr const char kClearSource[] = "fragment float4 probe_clear(constant float4 &colour)";

// The position is ignored, so each pixel gets the same colour; with no data bound the result is
// transparent black.
mw_float4 clearFragment(const mw_gpu_fragment_ctx &ctx, uint32_t, uint32_t) {
    const auto *c = ctx.data<mw_float4>();
    return c ? *c : mw_float4{0, 0, 0, 0};
}

constexpr mw_gpu_function kClearFunctions[] = {{"probe_clear", nullptr, 0, clearFragment, nullptr}};

// These deleters let unique_ptr own the C handles. drawMetal declares the device first, so it is
// destroyed last, after everything made from it.
struct DeviceDeleter {
    void operator()(mw_gpu_device *d) const { mw_gpu_device_destroy(d); }
};
struct LibraryDeleter {
    void operator()(mw_gpu_library *l) const { mw_gpu_library_release(l); }
};
struct PipelineDeleter {
    void operator()(mw_gpu_pipeline *p) const { mw_gpu_pipeline_release(p); }
};
struct QueueDeleter {
    void operator()(mw_gpu_queue *q) const { mw_gpu_queue_release(q); }
};
struct TextureDeleter {
    void operator()(mw_gpu_texture *t) const { mw_gpu_texture_release(t); }
};
struct BufferDeleter {
    void operator()(mw_gpu_command_buffer *b) const { mw_gpu_command_buffer_release(b); }
};

// Longest texture side in pixels. At 4096 × 4096 the read-back buffer already takes 128 MiB at 8
// bytes a pixel.
constexpr uint32_t kMaxSide = 4096;

} // namespace

std::string gpuName() {
    std::string name = mw_gpu_default_device_name();
    return name.empty() ? "none" : name;
}

// Draws the colour off screen, reads the texture back and makes it the layer's contents.
// setContents is the last step, so a false return leaves the layer's contents as they were.
bool drawMetal(mw::ui::Layer &layer, const TrueBlack::LayerPixel &colour, double scale) {
    // Zero, negative, NaN and infinite scales all become 1; the negated comparison is what catches
    // NaN.
    if (!(scale > 0) || !std::isfinite(scale)) scale = 1;
    const mw::ui::Rect bounds = layer.bounds();
    // Rounded up so that a partial pixel is still covered: 33.4 points at scale 1.5 make 50.1,
    // hence 51 pixels.
    const double w = std::ceil(bounds.width() * scale), h = std::ceil(bounds.height() * scale);
    // Tested as doubles, before the casts, so an empty layer, a NaN or an oversized side never
    // reaches the integer conversion.
    if (!(w >= 1 && h >= 1 && w <= kMaxSide && h <= kMaxSide)) return false;
    const auto width = uint32_t(w), height = uint32_t(h);

    std::unique_ptr<mw_gpu_device, DeviceDeleter> device(mw_gpu_device_create(nullptr));
    if (!device) return false;
    // The source has to be registered with the device before a library is made from it.
    if (mw_gpu_register_source(device.get(), kClearSource, kClearFunctions,
                               std::size(kClearFunctions)) != 0)
        return false;
    const char *error = nullptr;
    std::unique_ptr<mw_gpu_library, LibraryDeleter> library(
        mw_gpu_library_new(device.get(), kClearSource, &error));
    if (!library) return false;
    std::unique_ptr<mw_gpu_pipeline, PipelineDeleter> pipeline(
        mw_gpu_pipeline_new(library.get(), "probe_clear", nullptr));
    std::unique_ptr<mw_gpu_queue, QueueDeleter> queue(mw_gpu_queue_new(device.get(), "probe"));
    // Shared storage, because the pixels are read back by the CPU below.
    std::unique_ptr<mw_gpu_texture, TextureDeleter> target(mw_gpu_texture_new(
        device.get(), MW_GPU_RGBA16_UNORM, width, height, MW_GPU_STORAGE_SHARED));
    if (!pipeline || !queue || !target) return false;
    std::unique_ptr<mw_gpu_command_buffer, BufferDeleter> buffer(
        mw_gpu_command_buffer_new(queue.get()));
    if (!buffer) return false;
    auto pass = std::make_unique<mw_gpu_render>();
    pass->pipeline = pipeline.get();
    pass->target = target.get();
    const mw_float4 clear{float(colour.red), float(colour.green), float(colour.blue),
                          float(colour.alpha)};
    // The colour travels as bytes inside the pass, and clearFragment reads it there as one
    // mw_float4.
    std::memcpy(pass->bytes, &clear, sizeof clear);
    pass->bytes_length = sizeof clear;
    if (mw_gpu_encode_render(buffer.get(), pass.get()) != 0) return false;
    if (mw_gpu_commit(buffer.get()) != 0) return false;
    // Both the wait and the status must succeed before the read, or the texture could be copied
    // before it was drawn.
    if (mw_gpu_wait_until_completed(buffer.get(), 5'000'000'000) != 0) return false;
    if (mw_gpu_command_buffer_status(buffer.get()) != MW_GPU_STATUS_COMPLETED) return false;
    // Four 16-bit channels make 8 bytes a pixel: 201 × 100 pixels need 160,800 bytes, in rows of
    // 1,608 without padding.
    std::vector<std::uint8_t> texels(size_t(width) * size_t(height) * 8);
    if (mw_gpu_texture_read(target.get(), 0, 0, width, height, texels.data(), size_t(width) * 8) !=
        0)
        return false;
    auto image = makeRGBA16Image(texels, int(width), int(height));
    if (!image) return false;
    layer.setContents(std::move(image));
    return true;
}

} // namespace corvex::TrueBlackProbe
