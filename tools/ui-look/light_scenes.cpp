/*
 * Builds the layer trees for the receiver's sunrise, sunset, wisp and brightness panel, and lists
 * them in a table that the tool's main searches by name. A builder turns the command line's
 * options into a root layer, and main renders that tree afterwards at the chosen time. The layer
 * relight therefore gets its moment from the render, while the GPU relight is drawn for that time
 * inside the builder and enters the tree as a finished image. The scenes share a black host, and
 * three of them a painted test picture. The size in a table entry has to match the frame of the
 * root its builder returns.
 */
#include "tools/ui-look/light_scenes.h"

#include "platform/gpu/gpu.h"
#include "platform/ui/canvas.h"
#include "platform/ui/image.h"
#include "platform/ui/surface.h"
#include "receiver/display/light/brightness_hud_layers.h"
#include "receiver/display/light/relight_gpu_layer.h"
#include "receiver/display/light/relight_layers.h"
#include "receiver/display/light/relight_model.h"
#include "receiver/display/light/relight_shader.h"

#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace uilook {
namespace {

using mw::ui::Canvas;
using mw::ui::Colour;
using mw::ui::Layer;
using mw::ui::LayerRef;
using mw::ui::Rect;

constexpr double kW = 640, kH = 360;
constexpr double kWispAt = 2.5; // seconds into an arrival: the wisp fully shown

LayerRef host(double w, double h) {
    LayerRef root = Layer::make("host");
    root->setActionsEnabled(false);
    root->setFrame(Rect::make(0, 0, w, h));
    // Opaque black, so that whatever the scene leaves uncovered comes out black and not
    // transparent.
    root->setBackgroundColor({0, 0, 0, 1});
    return root;
}

// A stand-in for the Mac's picture: a soft diagonal gradient with a grid and a bright window.
LayerRef testPicture(double w, double h) {
    LayerRef pic = Layer::make("picture");
    pic->setActionsEnabled(false);
    pic->setFrame(Rect::make(0, 0, w, h));
    // The size is captured by value, so the drawing stays valid if it runs after this function has
    // returned. The order of drawing matters: the grid goes over the gradient, and the window goes
    // last and hides the grid behind it. At 640 × 360 the window is 288 × 162 with its corner at
    // (128, 108).
    pic->setContents(mw::ui::Image::drawn({w, h}, [w, h](Canvas &c, const Rect &) {
        c.fill(mw::ui::Path::rect(Rect::make(0, 0, w, h)),
               mw::ui::Gradient::linear({0, 0}, {w, h},
                                        {{0, {0.16, 0.32, 0.52, 1}}, {1, {0.55, 0.72, 0.86, 1}}}));
        for (double x = 0; x < w; x += 40)
            c.fillRect(Rect::make(x, 0, 1, h), {1, 1, 1, 0.15});
        for (double y = 0; y < h; y += 40)
            c.fillRect(Rect::make(0, y, w, 1), {1, 1, 1, 0.15});
        c.fill(mw::ui::Path::roundedRect(Rect::make(w * 0.2, h * 0.3, w * 0.45, h * 0.45), 8),
               Colour{0.96, 0.96, 0.94, 1});
    }));
    return pic;
}

// Variants: "arrival", "sunset", "quick-arrival", "quick-sunset"; dark is night.
LayerRef relightScene(const SceneOptions &o) {
    // "sunset" may stand anywhere in the variant but "quick" only at its start, so "quick-sunset"
    // sets both flags. An empty variant sets neither and gives the ordinary arrival.
    bool sunset = o.variant.find("sunset") != std::string::npos;
    bool quick = o.variant.rfind("quick", 0) == 0;
    bool night = o.appearance == mw::ui::Appearance::dark;
    LayerRef root = host(kW, kH);
    root->setContentsScale(o.scale); // the wisp's bitmap at the picture's pixels
    LayerRef pic = testPicture(kW, kH);
    root->addSublayer(pic);
    mw_relight_build_layers(root, pic, sunset, quick, night, 5, 0);
    return root;
}

// The relight's one pass drawn at scene time t into a w × h pixel image, as the GPU layer's
// drawable holds it; none when the pass cannot run.
std::shared_ptr<const mw::ui::Surface> gpuFrame(int sunset, int night, double t, int w, int h,
                                                double scale) {
    // The device is declared before the pipeline and the target because locals are destroyed in
    // reverse order: what was made from the device is released while it still exists.
    std::unique_ptr<mw_gpu_device, void (*)(mw_gpu_device *)> device(mw_gpu_device_create(nullptr),
                                                                     mw_gpu_device_destroy);
    if (!device) return nullptr;
    const char *error = nullptr;
    std::unique_ptr<mw_gpu_pipeline, void (*)(mw_gpu_pipeline *)> pipeline(
        mw_rl_gpu_pipeline(device.get(), &error), mw_gpu_pipeline_release);
    if (!pipeline) {
        std::fprintf(stderr, "ui-look: no relight pass (%s)\n", error ? error : "?");
        return nullptr;
    }
    // Shared storage lets the processor read the pixels back once the pass has finished.
    std::unique_ptr<mw_gpu_texture, void (*)(mw_gpu_texture *)> target(
        mw_gpu_texture_new(device.get(), MW_GPU_BGRA8_UNORM, uint32_t(w), uint32_t(h),
                           MW_GPU_STORAGE_SHARED),
        mw_gpu_texture_release);
    // The queue is a bare pointer, unlike the objects above, so both ways out from here have to
    // release it by hand.
    mw_gpu_queue *queue = mw_gpu_queue_new(device.get(), "ui-look");
    if (!target || !queue) {
        if (queue) mw_gpu_queue_release(queue);
        return nullptr;
    }
    mw_rl_gpu_u u;
    mw_rl_gpu_fill(sunset, night, &u, t, w, h);
    mw_gpu_command_buffer *cb = mw_gpu_command_buffer_new(queue);
    int status = 0;
    mw_rl_gpu_encode(device.get(), cb, pipeline.get(), target.get(), u, false, nullptr, &status);
    mw_gpu_commit(cb);
    // Committing only submits the work. The texture is read further down, so the wait has to come
    // first.
    mw_gpu_wait_until_completed(cb, 60LL * 1000000000);
    mw_gpu_command_buffer_release(cb);
    mw_gpu_queue_release(queue);

    // BGRA premultiplied bytes are Cairo's ARGB32 words on this little-endian machine.
    auto surface = std::make_shared<mw::ui::Surface>(w, h, scale);
    // Cairo wants a flush before its pixels are written directly and a dirty mark afterwards. Rows
    // are written at Cairo's own stride, which may be longer than four bytes times the width.
    cairo_surface_flush(surface->cairo());
    auto *data = cairo_image_surface_get_data(surface->cairo());
    const int stride = cairo_image_surface_get_stride(surface->cairo());
    if (mw_gpu_texture_read(target.get(), 0, 0, uint32_t(w), uint32_t(h), data, size_t(stride)) !=
        0)
        return nullptr;
    cairo_surface_mark_dirty(surface->cairo());
    return surface;
}

// Variants: "arrival", "sunset"; dark is night. The GPU layer's frame over a test picture at
// --time, with the wisp as the layers above it, as the picture's host shows them.
LayerRef relightGpuScene(const SceneOptions &o) {
    bool sunset = o.variant == "sunset";
    bool night = o.appearance == mw::ui::Appearance::dark;
    LayerRef root = host(kW, kH);
    root->addSublayer(testPicture(kW, kH));
    // Rounded up so that a fractional scale still covers the whole picture: at 0.33, 211.2 × 118.8
    // becomes 212 × 119 pixels.
    const int w = int(std::ceil(kW * o.scale)), h = int(std::ceil(kH * o.scale));
    // Without a frame the scene is still returned, with the test picture and the wisp alone.
    if (auto frame = gpuFrame(sunset, night, o.time, w, h, o.scale)) {
        LayerRef gpu = Layer::make(sunset ? "tb.sunset.gpu" : "tb.arrival.gpu");
        gpu->setActionsEnabled(false);
        gpu->setFrame(Rect::make(0, 0, kW, kH));
        gpu->setZPosition(MW_RELIGHT_GPU_Z);
        gpu->setContents(mw::ui::Image::fromSurface(frame));
        gpu->setContentsScale(o.scale);
        root->addSublayer(gpu);
    }
    root->setContentsScale(o.scale);
    mw_relight_wisp_overlay(root, sunset, night, 5, 0);
    return root;
}

// Variants: the stage, "0" to "7"; drawn 2.5 s into an arrival, over that moment's low sky.
LayerRef wispScene(const SceneOptions &o) {
    // No variant means stage 7. Main accepts only the listed names, so the text parsed here is a
    // digit from 0 to 7.
    double stage = o.variant.empty() ? 7 : std::atof(o.variant.c_str());
    bool night = o.appearance == mw::ui::Appearance::dark;
    const mw_relight_palette *pal = mw_relight_palette_for(night);
    LayerRef root = host(kW, kH);
    root->setBackgroundColor(
        {pal->settled.r / 255.0, pal->settled.g / 255.0, pal->settled.b / 255.0, 1});
    // The wisp's start moves along with --time: at --time 4 it begins at 1.5, at --time 0 at -2.5,
    // and the render finds it 2.5 s in both times. When no wisp layer comes back, the sky is shown
    // bare.
    LayerRef over = Layer::make("over");
    over->setActionsEnabled(false);
    over->setFrame(Rect::make(0, 0, kW, kH));
    over->setGeometryFlipped(true);
    // Begun so that --time lands at that moment.
    if (LayerRef wisp =
            mw_relight_wisp_layer(pal, 0, stage, o.time - kWispAt, mw_relight_duration(0), o.scale,
                                  Rect::make(0, 0, kW, kH)))
        over->addSublayer(wisp);
    root->addSublayer(over);
    return root;
}

// Variants: the level, "0" to "1" (default 0.5).
LayerRef hudScene(const SceneOptions &o) {
    double level = o.variant.empty() ? 0.5 : std::atof(o.variant.c_str());
    LayerRef root = host(800, 600);
    root->addSublayer(testPicture(800, 600));
    LayerRef hud = mw_hud_create(root->bounds());
    root->addSublayer(hud);
    mw_hud_update(hud, level, root->bounds());
    return root;
}

} // namespace

// The variants are matched exactly by main before a builder runs, so a new one has to be listed
// here as well as handled in its builder. An empty variant skips that check, and the builder picks
// its own default.
std::vector<Scene> lightScenes() {
    return {
        {"relight",
         "the sunrise or sunset as layers over a test picture at --time (--dark: night)",
         {kW, kH},
         relightScene,
         {"arrival", "sunset", "quick-arrival", "quick-sunset"}},
        {"relight-gpu",
         "the sunrise or sunset's GPU frame over a test picture at --time (--dark: night)",
         {kW, kH},
         relightGpuScene,
         {"arrival", "sunset"}},
        {"wisp",
         "the wisp at a growth stage, 2.5 s into an arrival (--dark: night)",
         {kW, kH},
         wispScene,
         {"0", "1", "2", "3", "4", "5", "6", "7"}},
        {"hud",
         "the brightness panel over a test picture at a level",
         {800, 600},
         hudScene,
         {"0", "0.25", "0.5", "0.53", "0.97", "1"}},
    };
}

} // namespace uilook
