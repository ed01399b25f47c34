// The scene host: its overlay over a picture against a composite worked out here, and its GPU
// relights, shown through the last flipped drawable, refused for a host of no area.
#include "receiver/display/light/scene_host.h"

#include "platform/gpu/gpu.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

using mw::ui::Colour;
using mw::ui::Layer;
using mw::ui::LayerRef;
using mw::ui::Rect;

namespace {

constexpr int kW = 64, kH = 48;

Colour bytes(int r, int g, int b, int a) {
    return Colour{r / 255.0, g / 255.0, b / 255.0, a / 255.0};
}

LayerRef box(const Rect &frame, Colour colour, double z = 0) {
    LayerRef l = Layer::make();
    l->setActionsEnabled(false);
    l->setFrame(frame);
    l->setBackgroundColor(colour);
    l->setZPosition(z);
    return l;
}

struct Rgba {
    double r, g, b, a;
};

// The picture under the overlay: opaque, a different colour at every pixel.
Rgba picture_at(int x, int y) {
    return {double(x * 4), double(y * 5), 128, 255};
}

int channel(uint32_t v, int shift) {
    return int((v >> shift) & 0xFF);
}

// The window's blend: a premultiplied overlay over the picture, or a straight one.
Rgba blend(uint32_t o, Rgba pic, bool straight) {
    const double a = channel(o, 24) / 255.0;
    auto c = [&](int shift, double p) {
        const double s = channel(o, shift);
        return straight ? s * a + p * (1 - a) : s + p * (1 - a);
    };
    return {c(16, pic.r), c(8, pic.g), c(0, pic.b), 255};
}

} // namespace

// Under the picture a sky (z -1), the picture's hole with a mask opening its left half wholly
// and its right half to 40 %, and over it a band at 60 % (z 5), added out of order: put over
// the picture by the window, they equal the composite worked out pixel by pixel.
TEST(SceneHost, UnderLayersAMaskedHoleAndOverLayersOverAPictureEqualTheComposite) {
    mw_scene_host_config c;
    c.width = kW;
    c.height = kH;
    c.hole = true;
    mw_scene_host *host = mw_scene_host_create(c);
    const LayerRef &root = mw_scene_host_root(host);
    const LayerRef &hole = mw_scene_host_hole(host);
    ASSERT_TRUE(hole);

    const int sky[3] = {51, 102, 204};
    const int band[4] = {255, 204, 51, 153}; // straight, alpha 0.6
    root->addSublayer(box(Rect::make(0, 30, kW, 12), bytes(band[0], band[1], band[2], band[3]), 5));
    LayerRef mask = Layer::make();
    mask->setFrame(hole->bounds());
    mask->addSublayer(box(Rect::make(0, 0, kW / 2, kH), bytes(0, 0, 0, 255)));
    mask->addSublayer(box(Rect::make(kW / 2, 0, kW / 2, kH), bytes(0, 0, 0, 102)));
    hole->setMask(mask);
    root->addSublayer(box(Rect::make(0, 0, kW, kH), bytes(sky[0], sky[1], sky[2], 255), -1));

    std::vector<uint32_t> overlay(size_t(kW) * kH, 0xDEADBEEF);
    ASSERT_EQ(mw_scene_host_compose(host, 1.0, overlay.data(), kW, kH, kW), 1);
    std::vector<uint32_t> straight = overlay;
    mw_scene_overlay_straighten(straight.data(), kW, kH, kW);

    int worst = 0;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            // Layer space is y-up: rows 30..41 from the bottom are y-down rows 6..17.
            const double open = x < kW / 2 ? 1.0 : 0.4;
            const bool in_band = y >= kH - 42 && y < kH - 30;
            const double keep = 1 - open; // of the sky, premultiplied
            Rgba over{sky[0] * keep, sky[1] * keep, sky[2] * keep, 255 * keep};
            if (in_band) {
                const double a = band[3] / 255.0;
                over = {band[0] * a + over.r * (1 - a), band[1] * a + over.g * (1 - a),
                        band[2] * a + over.b * (1 - a), band[3] + over.a * (1 - a)};
            }
            const Rgba pic = picture_at(x, y);
            const double oa = over.a / 255.0;
            const Rgba want{over.r + pic.r * (1 - oa), over.g + pic.g * (1 - oa),
                            over.b + pic.b * (1 - oa), 255};
            for (bool s : {false, true}) {
                const uint32_t o = (s ? straight : overlay)[size_t(y) * kW + x];
                const Rgba got = blend(o, pic, s);
                const double d = std::max({std::fabs(got.r - want.r), std::fabs(got.g - want.g),
                                           std::fabs(got.b - want.b)});
                worst = std::max(worst, int(std::ceil(d - 1e-9)));
                ASSERT_LE(d, 1.0) << "at " << x << "," << y << (s ? " straight" : " premultiplied");
            }
        }
    }
    EXPECT_LE(worst, 1);
    mw_scene_host_destroy(host);
}

