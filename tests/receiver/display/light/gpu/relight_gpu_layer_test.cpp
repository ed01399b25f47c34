// The relight's GPU layer on the display simulator: ticks, presents, the held sunrise, the last
// frame, the summary and trace, the switches and the fallbacks.
#include "receiver/display/light/relight_gpu_layer.h"

#include "platform/clock/clock.h"
#include "platform/dispatch/main_queue.h"
#include "platform/display/display_sim.h"
#include "receiver/display/light/relight_model.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr double kPeriod = 1.0 / 60.0;

struct Rig {
    Rig() {
        mw_display_sim_options o;
        sim = mw_display_sim_create(&o);
        display = mw_display_sim_display(sim);
        device = mw_display_sim_device(sim);
        const mw_clock clock = mw_vclock_source(mw_display_sim_vclock(sim));
        main = mw_main_queue_create(&clock);
        log = std::tmpfile();
    }
    ~Rig() {
        mw_main_queue_destroy(main);
        std::fclose(log);
        mw_display_sim_destroy(sim);
    }
    // A 64 x 36 point host at scale 2, starting now, stopping through the main queue.
    mw_relight_gpu_params params() {
        mw_relight_gpu_params p;
        p.display = display;
        p.device = device;
        p.width = 64;
        p.height = 36;
        p.host_scale = 2;
        p.begin = mw_display_now(display);
        p.main = main;
        p.log = log;
        return p;
    }
    // The main loop comes round once a vblank and runs what its queue has due.
    void run_vblanks(int64_t n) {
        const int64_t now = mw_display_sim_now_ns(sim);
        int64_t k = 0;
        while (mw_display_sim_vblank_ns(sim, k) <= now)
            ++k;
        for (int64_t i = 0; i < n; ++i) {
            ASSERT_EQ(mw_display_sim_run_until(sim, mw_display_sim_vblank_ns(sim, k + i)), 0);
            ASSERT_GE(mw_main_queue_run(main), 0);
        }
    }
    std::vector<std::string> lines() {
        std::fflush(log);
        std::rewind(log);
        std::vector<std::string> out;
        char buf[512];
        while (std::fgets(buf, sizeof buf, log))
            out.emplace_back(buf);
        std::fseek(log, 0, SEEK_END);
        return out;
    }
    mw_display_sim *sim;
    mw_display *display;
    mw_gpu_device *device;
    mw_main_queue *main;
    FILE *log;
};

struct Summary {
    char kind[16] = {};
    int drawn = -1, ticks = -1, tick_gaps = -1, shown = -1, late = -1, nd_slow = -1;
    double gap = -1, nd_max = -1;
    int blits = -1, blits_done = -1;
};

bool parse_summary(const std::string &line, Summary *s) {
    return std::sscanf(line.c_str(),
                       "[tile] relight gpu: %15s %d frames drawn of %d ticks (%d ticks late), %d "
                       "shown, %d late (> 1.5 refreshes apart), longest gap %lf ms; drawable "
                       "waits > 4 ms: %d (longest %lf ms); private blits %d/%d\n",
                       s->kind, &s->drawn, &s->ticks, &s->tick_gaps, &s->shown, &s->late, &s->gap,
                       &s->nd_slow, &s->nd_max, &s->blits, &s->blits_done) == 11;
}

