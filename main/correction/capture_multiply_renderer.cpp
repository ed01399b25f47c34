/*
 * Multiplies a captured frame by a gain texture in one GPU render pass, the per-pixel work being
 * done by a registered C++ function that mirrors the shader text. Queue, library and pipeline are
 * made once; after that a caller uploads a gain grid, wraps the frame's memory as a texture and
 * encodes the pass, which is refused until a gain exists. A shared atomic count of unfinished
 * passes links encoding to uploading, so that an upload knows when to switch to a new texture.
 */
#include "main/correction/capture_multiply_renderer.h"

#include "main/correction/capture_gain.h"
#include "platform/gpu/gpu_kernel.h"

#include <algorithm>
#include <cstring>

namespace corvex {
namespace {

// The shader as the GPU would compile it. Here the source names the registered function below;
// the render pass covers the whole target, so there is no vertex stage to run.
constexpr const char kSource[] = R"(
#include <metal_stdlib>
using namespace metal;
struct VertexOut { float4 position [[position]]; };
struct Place { float2 origin; float2 screen; };
vertex VertexOut captureVertex(uint vid [[vertex_id]]) {
    const float2 p[4] = {float2(-1, 1), float2(-1, -1), float2(1, 1), float2(1, -1)};
    VertexOut o; o.position = float4(p[vid], 0, 1); return o;
}
fragment float4 captureMultiply(VertexOut in [[stage_in]],
                                texture2d<float, access::read> frame [[texture(0)]],
                                texture2d<float> gain [[texture(1)]],
                                sampler linearClamp [[sampler(0)]],
                                constant Place &place [[buffer(0)]]) {
    uint2 p = min(uint2(in.position.xy), uint2(frame.get_width() - 1, frame.get_height() - 1));
    float4 c = frame.read(p);
    float3 g = gain.sample(linearClamp, (place.origin + float2(p) + 0.5) / place.screen).rgb;
    return float4(c.rgb * g, 1);
}
)";

mw_float4 captureMultiply(const mw_gpu_fragment_ctx &ctx, uint32_t x, uint32_t y) {
    const mw_gpu_texture_data *frame = ctx.textures[0];
    const auto *place = ctx.data<CaptureMultiplyRenderer::Place>();
    // Without a frame or its placement the pixel comes out opaque black.
    if (!frame || frame->width == 0 || frame->height == 0 || !place) return {0, 0, 0, 1};
    // A target larger than the frame repeats the frame's last column and row: with a frame 100
    // wide, x = 120 reads column 99. The gain below is looked up at this clamped position too.
    const uint32_t px = std::min(x, frame->width - 1), py = std::min(y, frame->height - 1);
    const mw_float4 c = mw_tex_read(frame, px, py);
    // The half moves from the pixel's corner to its centre. For a band starting at 1800 on a
    // screen 1920 wide, px = 119 gives (1800 + 119 + 0.5) / 1920, about 0.9997, still inside the
    // texture.
    const float u = (place->originX + float(px) + 0.5f) / place->screenWidth;
    const float v = (place->originY + float(py) + 0.5f) / place->screenHeight;
    const mw_float4 g = mw_tex_sample(ctx.textures[1], u, v);
    return {c.r * g.r, c.g * g.g, c.b * g.b, 1};
}

// The name here must be the one the pipeline is made with, as that is how the pass finds its
// function.
const mw_gpu_function kFunctions[] = {
    {CaptureMultiplyRenderer::fragmentName, nullptr, 0, captureMultiply}};

// Deleting the heap-held pointer drops the texture's hold on the frame's memory.
void releaseKeep(void *keep) {
    delete static_cast<std::shared_ptr<const void> *>(keep);
}

} // namespace

std::unique_ptr<CaptureMultiplyRenderer> CaptureMultiplyRenderer::create(mw_gpu_device *device,
                                                                         bool deep) {
    if (!device) return nullptr;
    // The constructor is private, so make_unique cannot be used. Each early return below destroys
    // this object, and its destructor releases whatever parts were made by then.
    std::unique_ptr<CaptureMultiplyRenderer> r(new CaptureMultiplyRenderer);
    r->device_ = device;
    r->outputFormat_ = CaptureGain::outputFormat(deep);
    r->queue_ = mw_gpu_queue_new(device, "captureMultiply");
    if (!r->queue_) return nullptr;
    if (mw_gpu_register_source(device, kSource, kFunctions, std::size(kFunctions)) != 0)
        return nullptr;
    r->library_ = mw_gpu_library_new(device, kSource, nullptr);
    if (!r->library_) return nullptr;
    r->pipeline_ = mw_gpu_pipeline_new(r->library_, fragmentName, nullptr);
    if (!r->pipeline_) return nullptr;
    return r;
}