// With nothing but the hole there is no overlay; a still scene is drawn once; one that showed
// asks for one more frame to go.
TEST(SceneHost, NothingButTheHoleGivesNoOverlayAStillSceneDrawsOnceAndGoesInOneFrame) {
    mw_scene_host_config c;
    c.width = 8;
    c.height = 8;
    c.hole = true;
    mw_scene_host *host = mw_scene_host_create(c);
    std::vector<uint32_t> out(64, 7);
    EXPECT_EQ(mw_scene_host_animating(host, 0), 0);
    EXPECT_EQ(mw_scene_host_compose(host, 0, out.data(), 8, 8, 8), 0);
    EXPECT_EQ(out[0], 7u);
    LayerRef hud = box(Rect::make(0, 0, 8, 8), bytes(10, 20, 30, 255), 8);
    mw_scene_host_root(host)->addSublayer(hud);
    EXPECT_EQ(mw_scene_host_animating(host, 0), 1);
    EXPECT_EQ(mw_scene_host_compose(host, 0, out.data(), 8, 8, 8), 1);
    EXPECT_EQ(out[0], 0xFF0A141Eu);
    EXPECT_EQ(mw_scene_host_animating(host, 0), 0); // still: nothing to draw again
    hud->setBackgroundColor(bytes(40, 50, 60, 255));
    mw_scene_host_touch(host);
    EXPECT_EQ(mw_scene_host_animating(host, 0), 1);
    EXPECT_EQ(mw_scene_host_compose(host, 0, out.data(), 8, 8, 8), 1);
    EXPECT_EQ(out[0], 0xFF28323Cu);
    // A running animation moves it until its end.
    mw::ui::Animation fade = mw::ui::Animation::basic("opacity", 1.0, 0.5, 2);
    fade.beginTime = 10;
    hud->addAnimation(fade, "fade");
    EXPECT_EQ(mw_scene_host_animating(host, 11), 1);
    EXPECT_EQ(mw_scene_host_animating(host, 13), 0);
    hud->removeAnimation("fade");
    hud->setOpacity(0);
    EXPECT_EQ(mw_scene_host_animating(host, 0), 1); // the HUD is still on screen
    EXPECT_EQ(mw_scene_host_compose(host, 0, out.data(), 8, 8, 8), 0);
    EXPECT_EQ(mw_scene_host_animating(host, 0), 0);
    mw_scene_host_destroy(host);
}

struct GpuRig {
    GpuRig() {
        mw_gpu_device_options o;
        o.threads = 2;
        device = mw_gpu_device_create(&o);
        log = std::tmpfile();
    }
    ~GpuRig() {
        mw_gpu_device_destroy(device);
        std::fclose(log);
    }
    mw_relight_gpu_params params(double begin) const {
        mw_relight_gpu_params p;
        p.device = device;
        p.begin = begin;
        p.log = log;
        return p;
    }
    mw_gpu_device *device = nullptr;
    FILE *log = nullptr;
};

TEST(SceneHost, AHostOfNoAreaGivesNoGpuLayer) {
    GpuRig rig;
    for (double w : {0.0, -5.0, double(NAN)}) {
        mw_scene_host_config c;
        c.width = w;
        c.height = 40;
        c.hole = true;
        mw_scene_host *host = mw_scene_host_create(c);
        EXPECT_FALSE(mw_scene_host_relight_gpu(host, rig.params(0))) << w;
        EXPECT_EQ(mw_scene_host_root(host)->sublayers().size(), 1u) << w; // the hole alone
        mw_scene_host_destroy(host);
    }
}

// A sunset on the GPU shows in the host just above the picture, its flipped frames as the
// stand-in's contents, and composes: at its end the sky covers the picture wholly.
TEST(SceneHost, AGpuRelightShowsItsFlippedFramesInTheHost) {
    GpuRig rig;
    mw_scene_host_config c;
    c.width = 32;
    c.height = 18;
    c.hole = true;
    mw_scene_host *host = mw_scene_host_create(c);
    mw_relight_gpu_params p = rig.params(-10); // begun long ago: its last frame at once
    p.sunset = 1;
    LayerRef stand_in = mw_scene_host_relight_gpu(host, p);
    ASSERT_TRUE(stand_in);
    EXPECT_EQ(stand_in->name(), "tb.sunset.gpu");
    EXPECT_EQ(stand_in->zPosition(), MW_RELIGHT_GPU_Z);
    const auto &subs = mw_scene_host_root(host)->sublayers();
    ASSERT_EQ(subs.size(), 2u);
    EXPECT_EQ(subs[0], mw_scene_host_hole(host));
    EXPECT_EQ(subs[1], stand_in);
    ASSERT_TRUE(mw_scene_host_gpu_of(host, stand_in));

    // The frame flips at the panel's next vblank.
    std::vector<uint32_t> out(32 * 18, 0);
    bool shown = false;
    for (int i = 0; i < 500 && !shown; ++i) {
        mw_scene_host_update(host);
        shown = stand_in->model().contents.has_value();
        if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(shown);
    ASSERT_EQ(mw_scene_host_compose(host, 0, out.data(), 32, 18, 32), 1);
    for (uint32_t v : {out[0], out[16 + 9 * 32], out[31 + 17 * 32]})
        EXPECT_EQ(v >> 24, 255u); // the sunset's end: no picture shows

    mw_scene_host_remove_gpu(host, stand_in);
    EXPECT_FALSE(mw_scene_host_gpu_of(host, stand_in));
    EXPECT_EQ(subs.size(), 1u);
    mw_scene_host_destroy(host);
}