TEST(RelightGpuLayer, AnArrivalEndsWithAFrameAtExactlyItsDurationThenOneSummaryAndTheTrace) {
    Rig rig;
    std::vector<double> drawn_at;
    mw_relight_gpu_params p = rig.params();
    const double begin = p.begin;
    p.time_at = [begin](double t) { return t - begin; };
    p.patch = [&drawn_at](double t, mw_rl_gpu_u *) { drawn_at.push_back(t); };
    mw_relight_gpu_layer *layer = mw_relight_gpu_begin_with(p);
    ASSERT_NE(layer, nullptr);
    EXPECT_STREQ(mw_relight_gpu_name(layer), "tb.arrival.handover.gpu");
    uint32_t w = 0, h = 0;
    mw_display_layer_drawable_size(mw_relight_gpu_display_layer(layer), &w, &h);
    EXPECT_EQ(w, 128u);
    EXPECT_EQ(h, 72u);

    rig.run_vblanks(int64_t(5.0 / kPeriod));
    ASSERT_TRUE(mw_relight_gpu_done(layer));
    const mw_relight_gpu_stats s = mw_relight_gpu_stats_of(layer);
    ASSERT_FALSE(drawn_at.empty());
    EXPECT_EQ(drawn_at.back(), 4.6);
    // The scene stands still from 4.4 s; those ticks drew nothing until the last one.
    EXPECT_LT(s.drawn, s.ticks);
    EXPECT_GT(s.drawn, 200);
    EXPECT_EQ(s.shown, s.drawn);
    EXPECT_EQ(s.tick_gaps, 0);
    // Every frame flipped one period after the one before, except the last after the still
    // stretch: one late presentation, as long as the stretch.
    EXPECT_EQ(s.late, 1);
    const int still = s.ticks - s.drawn;
    EXPECT_NEAR(s.max_gap, (still + 1) * kPeriod, 1e-6);
    // The link was stopped by the main queue: no more ticks.
    rig.run_vblanks(30);
    EXPECT_EQ(mw_relight_gpu_stats_of(layer).ticks, s.ticks);

    // The last frame shows only the picture: every pixel clear.
    std::vector<uint8_t> px(size_t(w) * h * 4, 0xAB);
    ASSERT_EQ(mw_display_layer_read_last(mw_relight_gpu_display_layer(layer), px.data(), px.size(),
                                         nullptr, nullptr, nullptr, nullptr),
              px.size());
    for (uint8_t b : px)
        ASSERT_EQ(b, 0);

    const std::vector<std::string> lines = rig.lines();
    ASSERT_EQ(lines.size(), 65u);
    Summary sum;
    ASSERT_TRUE(parse_summary(lines[0], &sum)) << lines[0];
    EXPECT_STREQ(sum.kind, "sunrise");
    EXPECT_EQ(sum.drawn, s.drawn);
    EXPECT_EQ(sum.ticks, s.ticks);
    EXPECT_EQ(sum.shown, s.shown - 1); // written before the last frame flipped
    EXPECT_EQ(sum.blits, 0);
    // The newest 64 frames, oldest first, each stamped in order.
    bool pending = false;
    for (size_t i = 1; i < lines.size(); ++i) {
        unsigned long long frame, decode, upload, dispatch, present;
        double g0, g1;
        ASSERT_EQ(std::sscanf(lines[i].c_str(),
                              "[tile] relight trace frame=%llu decode=%llu upload=%llu "
                              "dispatch=%llu present=%llu gpu=%lf..%lf\n",
                              &frame, &decode, &upload, &dispatch, &present, &g0, &g1),
                  7)
            << lines[i];
        EXPECT_EQ(frame, (unsigned long long)(s.drawn - 64 + int(i)));
        EXPECT_LE(decode, upload);
        EXPECT_LE(upload, dispatch);
        EXPECT_LE(dispatch, present);
        // The newest frames may still be on the GPU when the summary is written (a loaded
        // machine runs the device's thread late): their GPU times are not in yet. One queue
        // completes in order, so those are only ever the newest.
        if (g0 == 0 && g1 == 0) {
            pending = true;
            continue;
        }
        EXPECT_FALSE(pending) << "a frame completed after a newer one: " << lines[i];
        EXPECT_GE(g0, decode / 1e9 - 1e-6);
        EXPECT_LE(g0, g1);
    }
    mw_relight_gpu_destroy(layer);
    EXPECT_EQ(rig.lines().size(), 65u); // no second summary
}

TEST(RelightGpuLayer, TickGapsAndLatePresentsCountAtOneAndAHalfPeriods) {
    Rig rig;
    mw_relight_gpu_params p = rig.params();
    p.sunset = 1;
    p.night = 1;
    mw_relight_gpu_layer *layer = mw_relight_gpu_begin(p);
    ASSERT_NE(layer, nullptr);
    EXPECT_STREQ(mw_relight_gpu_name(layer), "tb.sunset.gpu");
    rig.run_vblanks(10);
    mw_relight_gpu_stats s = mw_relight_gpu_stats_of(layer);
    EXPECT_EQ(s.tick_gaps, 0);
    EXPECT_EQ(s.late, 0);
    mw_display_sim_drop_ticks(rig.sim, 2); // the next tick comes three periods later
    rig.run_vblanks(10);
    s = mw_relight_gpu_stats_of(layer);
    EXPECT_EQ(s.tick_gaps, 1);
    EXPECT_EQ(s.late, 1);
    EXPECT_NEAR(s.max_gap, 3 * kPeriod, 1e-6);
    EXPECT_NEAR(s.period, kPeriod, 1e-9);
    EXPECT_EQ(s.drawn, s.ticks);
    EXPECT_EQ(s.nd_slow, 0);

    // Removal midway: one summary, no more ticks.
    mw_relight_gpu_remove(layer);
    EXPECT_TRUE(mw_relight_gpu_done(layer));
    rig.run_vblanks(10);
    EXPECT_EQ(mw_relight_gpu_stats_of(layer).ticks, s.ticks);
    const std::vector<std::string> lines = rig.lines();
    ASSERT_FALSE(lines.empty());
    Summary sum;
    ASSERT_TRUE(parse_summary(lines[0], &sum)) << lines[0];
    EXPECT_STREQ(sum.kind, "moonset");
    EXPECT_EQ(sum.tick_gaps, 1);
    EXPECT_EQ(sum.late, 1);
    EXPECT_NEAR(sum.gap, 50.0, 0.05);
    EXPECT_LE(lines.size(), 65u);
    mw_relight_gpu_destroy(layer);
    EXPECT_EQ(rig.lines().size(), lines.size());
}

