// The tile presenter end to end on the display simulator: packets through the intake become
// flipped drawables equal to the reference model, on every present route built so far.
#include "tests/receiver/present/tile/presenter_rig.h"

#include "receiver/intake/pink_edge.h"
#include "receiver/intake/warmth.h"
#include "receiver/present/frame_claims.h"
#include "receiver/present/present_handlers.h"
#include "receiver/present/presenter_services.h"
#include "receiver/present/ready_path.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using presenttest::Rig;
using tilestream::PacketBuilder;
using tilestream::Picture;
using tilestream::PictureModel;

namespace {

tilestream::Packet whole(const Picture &p, uint32_t seq) {
    return PacketBuilder(p.width, p.height, 32).sequence(seq).all_tiles_from(p, 1).build();
}

tilestream::Packet partial(const Picture &p, uint32_t seq) {
    PacketBuilder b(p.width, p.height, 32);
    b.sequence(seq);
    for (uint32_t r = 0; r < b.geometry().rows(); ++r)
        b.tile_from(p, r % b.geometry().columns(), r, 1);
    return b.build();
}

struct Route {
    const char *name;
    std::map<std::string, std::string> env;
};

class PresentRoutes : public ::testing::TestWithParam<Route> {};

TEST_P(PresentRoutes, PacketsBecomeFlippedPicturesEqualToTheModel) {
    Rig rig(GetParam().env);
    ASSERT_NE(rig.presenter, nullptr) << rig.log_text();
    mw_tile_set_showing(rig.presenter, true);
    PictureModel model;
    const Picture first = tilestream::desktop_picture(96, 64, 1);
    const Picture second = tilestream::desktop_picture(96, 64, 2);
    const tilestream::Packet packets[] = {whole(first, 1), partial(second, 2)};
    for (const auto &p : packets) {
        ASSERT_EQ(rig.take(p), 0) << rig.log_text();
        model.apply(p);
        rig.run_ms(50);
        std::string where;
        EXPECT_EQ(rig.compare_flipped(model, &where), 0u) << where << "\n" << rig.log_text();
    }
    EXPECT_GE(rig.flips(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Tile, PresentRoutes,
    ::testing::Values(Route{"inline", {{"MW_RECEIVER_TILE_LATEST", "0"}}},
                      Route{"direct_issue", {}},
                      Route{"direct_issue_one_pending", {{"MW_RECEIVER_TILE_PENDING", "1"}}}),
    [](const auto &info) { return std::string(info.param.name); });

// The ready path sets the frame's committed mark when it commits the frame's buffer, on every
// route: presented inline, handed to the planner, or recorded while the picture is hidden.
TEST(TilePresenter, TheReadyPathMarksItsFrameCommitted) {
    const struct {
        const char *name;
        presenttest::Env env;
        bool showing;
    } cases[] = {
        {"inline", {{"MW_RECEIVER_TILE_LATEST", "0"}}, true},
        {"planner", {}, true},
        {"hidden", {}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.env);
        mw_tile_presenter *p = rig.presenter;
        ASSERT_NE(p, nullptr) << rig.log_text();
        mw_tile_set_showing(p, c.showing);
        ASSERT_EQ(rig.take(whole(tilestream::desktop_picture(96, 64, 1), 1)), 0) << rig.log_text();
        rig.run_ms(50);
        mw_tile_batch batch{};
        batch.width = 96;
        batch.height = 64;
        batch.sequence = 2;
        mw_gpu_command_buffer *cb = mw_gpu_command_buffer_new(p->queue);
        ASSERT_NE(cb, nullptr);
        int32_t mark = 0;
        mw_tile_ready_frame f{};
        f.batch = &batch;
        f.cb = cb;
        f.slot = -1;
        f.arrival = NAN;
        f.schedule_delay = NAN;
        f.pending = {1, 0, 2, 0};
        f.committed_mark = &mark;
        mw_tile_frame_ready(p, &f);
        EXPECT_EQ(mark, 1);
        EXPECT_NE(mw_gpu_command_buffer_status(cb), MW_GPU_STATUS_NOT_ENQUEUED);
        mw_gpu_command_buffer_release(cb);
        rig.run_ms(50);
    }
}

// The inline route asks for its drawable on the main thread: with every drawable held it
// gives up after two refreshes (on the simulator's clock), not the layer's second, and counts
// it; a frame after the drawables came back shows as usual.
TEST(TilePresenter, TheInlineDrawableWaitEndsWithinTwoRefreshes) {
    Rig rig(presenttest::Env{{"MW_RECEIVER_TILE_LATEST", "0"}});
    mw_tile_presenter *p = rig.presenter;
    mw_display_layer *layer = mw_tile_presenter_layer(p);
    mw_display_layer_set_next_drawable_timeout(layer, 0);
    std::vector<mw_drawable *> held;
    while (mw_drawable *d = mw_display_next_drawable(layer))
        held.push_back(d);
    ASSERT_FALSE(held.empty());
    mw_display_layer_set_next_drawable_timeout(layer, 1.0);
    mw_tile_set_showing(p, true);
    rig.run_ms(50); // the display link publishes the refresh period
    const double period = p->refresh_period.load();
    ASSERT_GT(period, 0);
    PictureModel model;
    const tilestream::Packet first = whole(tilestream::desktop_picture(96, 64, 1), 1);
    const int64_t before = mw_display_sim_now_ns(rig.sim);
    ASSERT_EQ(rig.take(first), 0) << rig.log_text();
    const double waited = double(mw_display_sim_now_ns(rig.sim) - before) / 1e9;
    model.apply(first);
    EXPECT_LT(waited, 4 * period) << "the layer's own bound is a second";
    {
        std::lock_guard<std::mutex> lock(p->stats_lock);
        EXPECT_EQ(p->stats.inline_drawable_timeouts, 1u);
        EXPECT_EQ(p->stats.inline_presents, 0u);
    }
    for (mw_drawable *d : held)
        mw_drawable_release(d);
    const tilestream::Packet second = partial(tilestream::desktop_picture(96, 64, 2), 2);
    ASSERT_EQ(rig.take(second), 0) << rig.log_text();
    model.apply(second);
    rig.run_ms(50);
    std::string where;
    EXPECT_EQ(rig.compare_flipped(model, &where), 0u) << where << "\n" << rig.log_text();
    std::lock_guard<std::mutex> lock(p->stats_lock);
    EXPECT_EQ(p->stats.inline_drawable_timeouts, 1u);
}

// A frame that carries no tiles only refreshes state: it replaces the planned frame (the
// picture is the same) without counting that frame as superseded. The picture is hidden, so
// the planned frame waits instead of being presented at once.
TEST(TilePresenter, AFrameWithoutContentSupersedesNothing) {
    Rig rig;
    mw_tile_presenter *p = rig.presenter;
    const tilestream::Packet first = whole(tilestream::desktop_picture(96, 64, 1), 1);
    const tilestream::Packet empty = PacketBuilder(96, 64, 32).sequence(2).build();
    const tilestream::Packet third = partial(tilestream::desktop_picture(96, 64, 3), 3);
    ASSERT_EQ(rig.take(first), 0) << rig.log_text();
    ASSERT_EQ(rig.take(empty), 0) << rig.log_text();
    rig.run_ms(20);
    {
        std::lock_guard<std::mutex> lock(p->intake->pool.pending_lock);
        EXPECT_EQ(p->planned.sequence, 2u);
    }
    {
        std::lock_guard<std::mutex> lock(p->stats_lock);
        EXPECT_EQ(p->stats.superseded, 0u);
    }
    ASSERT_EQ(rig.take(third), 0) << rig.log_text(); // a frame with content counts it
    std::lock_guard<std::mutex> lock(p->stats_lock);
    EXPECT_EQ(p->stats.superseded, 1u);
}

TEST(TilePresenter, DeepFramesFlipAtTenBits) {
    Rig rig;
    mw_tile_set_showing(rig.presenter, true);
    const Picture deep = tilestream::noise_picture(64, 32, 7, 10);
    const auto packet = PacketBuilder(64, 32, 32).sequence(1).all_tiles_from(deep, 3).build();
    ASSERT_EQ(rig.take(packet), 0) << rig.log_text();
    PictureModel model;
    model.apply(packet);
    rig.run_ms(50);
    EXPECT_EQ(mw_display_layer_pixel_format(mw_tile_presenter_layer(rig.presenter)),
              MW_GPU_BGR10A2_UNORM);
    std::string where;
    EXPECT_EQ(rig.compare_flipped(model, &where), 0u) << where << "\n" << rig.log_text();
}

TEST(TilePresenter, NothingIsPresentedWhileThePictureIsHidden) {
    Rig rig;
    ASSERT_NE(rig.presenter, nullptr);
    ASSERT_EQ(rig.take(whole(tilestream::desktop_picture(64, 64, 3), 1)), 0);
    rig.run_ms(50);
    EXPECT_EQ(rig.flips(), 0u);
    // Showing it later presents the planned frame.
    mw_tile_set_showing(rig.presenter, true);
    rig.run_ms(50);
    EXPECT_EQ(rig.flips(), 1u);
}

TEST(TilePresenter, DisplayLinkPublishesTheRefreshGrid) {
    mw_display_sim_options o;
    o.period_s = 1.0 / 120;
    Rig rig(presenttest::Env{}, o);
    ASSERT_NE(rig.presenter, nullptr);
    EXPECT_NEAR(rig.presenter->refresh_period.load(), 1.0 / 120, 1e-9);
    const double v = rig.presenter->last_vblank.load();
    EXPECT_GT(v, 0);
    EXPECT_LE(v, mw_tile_now(rig.presenter));
    EXPECT_GT(v, mw_tile_now(rig.presenter) - 1.0 / 120 - 1e-6);
}

// A flip reported without a presented time feeds the flip park at the callback time, and the
// statistics keep what the park made of it: the sample, its phase and the carried offset.
TEST(TilePresenter, UnknownPresentedTimesAreCountedIntoTheFlipPark) {
    Rig rig;
    mw_tile_presenter *p = rig.presenter;
    ASSERT_NE(p, nullptr);
    {
        std::lock_guard<std::mutex> lock(p->stats_lock);
        mw_flip_park_init(&p->park, 0.5);
    }
    auto c = std::make_shared<mw_tile_present_capture>();
    c->presenter = p;
    c->gpu_gate = true; // no present counted in flight
    for (int i = 0; i < 2; ++i) {
        mw_tile_on_drawable_presented(c, nullptr, 0);
        rig.run_ms(10);
    }
    const double period = p->refresh_period.load();
    mw_flip_park_view park;
    ASSERT_TRUE(mw_flip_park_read(&p->park, &park));
    std::lock_guard<std::mutex> lock(p->stats_lock);
    EXPECT_EQ(p->stats.unknown_presented, 2u);
    EXPECT_EQ(p->stats.park_samples, 2u);
    EXPECT_GE(p->stats.park_phase_sum, 0.0);
    EXPECT_LT(p->stats.park_phase_sum, 2.0);
    EXPECT_NEAR(p->stats.park_offset_ms,
                mw_flip_park_view_offset_now(&park, park.last_real_flip, period) * 1000, 1e-6);
}

// With two queues the lead before a present's target follows where presents land: one landing
// later than the best of the window widens it and counts as late, landings on the best narrow it
// slowly, and both stay inside their bounds.
TEST(TilePresenter, TheQueueLeadFollowsWherePresentsLand) {
    Rig rig;
    mw_tile_presenter *p = rig.presenter;
    ASSERT_NE(p, nullptr);
    const double period = p->refresh_period.load();
    ASSERT_GT(period, 0);
    auto c = std::make_shared<mw_tile_present_capture>();
    c->presenter = p;
    c->gpu_gate = true; // no present counted in flight
    c->target_b = 100.0;
    auto lead = [&] {
        std::lock_guard<std::mutex> lock(p->stats_lock);
        return p->queue_lead;
    };
    auto late = [&] {
        std::lock_guard<std::mutex> lock(p->stats_lock);
        return p->stats.late_presents;
    };
    const double start = lead();
    mw_tile_on_drawable_presented(c, nullptr, 100.0); // on its target: the best landing
    EXPECT_NEAR(lead(), start - 0.00002, 1e-9);
    EXPECT_EQ(late(), 0u);
    mw_tile_on_drawable_presented(c, nullptr, 100.0 + period); // a refresh late
    EXPECT_NEAR(lead(), start - 0.00002 + 0.0005, 1e-9);
    EXPECT_EQ(late(), 1u);
    for (int i = 0; i < 20; ++i) mw_tile_on_drawable_presented(c, nullptr, 100.0 + 3 * period);
    EXPECT_LE(lead(), 0.016);
    EXPECT_EQ(late(), 21u);
    for (int i = 0; i < 400; ++i) mw_tile_on_drawable_presented(c, nullptr, 100.0);
    EXPECT_GE(lead(), 0.006);
    EXPECT_LT(lead(), 0.016);
}

// The start-up log tells what the presenter was made with, in the same words every time: the
// build error where a pipeline is missing, and the de-jitter and schedule rules it runs by.
TEST(TilePresenter, TheCreationLogHoldsItsLines) {
    struct Case {
        const char *name;
        presenttest::Env env;
        void (*prepare)(mw_gpu_device *);
        bool made;
        const char *line;
    };
    const Case cases[] = {
        {"no tile writer", {},
         [](mw_gpu_device *d) { mw_gpu_fail_source(d, "writer_plain", "bad"); }, false,
         "[tile] shader compile failed: bad\n"},
        {"no output pipeline", {{"MW_RECEIVER_FRAMESTORE", "colour"}},
         [](mw_gpu_device *d) { mw_gpu_fail_source(d, "output", "broken"); }, true,
         "[tile] colour unavailable: broken\n"},
        {"no 10-bit copy", {}, [](mw_gpu_device *d) { mw_gpu_fail_source(d, "copy", "gone"); },
         true, "[tile] 10-bit copy pipeline unavailable: gone\n"},
        {"de-jitter", {{"MW_RECEIVER_TILE_DEJITTER", "1"}}, nullptr, true,
         "[tile] de-jitter buffer: present at capture + p95 of capture->ready + 3.0 ms, 5 "
         "snapshots\n"},
        {"scheduled",
         {{"MW_RECEIVER_TILE_SCHEDULE", "1"}, {"MW_RECEIVER_TILE_SCHEDULE_PCT", "90"}}, nullptr,
         true, "[tile] scheduled presents: capture time + p90 of capture->ready + 3.0 ms\n"},
        {"two queues", {}, nullptr, true,
         "[tile] two GPU queues: tiles + snapshot, then present (5 snapshots)\n"},
        {"direct", {{"MW_RECEIVER_TILE_DIRECT", "1"}}, nullptr, true,
         "[tile] direct mode: CAMetalLayer is the only layer (no cursor layer)\n"},
        {"pacer", {}, nullptr, true,
         "[tile] present mode fast (switch with ~/Library/Application Support/Marlowave "
         "Display/present-mode), pacer phase 0.95, smooth slack 16 ms\n"},
    };
    for (const Case &c : cases) {
        Rig rig(c.env, {}, c.prepare);
        EXPECT_EQ(rig.presenter != nullptr, c.made) << c.name;
        EXPECT_NE(rig.log_text().find(c.line), std::string::npos)
            << c.name << "\n" << rig.log_text();
    }
}

TEST(TilePresenter, ColourKindsWithoutOutputPipelinesRunAsLegacy) {
    struct Case {
        const char *kind;
        const char *line;
    };
    const Case cases[] = {{"colour", "[tile] colour unavailable: injected\n"},
                          {"pool-check", "[tile] colour unavailable: injected\n"},
                          {"colour-check", "[tile] colour-check unavailable: injected\n"},
                          {"pool", "[tile] colour-check unavailable: injected\n"}};
    for (const Case &c : cases) {
        Rig rig(presenttest::Env{{"MW_RECEIVER_FRAMESTORE", c.kind}}, {},
                [](mw_gpu_device *d) { mw_gpu_fail_source(d, "output", "injected"); });
        ASSERT_NE(rig.presenter, nullptr) << c.kind;
        mw_tile_presenter *p = rig.presenter;
        EXPECT_EQ(p->fs_kind, 0) << c.kind;
        EXPECT_STREQ(p->fs_reason, "output-pipeline-unavailable") << c.kind;
        EXPECT_NE(rig.log_text().find(c.line), std::string::npos) << rig.log_text();
        EXPECT_FALSE(p->fs_pool || p->fs_colour || p->fs_colour_check) << c.kind;
        EXPECT_FALSE(p->intake->pool.fs_pool) << c.kind;
        EXPECT_EQ(p->pool_lifetime, nullptr) << c.kind;
        // Legacy still shows the picture.
        mw_tile_set_showing(p, true);
        ASSERT_EQ(rig.take(whole(tilestream::desktop_picture(64, 64, 5), 1)), 0) << c.kind;
        rig.run_ms(40);
        EXPECT_EQ(rig.flips(), 1u) << c.kind;
    }
}

// Every present pass and every band the batch apply builds is traced: the build record goes
// with the band's own command buffer, or with the batch's through the ready path at the last
// band.
TEST(TilePresenter, ProfileLegacyTracesEveryPresentPass) {
    for (const char *latest : {"0", "1"}) {
        Rig rig(presenttest::Env{{"MW_RECEIVER_FRAMESTORE", "profile-legacy"},
                                 {"MW_RECEIVER_TILE_LATEST", latest}});
        ASSERT_NE(rig.presenter, nullptr);
        EXPECT_EQ(rig.presenter->fs_kind, 1);
        ASSERT_NE(rig.presenter->stage_trace, nullptr) << rig.presenter->fs_reason;
        mw_tile_set_showing(rig.presenter, true);
        const tilestream::Picture desk = tilestream::desktop_picture(64, 64, 9);
        ASSERT_EQ(rig.take(whole(desk, 1)), 0);
        rig.run_ms(50);
        EXPECT_EQ(rig.flips(), 1u) << latest;
        EXPECT_EQ(rig.presenter->stage_trace->completed(), 2u) << latest; // build and present
        for (const tilestream::Packet &band :
             tilestream::PacketBuilder(64, 64, 16).sequence(2).tile_from(desk, 0, 0, 1).tile_from(
                 desk, 2, 3, 1).build_bands(2))
            ASSERT_EQ(rig.take(band), 0);
        rig.run_ms(50);
        EXPECT_EQ(rig.flips(), 2u) << latest;
        EXPECT_EQ(rig.presenter->stage_trace->completed(), 5u) << latest; // two bands, a present
        EXPECT_EQ(rig.presenter->stage_trace->dropped(), 0u) << latest;
    }
}

TEST(TilePresenter, CurrentPresenterIsPublishedAndCleared) {
    mw_tile_presenter *seen = nullptr;
    {
        Rig rig;
        seen = rig.presenter;
        EXPECT_EQ(mw_tile_presenter_current(), seen);
    }
    EXPECT_EQ(mw_tile_presenter_current(), nullptr);
}

TEST(TilePresenter, QuiesceDrainsAndLeavesNoClaims) {
    Rig rig;
    mw_tile_set_showing(rig.presenter, true);
    ASSERT_EQ(rig.take(whole(tilestream::desktop_picture(64, 64, 4), 1)), 0);
    EXPECT_EQ(mw_tile_quiesce(rig.presenter), 0);
    EXPECT_TRUE(rig.presenter->quiescing);
    EXPECT_TRUE(rig.presenter->claims.empty());
    mw_tile_quiesce_done(rig.presenter);
    EXPECT_FALSE(rig.presenter->quiescing);
    rig.run_ms(50);
    EXPECT_EQ(rig.flips(), 1u);
}

TEST(TilePresenter, FailedPresentsGiveEverythingBack) {
    struct Case {
        const char *name;
        void (*inject)(mw_tile_presenter *p);
        presenttest::Env env;
    };
    const presenttest::Env one_queue{{"MW_RECEIVER_TILE_QUEUES", "1"}};
    void (*const no_present_buffer)(mw_tile_presenter *) = [](mw_tile_presenter *p) {
        mw_gpu_queue_fail_next_command_buffer(p->present_queue);
    };
    const Case cases[] = {
        {"one queue, no command buffer", [](mw_tile_presenter *p) { mw_gpu_queue_fail_next_command_buffer(p->queue); }, one_queue},
        {"one queue, failed command buffer", [](mw_tile_presenter *p) { mw_gpu_queue_fail_next(p->queue, "injected"); }, one_queue},
        // With two queues the present has its own queue; a present that never reaches the GPU
        // still has to tell the batch apply its claim is done, or the next write waits on it.
        {"two queues, no command buffer", no_present_buffer, {}},
        {"two queues, failed command buffer",
         [](mw_tile_presenter *p) { mw_gpu_queue_fail_next(p->present_queue, "injected"); }, {}},
    };
    for (const Case &c : cases) {
        Rig rig(c.env);
        mw_tile_presenter *p = rig.presenter;
        ASSERT_EQ(p->sw.two_queues, c.env.empty()) << c.name << rig.log_text();
        ASSERT_EQ(rig.take(whole(tilestream::desktop_picture(64, 64, 8), 1)), 0) << c.name;
        rig.run_ms(20);
        c.inject(p);
        mw_tile_set_showing(p, true); // the planned frame goes to the present issue now
        rig.run_ms(50);
        EXPECT_EQ(rig.flips(), 0u) << c.name;
        EXPECT_EQ(mw_tile_in_flight_count(p), 0) << c.name;
        EXPECT_TRUE(p->claims.empty()) << c.name;
        if (p->sw.two_queues) { // also when the present's buffer fails on the GPU
            ASSERT_NE(p->present_event, nullptr) << c.name;
            EXPECT_GT(mw_gpu_event_value(p->present_event), 0u) << c.name;
        }
        EXPECT_EQ(mw_tile_quiesce(p), 0) << c.name << rig.log_text();
        mw_tile_quiesce_done(p);
        rig.run_ms(50);
    }
}

TEST(TilePresenter, CoreTableTakesPacketsAndShowsThePicture) {
    Rig rig;
    mw_presenter_ops ops{};
    mw_tile_presenter_fill_ops(&ops);
    void *p = rig.presenter;
    EXPECT_FALSE(ops.picture_ready(p));
    const auto packet = whole(tilestream::desktop_picture(64, 64, 5), 1);
    ASSERT_EQ(ops.take_packet(p, packet.bytes.data(), packet.bytes.size()), 0);
    EXPECT_TRUE(ops.picture_ready(p));
    EXPECT_EQ(ops.take_packet(p, packet.bytes.data(), 3), -1); // a cut packet is refused
    rig.run_ms(50);
    EXPECT_FALSE(ops.has_presented(p));
    // The session's first picture turns it on.
    ops.window_update(p, true);
    rig.run_ms(50);
    EXPECT_TRUE(ops.has_presented(p));
    EXPECT_EQ(rig.flips(), 1u);
    // Hiding hides the view while the Mac's screens sleep; the presents go on behind it, so
    // the picture is current when it shows again.
    ops.hide_picture(p, true);
    EXPECT_TRUE(rig.presenter->way.view_hidden);
    ASSERT_EQ(rig.take(whole(tilestream::desktop_picture(64, 64, 6), 2)), 0);
    rig.run_ms(50);
    EXPECT_EQ(rig.flips(), 2u);
    ops.hide_picture(p, false);
    EXPECT_FALSE(rig.presenter->way.view_hidden);
    // The session's end turns it off.
    ops.window_update(p, false);
    ASSERT_EQ(rig.take(whole(tilestream::desktop_picture(64, 64, 7), 3)), 0);
    rig.run_ms(50);
    EXPECT_EQ(rig.flips(), 2u);
}

// Warmth through the core's table: a request tints from the next whole frame on (a partial
// frame keeps the colour in force), and a cancel brings the plain picture back the same way.
TEST(TilePresenter, CoreTableWarmthTintsTheNextWholeFrame) {
    Rig rig;
    ASSERT_NE(rig.presenter, nullptr);
    mw_presenter_ops ops{};
    mw_tile_presenter_fill_ops(&ops);
    void *p = rig.presenter;
    mw_tile_set_showing(rig.presenter, true);
    const mw_warmth_gains_rgb g = mw_warmth_gains(0.6);
    const tilestream::OutputColour warm{{g.r, g.g, g.b}, {}};
    const tilestream::OutputColour plain{};
    PictureModel model;

    EXPECT_FALSE(ops.warmth_ready(p)); // no warm writers yet
    ops.warmth_request(p, 0.6);        // not enabled: nothing is wanted
    EXPECT_FALSE(ops.warmth_refresh_wanted(p));
    ops.warmth_prepare(p);
    ASSERT_TRUE(ops.warmth_ready(p)) << rig.log_text();
    ops.warmth_request(p, 0.6);
    EXPECT_TRUE(ops.warmth_refresh_wanted(p));
    ops.warmth_refresh_asked(p);
    EXPECT_FALSE(ops.warmth_refresh_wanted(p));

    struct Step {
        const char *what;
        tilestream::Packet packet;
        const tilestream::OutputColour &shown;
        void (*after)(const mw_presenter_ops &ops, void *p);
    };
    const Step steps[] = {
        {"partial frame after the request", partial(tilestream::desktop_picture(96, 64, 2), 1),
         plain, nullptr},
        {"whole frame after the request", whole(tilestream::noise_picture(96, 64, 3, 8), 2), warm,
         [](const mw_presenter_ops &o, void *q) {
             o.warmth_cancel(q);
             EXPECT_FALSE(o.warmth_ready(q));
             EXPECT_TRUE(o.warmth_refresh_wanted(q));
             o.warmth_request(q, 0.3); // ignored once cancelled
         }},
        {"partial frame after the cancel", partial(tilestream::desktop_picture(96, 64, 4), 3), warm,
         nullptr},
        {"whole frame after the cancel", whole(tilestream::noise_picture(96, 64, 5, 8), 4), plain,
         nullptr},
    };
    for (const Step &s : steps) {
        ASSERT_EQ(ops.take_packet(p, s.packet.bytes.data(), s.packet.bytes.size()), 0) << s.what;
        model.apply(s.packet);
        rig.run_ms(50);
        std::string where;
        EXPECT_LE(rig.compare_flipped(model, &where, s.shown), 1u)
            << s.what << ": " << where << "\n"
            << rig.log_text();
        const tilestream::OutputColour &other = &s.shown == &warm ? plain : warm;
        EXPECT_GT(rig.compare_flipped(model, &where, other), 8u) << s.what;
        if (s.after) s.after(ops, p);
    }
}

// The pink-edge switch gives the presenter a new gain texture; once the presenter is gone the
// switch asks nobody.
TEST(TilePresenter, ThePinkSwitchMakesANewGainTexture) {
    mwtest::TempHome home; // the switch is a preference of this user
    mw_pink_reset_state();
    {
        Rig rig;
        ASSERT_NE(rig.presenter, nullptr);
        ASSERT_EQ(rig.take(whole(tilestream::desktop_picture(64, 64, 7), 1)), 0);
        mw_gpu_texture *before = rig.presenter->intake->gain_texture;
        ASSERT_NE(before, nullptr);
        mwtest::StderrCapture quiet;
        ASSERT_TRUE(mw_pink_set_enabled(false));
        EXPECT_NE(rig.presenter->intake->gain_texture, before);
        EXPECT_EQ(mw_gpu_texture_width(rig.presenter->intake->gain_texture), 1u);
        quiet.finish();
    }
    mwtest::StderrCapture quiet;
    EXPECT_TRUE(mw_pink_set_enabled(true)); // the presenter is gone: nothing to rebuild
    quiet.finish();
    mw_pink_reset_state();
}

} // namespace

namespace {

// Stopping the presenter while the paced-flip thread waits for a drawable: the wait ends at
// once, the thread is joined, and nothing is left running on a freed presenter.
TEST(TilePresenter, DestroyEndsAPacedFlipWaitingForADrawable) {
    Rig rig(presenttest::Env{{"MW_RECEIVER_TILE_PACED", "1"}});
    ASSERT_NE(rig.presenter, nullptr) << rig.log_text();
    mw_tile_set_showing(rig.presenter, true);
    mw_display_layer *layer = mw_tile_presenter_layer(rig.presenter);
    // Every drawable is held elsewhere, as by a display that stopped flipping.
    std::vector<mw_drawable *> held;
    mw_display_layer_set_next_drawable_timeout(layer, 0);
    while (mw_drawable *d = mw_display_next_drawable(layer))
        held.push_back(d);
    mw_display_layer_set_next_drawable_timeout(layer, 1.0);
    ASSERT_FALSE(held.empty());
    const uint64_t flips = rig.flips();
    ASSERT_EQ(rig.take(whole(tilestream::desktop_picture(64, 64, 3), 1)), 0);
    rig.run_ms(50); // the paced flip takes the frame and waits for a drawable
    EXPECT_EQ(rig.flips(), flips);
    mw_tile_presenter_destroy(rig.presenter);
    rig.presenter = nullptr;
    const std::string log = rig.log_text();
    for (const char *slow : {"did not end", "still running"})
        EXPECT_EQ(log.find(slow), std::string::npos) << log;
    for (mw_drawable *d : held)
        mw_drawable_release(d);
}

// A presenter that cannot be made says why in one line and leaves nothing behind.
TEST(TilePresenter, NoPresenterSaysWhy) {
    struct Case {
        void (*prepare)(mw_gpu_device *d);
        const char *line;
    };
    const Case cases[] = {
        {[](mw_gpu_device *d) { mw_gpu_fail_source(d, "writer_plain", "injected"); },
         "[tile] no presenter: the tile intake cannot be made\n"},
        {[](mw_gpu_device *d) { mw_gpu_fail_allocations(d, true); },
         "[tile] no presenter: the tile intake cannot be made\n"},
    };
    for (const Case &c : cases) {
        Rig rig({}, {}, c.prepare);
        EXPECT_EQ(rig.presenter, nullptr) << c.line;
        const std::string text = rig.log_text();
        const size_t at = text.find(c.line);
        EXPECT_NE(at, std::string::npos) << text;
        EXPECT_EQ(text.find("[tile] no presenter", at + 1), std::string::npos) << text;
    }
}

} // namespace