CaptureMultiplyRenderer::~CaptureMultiplyRenderer() {
    // Parts go in the reverse order of their making. The device is borrowed and stays with its
    // owner.
    if (gain_) mw_gpu_texture_release(gain_);
    if (pipeline_) mw_gpu_pipeline_release(pipeline_);
    if (library_) mw_gpu_library_release(library_);
    if (queue_) mw_gpu_queue_release(queue_);
}

bool CaptureMultiplyRenderer::uploadGain(std::span<const double> red, std::span<const double> blue,
                                         int width, int height) {
    auto texels = CaptureGain::texels(red, blue, width, height);
    return texels && uploadTexels(*texels, width, height);
}

bool CaptureMultiplyRenderer::uploadTexels(std::span<const std::uint16_t> rgba, int width,
                                           int height) {
    // Four values a texel: a 32 × 18 grid needs exactly 2304. The product is taken in size_t so
    // that large sizes do not overflow int.
    if (width <= 0 || height <= 0 || rgba.size() != std::size_t(width) * std::size_t(height) * 4)
        return false;
    // A pass still reading the texture would see it change under it: such a texture is left to
    // that pass and a new one made.
    const bool inUse = gainUses_ && gainUses_->load() > 0;
    if (!gain_ || gainSize_ != std::pair{width, height} || inUse) {
        mw_gpu_texture *made = mw_gpu_texture_new(device_, MW_GPU_RGBA16_UNORM, uint32_t(width),
                                                  uint32_t(height), MW_GPU_STORAGE_SHARED);
        if (!made) return false;
        // Released only once the replacement exists, so a failed allocation leaves the old gain
        // usable.
        if (gain_) mw_gpu_texture_release(gain_);
        gain_ = made;
        gainSize_ = {width, height};
        // A fresh counter goes with the new texture. Handlers of earlier passes hold the old
        // counter and lower that one, so they cannot upset this count.
        gainUses_ = std::make_shared<std::atomic<int>>(0);
    }
    // Eight bytes a texel, four channels of 16 bits: a row of 32 texels is 256 bytes.
    return mw_gpu_texture_write(gain_, 0, 0, uint32_t(width), uint32_t(height), rgba.data(),
                                std::size_t(width) * 8) == 0;
}

mw_gpu_texture *CaptureMultiplyRenderer::sourceTexture(void *bytes, std::size_t bytesPerRow,
                                                       int width, int height, mw_gpu_format format,
                                                       std::shared_ptr<const void> keep) const {
    if (!bytes || width <= 0 || height <= 0) return nullptr;
    // The release callback takes a plain pointer, so the shared pointer is put on the heap and
    // handed to the texture.
    auto *held = new std::shared_ptr<const void>(std::move(keep));
    mw_gpu_texture *t = mw_gpu_texture_wrap(device_, format, uint32_t(width), uint32_t(height),
                                            bytes, bytesPerRow, releaseKeep, held);
    // With no texture there is nothing to run the callback later, so the holder is freed here.
    if (!t) delete held;
    return t;
}

bool CaptureMultiplyRenderer::encode(mw_gpu_texture *source, mw_gpu_texture *target,
                                     mw_gpu_command_buffer *commands, double originX,
                                     double originY, double screenWidth,
                                     double screenHeight) const {
    if (!gain_ || !source || !target || !commands) return false;
    mw_gpu_render pass;
    pass.pipeline = pipeline_;
    pass.target = target;
    pass.textures[0] = source;
    pass.textures[1] = gain_;
    const Place place{float(originX), float(originY), float(screenWidth), float(screenHeight)};
    std::memcpy(pass.bytes, &place, sizeof place);
    pass.bytes_length = sizeof place;
    if (mw_gpu_encode_render(commands, &pass) != 0) return false;
    // Counted only once the pass is encoded, so a refused pass never blocks reuse of the texture.
    // The handler holds its own copy of the counter, which therefore stays valid if the renderer
    // is destroyed or changes texture first.
    ++*gainUses_;
    mw_gpu_add_completed_handler(commands,
                                 [uses = gainUses_](mw_gpu_command_buffer *) { --*uses; });
    return true;
}

} // namespace corvex