TEST(RelightGpuLayer, AHeldSunriseTicksButDrawsNothingUntilItsRelease) {
    Rig rig;
    std::atomic<bool> held{true};
    std::atomic<double> released_at{0};
    mw_relight_gpu_params p = rig.params();
    p.sunset = 1; // a held relight is always an arrival
    p.time_at = [&](double t) { return held.load() ? 0.6 : 0.6 + (t - released_at.load()); };
    mw_relight_gpu_layer *layer = mw_relight_gpu_begin_held(p);
    ASSERT_NE(layer, nullptr);
    EXPECT_STREQ(mw_relight_gpu_name(layer), "tb.arrival.handover.gpu");
    rig.run_vblanks(30);
    mw_relight_gpu_stats s = mw_relight_gpu_stats_of(layer);
    EXPECT_EQ(s.drawn, 1);
    EXPECT_EQ(s.ticks, 31);
    released_at = mw_display_now(rig.display);
    held = false;
    rig.run_vblanks(10);
    s = mw_relight_gpu_stats_of(layer);
    EXPECT_EQ(s.drawn, 11);
    EXPECT_EQ(s.ticks, 41);
    mw_relight_gpu_destroy(layer);

    p.time_at = nullptr;
    EXPECT_EQ(mw_relight_gpu_begin_held(p), nullptr); // no time block, nothing to hold
}

TEST(RelightGpuLayer, TheSwitchesTurnThePathAndPrivateCopiesOnAndOff) {
    struct Gpu {
        const char *value;
        bool on;
    };
    for (const Gpu &g : {Gpu{nullptr, true}, Gpu{"", true}, Gpu{"1", true}, Gpu{"yes", true},
                         Gpu{"0", false}, Gpu{"0ff", false}, Gpu{"00", false}})
        EXPECT_EQ(mw_relight_gpu_enabled(g.value), g.on) << (g.value ? g.value : "(unset)");
    struct Blit {
        bool unified;
        const char *value;
        bool on;
    };
    for (const Blit &b : {Blit{false, "1", true}, Blit{true, "1", false}, Blit{false, "11", false},
                          Blit{false, "", false}, Blit{false, nullptr, false},
                          Blit{false, " 1", false}, Blit{false, "0", false}})
        EXPECT_EQ(mw_relight_gpu_private_copies(b.unified, b.value), b.on)
            << b.unified << " " << (b.value ? b.value : "(unset)");

    Rig rig;
    setenv("MW_RECEIVER_RELIGHT_GPU", "0", 1);
    EXPECT_EQ(mw_relight_gpu_begin(rig.params()), nullptr);
    unsetenv("MW_RECEIVER_RELIGHT_GPU");

    // A device with memory of its own and the switch: frames go through a private texture,
    // and the drawables are not framebuffer-only so the copy has a target.
    setenv("MW_GPU_PRIVATE_BLIT", "1", 1);
    mw_relight_gpu_layer *shared = mw_relight_gpu_begin(rig.params());
    ASSERT_NE(shared, nullptr);
    EXPECT_FALSE(mw_relight_gpu_stats_of(shared).private_copies);
    EXPECT_TRUE(mw_display_layer_framebuffer_only(mw_relight_gpu_display_layer(shared)));
    mw_relight_gpu_destroy(shared);
    mw_gpu_set_device_unified_memory(rig.device, false);
    mw_relight_gpu_layer *layer = mw_relight_gpu_begin(rig.params());
    unsetenv("MW_GPU_PRIVATE_BLIT");
    ASSERT_NE(layer, nullptr);
    EXPECT_FALSE(mw_display_layer_framebuffer_only(mw_relight_gpu_display_layer(layer)));
    rig.run_vblanks(5);
    const mw_relight_gpu_stats s = mw_relight_gpu_stats_of(layer);
    EXPECT_TRUE(s.private_copies);
    EXPECT_EQ(s.private_blits, s.drawn);
    EXPECT_EQ(s.private_blits_done, s.drawn);
    const size_t before = rig.lines().size(); // the first layer's summary and trace
    mw_relight_gpu_remove(layer);
    Summary sum;
    const std::vector<std::string> lines = rig.lines();
    ASSERT_GT(lines.size(), before);
    ASSERT_TRUE(parse_summary(lines[before], &sum)) << lines[before];
    EXPECT_EQ(sum.blits, s.drawn);
    EXPECT_EQ(sum.blits_done, s.drawn);
    mw_relight_gpu_destroy(layer);
}

