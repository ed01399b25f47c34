// The presenter's scene table over the light modules: relights around the picture's hole in the
// view's host and gone again, the hand-over rise on the GPU, the brightness panel, the cover
// colours and a table without its cover.
#include "receiver/program/wire_light_scenes.h"

#include "platform/gpu/gpu.h"
#include "receiver/display/light/light_backdrop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

using mw::ui::LayerRef;

namespace {

struct Table {
    explicit Table(mw_gpu_device *device = nullptr) {
        log = std::tmpfile();
        mw_light_scenes_config c;
        c.device = device;
        c.log = log;
        c.cover = false;
        s = mw_light_scenes_create(c);
        ops = mw_light_scenes_ops(s);
        host = mw_light_scenes_view_host(s);
        mw_light_scenes_step(s, 64, 36, 1);
    }
    ~Table() {
        mw_light_scenes_destroy(s);
        std::fclose(log);
    }
    const LayerRef &root() const { return mw_scene_host_root(host); }
    const LayerRef &hole() const { return mw_scene_host_hole(host); }
    double now() const { return mw_light_scenes_now(s); }

    FILE *log = nullptr;
    mw_light_scenes *s = nullptr;
    const mw_tile_scene_ops *ops = nullptr;
    mw_scene_host *host = nullptr;
    void *picture = &log; // any handle stands for the presenter's picture
};

TEST(LightScenes, ARelightStandsAroundThePicturesHoleAndGoesWithItsMask) {
    Table t;
    ASSERT_TRUE(t.ops);
    // Without a device there is no GPU relight: the presenter builds the layers.
    EXPECT_EQ(t.ops->relight_gpu_begin(t.ops->ctx, t.host, t.picture, 1, 0, -1, t.now()), nullptr);
    void *layers = t.ops->relight_build_layers(t.ops->ctx, t.host, t.picture, 1, 0, 0, -1, t.now());
    ASSERT_TRUE(layers);
    const auto &subs = t.root()->sublayers();
    ASSERT_EQ(subs.size(), 3u);
    EXPECT_EQ(subs[0]->name(), "tb.sunset.under");
    EXPECT_EQ(subs[1], t.hole());
    EXPECT_EQ(subs[2]->name(), "tb.sunset.over");
    ASSERT_TRUE(t.hole()->mask());
    EXPECT_EQ(t.hole()->mask()->name(), "tb.reveal");
    EXPECT_EQ(mw_scene_host_animating(t.host, t.now()), 1);

    t.ops->remove_layers(t.ops->ctx, layers);
    t.ops->drop_reveal_mask(t.ops->ctx, t.picture);
    ASSERT_EQ(subs.size(), 1u);
    EXPECT_FALSE(t.hole()->mask());
}

TEST(LightScenes, TheHandOverRiseDrawsOnTheGpuHeldAndGoesWithItsLayers) {
    mw_gpu_device_options o;
    o.threads = 2;
    mw_gpu_device *device = mw_gpu_device_create(&o);
    {
        Table t(device);
        void *rise =
            t.ops->rise_over(t.ops->ctx, t.host, t.picture, 0, -1, 0x1A120D, "", 1, t.now());
        ASSERT_TRUE(rise);
        EXPECT_EQ(t.ops->rise_gpu(t.ops->ctx, rise), 1);
        void *layers = t.ops->rise_layers(t.ops->ctx, rise);
        ASSERT_TRUE(layers);
        bool found = false;
        for (const LayerRef &l : t.root()->sublayers())
            found = found || l->name() == "tb.arrival.handover.gpu";
        EXPECT_TRUE(found);
        EXPECT_TRUE(std::isinf(t.ops->rise_end(t.ops->ctx, rise)));
        const double at = t.now();
        t.ops->rise_picture_at(t.ops->ctx, rise, at);
        EXPECT_GT(t.ops->rise_end(t.ops->ctx, rise), at);
        t.ops->rise_release(t.ops->ctx, rise);
        t.ops->remove_layers(t.ops->ctx, layers);
        ASSERT_EQ(t.root()->sublayers().size(), 1u); // the hole alone
    }
    mw_gpu_device_destroy(device);
}

TEST(LightScenes, TheBrightnessPanelIsMadeOnceShownAndHidden) {
    Table t;
    void *hud = t.ops->hud_make(t.ops->ctx, 1, 320, 240);
    ASSERT_TRUE(hud);
    LayerRef panel;
    for (const LayerRef &l : t.root()->sublayers())
        if (l.get() == hud) panel = l;
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->name(), "tb.brightness.hud");
    EXPECT_EQ(panel->opacity(), 0);
    t.ops->hud_update(t.ops->ctx, hud, 1, 0.5, 320, 240);
    EXPECT_EQ(panel->opacity(), 1);
    EXPECT_EQ(panel->frame().minX(), 60); // centred across the 320 points
    const size_t with_panel = t.root()->sublayers().size();
    t.ops->hud_hide(t.ops->ctx, hud);
    EXPECT_EQ(panel->opacity(), 0);
    EXPECT_EQ(t.root()->sublayers().size(), with_panel - 1) << "a hidden panel leaves the tree";
    EXPECT_EQ(panel->superlayer(), nullptr);
    // Shown and hidden many times over, nothing piles up; a stale panel is no fault.
    for (int i = 0; i < 50; ++i) {
        void *again = t.ops->hud_make(t.ops->ctx, 1, 320, 240);
        ASSERT_TRUE(again);
        t.ops->hud_update(t.ops->ctx, again, 1, 0.5, 320, 240);
        t.ops->hud_hide(t.ops->ctx, again);
    }
    t.ops->hud_hide(t.ops->ctx, hud);
    t.ops->hud_update(t.ops->ctx, hud, 1, 0.5, 320, 240);
    EXPECT_EQ(t.root()->sublayers().size(), with_panel - 1);
}

TEST(LightScenes, CoverColoursAreThePlainCoversAndNoCoverGoesUpWithoutItsWindow) {
    Table t;
    for (int night : {0, 1}) {
        uint32_t colour = 1;
        EXPECT_EQ(t.ops->cover_colour(t.ops->ctx, night, &colour), 0);
        EXPECT_EQ(colour, night ? MW_LIGHT_PLAIN_COVER_NIGHT : MW_LIGHT_PLAIN_COVER_DAY);
    }
    EXPECT_EQ(t.ops->backdrop_up(t.ops->ctx, nullptr, 1), nullptr);
    EXPECT_EQ(t.ops->backdrop_state(t.ops->ctx), 0);
    EXPECT_EQ(t.ops->backdrop_hold_elapsed(t.ops->ctx), 1);
    t.ops->backdrop_reset(t.ops->ctx, 0, 0.2); // nothing to put up: no fault
    // Nothing over the picture: once drawn (the host took the window's size), nothing moves.
    uint32_t words[4] = {};
    EXPECT_EQ(mw_scene_host_compose(t.host, t.now(), words, 2, 2, 2), 0);
    EXPECT_EQ(mw_light_scenes_animating(t.s), 0);
}

} // namespace