TEST(RelightGpuLayer, NoPipelineIsLoggedAndTheNextCallTriesAgain) {
    Rig rig;
    mw_gpu_fail_source(rig.device, MW_SRC_RELIGHT, "bad token");
    EXPECT_EQ(mw_relight_gpu_begin(rig.params()), nullptr);
    const std::vector<std::string> lines = rig.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[tile] relight gpu: no pipeline (bad token); the layers instead\n");
    mw_gpu_fail_source(rig.device, MW_SRC_RELIGHT, nullptr);
    mw_relight_gpu_layer *layer = mw_relight_gpu_begin(rig.params());
    EXPECT_NE(layer, nullptr);
    mw_relight_gpu_destroy(layer);
}

TEST(RelightGpuLayer, NoLayerForAHostWithoutAreaOrADrawableAboveTheLargestSide) {
    struct Case {
        double w, h, picture_scale, host_scale;
        bool made;
        uint32_t dw, dh;
    };
    const double nan = std::nan("");
    const Case cases[] = {
        {0, 36, 0, 2, false, 0, 0},        {64, 0, 0, 2, false, 0, 0},
        {-64, 36, 0, 2, false, 0, 0},      {nan, 36, 0, 2, false, 0, 0},
        {64, INFINITY, 0, 2, false, 0, 0}, {8193, 1, 0, 2, false, 0, 0}, // 16386 pixels wide
        {1, 5462, 3, 2, false, 0, 0},      // 16386 pixels high at the picture's scale
        {8192, 1, 0, 2, true, 16384, 2},   // exactly the largest side
        {10.25, 5.25, 0, 2, true, 21, 11}, // halves away from zero
        {10, 5, 3, 2, true, 30, 15},       // the picture's scale first
        {10, 5, 0, 0, true, 10, 5},        // else 1
        {10, 5, nan, -1, true, 10, 5},
    };
    Rig rig;
    for (const Case &c : cases) {
        mw_relight_gpu_params p = rig.params();
        p.width = c.w;
        p.height = c.h;
        p.picture_scale = c.picture_scale;
        p.host_scale = c.host_scale;
        mw_relight_gpu_layer *layer = mw_relight_gpu_begin(p);
        EXPECT_EQ(layer != nullptr, c.made) << c.w << "x" << c.h;
        if (!layer) continue;
        uint32_t w = 0, h = 0;
        mw_display_layer_drawable_size(mw_relight_gpu_display_layer(layer), &w, &h);
        EXPECT_EQ(w, c.dw);
        EXPECT_EQ(h, c.dh);
        mw_relight_gpu_destroy(layer);
    }
    mw_relight_gpu_params p = rig.params();
    p.display = nullptr;
    EXPECT_EQ(mw_relight_gpu_begin(p), nullptr);
    p = rig.params();
    p.device = nullptr;
    EXPECT_EQ(mw_relight_gpu_begin(p), nullptr);
}

TEST(RelightGpuLayer, RemovalOnARealPanelReturnsWhileTheMainQueueIsBusy) {
    // The offscreen panel ticks on the real clock on a thread of its own; the main queue here
    // runs nothing posted until the layer is removed, as if the main thread were busy removing
    // it. The frames, presented and completed handlers and the removal share the counters and
    // the trace ring.
    mw_gpu_device *device = mw_gpu_device_create(nullptr);
    mw_display *display = mw_display_create_offscreen(nullptr);
    mw_main_queue *main = mw_main_queue_create(nullptr);
    FILE *log = std::tmpfile();
    mw_relight_gpu_params p;
    p.display = display;
    p.device = device;
    p.width = 80;
    p.height = 45;
    p.sunset = 1;
    p.begin = mw_display_now(display) - 4.7; // the last frame comes within a few ticks
    p.main = main;
    p.log = log;
    mw_relight_gpu_layer *layer = mw_relight_gpu_begin(p);
    ASSERT_NE(layer, nullptr);
    while (!mw_relight_gpu_done(layer))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    mw_relight_gpu_remove(layer); // the posted stop has not run: the removal stops the link
    ASSERT_EQ(mw_main_queue_pending(main), 1);
    ASSERT_EQ(mw_main_queue_run(main), 1); // late: finds the link stopped and writes nothing
    const mw_relight_gpu_stats s = mw_relight_gpu_stats_of(layer);
    EXPECT_GE(s.drawn, 1);
    mw_relight_gpu_destroy(layer);
    std::fflush(log);
    std::rewind(log);
    int summaries = 0;
    char buf[512];
    while (std::fgets(buf, sizeof buf, log))
        summaries += std::strncmp(buf, "[tile] relight gpu: sunset", 26) == 0;
    EXPECT_EQ(summaries, 1);
    std::fclose(log);
    mw_main_queue_destroy(main);
    mw_display_destroy(display);
    mw_gpu_device_destroy(device);
}

} // namespace
