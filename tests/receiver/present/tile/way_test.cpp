// The picture window's way in and way back on a real presenter over the display simulator:
// scenes answered and recorded by RecordingTileScenes, the view and window by a recording
// window, all on the simulator's virtual clock.
#include "receiver/intake/tile_apply.h"
#include "receiver/present/tile_way.h"
#include "tests/receiver/present/tile/presenter_rig.h"
#include "tests/support/tilescenes/recording_tile_scenes.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>

using presenttest::Rig;
using tilestream::PacketBuilder;

namespace {

// Only the addresses of these two matter: they are distinct non-null pointers that stand for the
// view layer and the window.
int g_view_token;
int g_window_token;

// A window whose answers are set through its fields and whose calls are recorded. The table from
// ops() holds a pointer to the object, so the object must stay in place as long as the table is
// used.
struct RecordingWindow {
    bool has_view_layer = true;
    bool has_window = true;
    int full_screen = 1;
    int hidden = -1; // last view_set_hidden
    int toggles = 0;
    int cursor_shown = 0;

    // Lambdas without captures convert to plain function pointers, so the object travels through
    // ctx and self() casts it back. The table is zeroed first, which leaves any entry not set here
    // null.
    mw_tile_window_ops ops() {
        mw_tile_window_ops o{};
        o.ctx = this;
        o.view_set_hidden = [](void *c, int h) { self(c).hidden = h; };
        o.view_layer = [](void *c) -> void * {
            return self(c).has_view_layer ? &g_view_token : nullptr;
        };
        o.window = [](void *c) -> void * { return self(c).has_window ? &g_window_token : nullptr; };
        o.full_screen = [](void *c) { return self(c).full_screen; };
        // Counts the request but leaves full_screen as it was. A test that wants the window to
        // change must set the field or call the entered or left function itself.
        o.toggle_full_screen = [](void *c) { ++self(c).toggles; };
        o.backing_scale = [](void *) { return 2.0; };
        o.frame_size = [](void *, double *w, double *h) {
            *w = 1280;
            *h = 720;
        };
        o.show_system_cursor = [](void *c) { ++self(c).cursor_shown; };
        return o;
    }
    static RecordingWindow &self(void *c) { return *static_cast<RecordingWindow *>(c); }
};

tilestream::Packet whole(uint32_t seq) {
    const tilestream::Picture p = tilestream::desktop_picture(64, 64, seq);
    return PacketBuilder(p.width, p.height, 32).sequence(seq).all_tiles_from(p, 1).build();
}

// A rig with recording scenes and window wired into the presenter.
struct WayRig {
    // The presenter is given the addresses of the two tables, so they are members rather than
    // locals of the constructor. A copied or moved WayRig would leave the presenter pointing at
    // the old object.
    explicit WayRig(presenttest::Env env = {}) : rig(std::move(env)) {
        scene_ops = scenes.ops();
        window_ops = window.ops();
        p = rig.presenter;
        p->way.scenes = &scene_ops;
        p->way.window = &window_ops;
        // Replaces the presenter's own keep-warm present with a counter, so nothing is presented
        // again here. Tests that need the real re-present use a bare Rig instead.
        p->way.keep_warm_present = [](void *c, mw_tile_presenter *) { ++*static_cast<int *>(c); };
        p->way.keep_warm_ctx = &keep_warm_calls;
    }
    // Time moves before each poll, so a deadline is noticed up to one step late: at most 5 ms by
    // default, 1 ms where a test counts calls closely.
    void poll_for_ms(int ms, int step_ms = 5) {
        for (int t = 0; t < ms; t += step_ms) {
            rig.run_ms(step_ms);
            mw_tile_way_in_poll(p);
        }
    }
    std::string log() { return rig.log_text(); }

    Rig rig;
    mw_tile_presenter *p = nullptr;
    mwtest::RecordingTileScenes scenes;
    RecordingWindow window;
    mw_tile_scene_ops scene_ops{};
    mw_tile_window_ops window_ops{};
    int keep_warm_calls = 0;
};

struct Route {
    const char *name;
    presenttest::Env env;
};

class CoverOverRoutes : public ::testing::TestWithParam<Route> {};

// The cover goes when the first present of a new frame is issued, not when the frame arrives.
TEST_P(CoverOverRoutes, FadesOnlyAfterAPresentWasIssued) {
    WayRig w(GetParam().env);
    ASSERT_NE(w.p, nullptr);
    mw_tile_way_in_arm(w.p, 0x112233, "Hello");
    w.scenes.rise = false; // no sunrise can be drawn: the plain cover
    // A result of 0 means no sunrise was taken over, and the cover call after it then puts up the
    // plain backdrop. With a drawable sunrise the same call returns 1, as in the session-end test
    // below.
    ASSERT_EQ(mw_tile_hand_over_rise(w.p, 1), 0);
    ASSERT_EQ(mw_tile_way_in_cover(w.p), 1);
    EXPECT_TRUE(w.scenes.called("backdrop_reset 0x203040 0.20")) << w.log();
    // The picture counts as showing from here although the cover is still up, so frames can be
    // presented beneath it.
    mw_tile_way_in_space(w.p);
    EXPECT_EQ(w.p->showing.load(), 1);
    w.poll_for_ms(100);
    EXPECT_FALSE(w.scenes.called("backdrop_fade_off")) << "no picture yet";

    // Read before the packet is taken, so that an issue made inside take() itself already counts
    // as new.
    uint64_t before = mw_tile_presents_issued(w.p);
    ASSERT_EQ(w.rig.take(whole(1)), 0);
    // Poll at every simulated millisecond: the fade must not come before the issue count moves.
    for (int i = 0; i < 100 && !w.scenes.called("backdrop_fade_off"); ++i) {
        // Sampled ahead of the poll because the poll is what starts the fade. A fade in a poll
        // that no issue preceded fails the check below.
        bool issued_before_poll = mw_tile_presents_issued(w.p) > before;
        mw_tile_way_in_poll(w.p);
        if (w.scenes.called("backdrop_fade_off")) {
            EXPECT_TRUE(issued_before_poll);
        }
        // The clock moves last, so the first poll comes at 0 ms after arrival and would catch a
        // fade caused by the arrival alone.
        w.rig.run_ms(1);
    }
    // Also catches the loop running out its 100 ms without any fade, when the check inside it
    // never ran.
    EXPECT_EQ(w.scenes.count("backdrop_fade_off 0.20"), 1)
        << w.log() << " issued " << mw_tile_presents_issued(w.p) << " flips " << w.rig.flips();
    EXPECT_NE(w.log().find("way in over: the cover fades off the first picture over 0.2 s"),
              std::string::npos);
}

// The closing lambda turns each route's name into the test's name, so those names must be unique
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Tile, CoverOverRoutes,
                         ::testing::Values(Route{"inline", {{"MW_RECEIVER_TILE_LATEST", "0"}}},
                                           Route{"direct_issue", {}},
                                           Route{"direct_issue_one_pending",
                                                 {{"MW_RECEIVER_TILE_PENDING", "1"}}}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(TileWay, KeepWarmAtMostEveryHundredFiftyMsAndNotAfterThirtySeconds) {
    WayRig w;
    mw_tile_set_keep_warm(w.p, 1);
    mw_tile_window_update(w.p, 1);
    mw_tile_way_note_frame(w.p, mw_tile_now(w.p));
    // 140 ms lies just inside the 150 ms wait that the noted frame started, so no call is due yet.
    w.poll_for_ms(140, 1);
    EXPECT_EQ(w.keep_warm_calls, 0) << "the picture changed less than 0.15 s ago";
    w.poll_for_ms(1000, 1);
    // The polls end 1140 ms after the frame. Calls due at 150, 300 and so on up to 1050 make
    // seven; the lower bound of six leaves room for polls that notice late.
    EXPECT_GE(w.keep_warm_calls, 6);
    EXPECT_LE(w.keep_warm_calls, 7) << "at most every 0.15 s";
    // The clock jumps without polling, to more than 31 s after the noted frame. The 500 ms of
    // polls that follow would hold about three calls if keeping warm had not stopped.
    w.rig.run_ms(30000);
    int calls = w.keep_warm_calls;
    w.poll_for_ms(500);
    EXPECT_EQ(w.keep_warm_calls, calls) << "none 30 s after the last new frame";
}

// Each showing of the picture names the present route again with its first present.
TEST(TileWay, EachShowingLogsThePresentRouteOnce) {
    Rig rig;
    mw_tile_presenter *p = rig.presenter;
    ASSERT_NE(p, nullptr);
    // Counts the route lines in the whole log so far, so the expected number grows with each
    // showing.
    auto routes = [&rig] {
        const std::string log = rig.log_text();
        size_t n = 0;
        for (size_t at = log.find("[disp] present: "); at != std::string::npos;
             at = log.find("[disp] present: ", at + 1))
            ++n;
        return n;
    };
    uint32_t seq = 1;
    // Two frames go out in each showing: the count must be 1 after the first showing and 2 after
    // the second. The second frame adds no line, and hiding the picture is what makes the next
    // showing log again.
    for (int showing = 1; showing <= 2; ++showing) {
        mw_tile_window_update(p, 1);
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(rig.take(whole(seq++)), 0) << rig.log_text();
            rig.run_ms(40);
        }
        EXPECT_EQ(routes(), size_t(showing)) << rig.log_text();
        mw_tile_window_update(p, 0);
        rig.run_ms(40);
    }
}

// The presenter's own keep-warm re-present: while the picture rests the shown frame goes to the
// glass again, counted as keep-warm and never as a new frame, and the panel keeps showing it; a
// new frame restarts the 0.15 s wait.
TEST(TileWay, KeepWarmPresentsTheRestingFrameAgain) {
    Rig rig;
    mw_tile_presenter *p = rig.presenter;
    ASSERT_NE(p, nullptr);
    ASSERT_NE(p->way.keep_warm_present, nullptr);
    mw_tile_set_keep_warm(p, 1);
    mw_tile_window_update(p, 1);
    auto poll_for_ms = [&](int ms) {
        for (int t = 0; t < ms; ++t) {
            rig.run_ms(1);
            mw_tile_way_in_poll(p);
        }
    };
    // The statistics are read under their own lock, as a copy, so the comparisons work on a
    // settled number.
    auto keep_warm_issues = [p] {
        std::lock_guard<std::mutex> lock(p->stats_lock);
        return p->stats.keep_warm_issues;
    };
    // The model receives the same packets as the presenter and gives the picture the panel ought
    // to show.
    tilestream::PictureModel model;
    const tilestream::Packet first = whole(1);
    model.apply(first);
    ASSERT_EQ(rig.take(first), 0);
    poll_for_ms(100);
    const uint64_t issued = mw_tile_presents_issued(p);
    ASSERT_GE(issued, 1u) << rig.log_text();
    EXPECT_EQ(keep_warm_issues(), 0u) << "the frame is new";

    const uint64_t flips = rig.flips();
    // Runs from about 100 to 1100 ms after the frame, so presents due every 150 ms come to seven
    // at most.
    poll_for_ms(1000);
    EXPECT_EQ(mw_tile_presents_issued(p), issued) << "a keep-warm present is no new frame";
    const uint32_t rested = keep_warm_issues();
    EXPECT_GE(rested, 5u) << rig.log_text();
    EXPECT_LE(rested, 7u) << "at most every 0.15 s";
    // The flip count must grow while the issue count stays put: together they show that the panel
    // was fed again without a new frame being counted.
    EXPECT_GT(rig.flips(), flips) << "the re-presents reach the panel";
    std::string where;
    EXPECT_EQ(rig.compare_flipped(model, &where), 0u) << where;

    const tilestream::Packet second = whole(2);
    model.apply(second);
    ASSERT_EQ(rig.take(second), 0);
    poll_for_ms(100);
    EXPECT_GT(mw_tile_presents_issued(p), issued);
    EXPECT_EQ(keep_warm_issues(), rested) << "a new frame: no keep-warm for 0.15 s";
    EXPECT_EQ(rig.compare_flipped(model, &where), 0u) << where;
}

// With one queue the re-present reads the frame texture itself, so while a frame's bands are
// still arriving it must not run: the glass keeps the last whole frame, never the new top
// bands over the old bottom rows.
TEST(TileWay, KeepWarmWaitsOutAFrameWhoseBandsAreStillArriving) {
    for (const presenttest::Env &env : {presenttest::Env{{"MW_RECEIVER_TILE_QUEUES", "1"}},
                                        presenttest::Env{{"MW_RECEIVER_TILE_LATEST", "0"}}}) {
        SCOPED_TRACE(env.begin()->first + "=" + env.begin()->second);
        Rig rig(env);
        mw_tile_presenter *p = rig.presenter;
        ASSERT_NE(p, nullptr);
        ASSERT_NE(p->way.keep_warm_present, nullptr);
        mw_tile_set_keep_warm(p, 1);
        mw_tile_window_update(p, 1);
        auto poll_for_ms = [&](int ms) {
            for (int t = 0; t < ms; ++t) {
                rig.run_ms(1);
                mw_tile_way_in_poll(p);
            }
        };
        tilestream::PictureModel model;
        const tilestream::Packet first = whole(1);
        model.apply(first);
        ASSERT_EQ(rig.take(first), 0);
        poll_for_ms(100);
        ASSERT_GE(mw_tile_presents_issued(p), 1u) << rig.log_text();

        const tilestream::Picture next = tilestream::desktop_picture(64, 64, 2);
        // The second picture has two rows of tiles and is cut into two bands, so after the first
        // band the frame is only half there.
        const std::vector<tilestream::Packet> bands = PacketBuilder(next.width, next.height, 32)
                                                          .sequence(2)
                                                          .all_tiles_from(next, 1)
                                                          .build_bands(2);
        ASSERT_EQ(bands.size(), 2u);
        ASSERT_EQ(rig.take(bands[0]), 0);
        // 400 ms is well past the 150 ms wait, so a re-present would be due while the second band
        // is missing. The model has not been given the first band, so the comparison demands the
        // old picture, whole.
        poll_for_ms(400);
        std::string where;
        EXPECT_EQ(rig.compare_flipped(model, &where), 0u) << where << "\n" << rig.log_text();

        ASSERT_EQ(rig.take(bands[1]), 0);
        // The model gets both bands only now, since the panel may change to the new picture only
        // once the frame is complete.
        model.apply(bands[0]);
        model.apply(bands[1]);
        poll_for_ms(100);
        EXPECT_EQ(rig.compare_flipped(model, &where), 0u) << where;
    }
}

TEST(TileWay, FullScreenReturnUnderTheCover) {
    for (bool comes_back : {false, true}) {
        SCOPED_TRACE(comes_back ? "comes back" : "does not come back");
        WayRig w;
        mw_tile_window_update(w.p, 1);
        w.window.full_screen = 0;
        // fs_return goes from 1, cover up and full screen not yet asked for, to 2, asked and
        // waiting, and to 0 when the return is over.
        mw_tile_window_left_full_screen(w.p);
        EXPECT_EQ(w.p->way.fs_return, 1);
        EXPECT_TRUE(w.scenes.called("backdrop_reset 0x203040 0.20"));
        EXPECT_EQ(w.window.toggles, 0) << "full screen is asked by the poll";
        w.poll_for_ms(2900);
        EXPECT_EQ(w.window.toggles, 0) << "the backdrop still holds";
        // Brings the total to 3100 ms, just past the 3 s limit, after 2900 ms had produced no
        // request.
        w.poll_for_ms(200);
        EXPECT_EQ(w.window.toggles, 1) << "asked again after 3 s at the latest";
        EXPECT_EQ(w.p->way.fs_return, 2);
        if (comes_back) {
            w.poll_for_ms(500);
            // The recorded toggle changes nothing by itself, so the test reports the arrival in
            // full screen, and the next polls end the wait.
            mw_tile_window_entered_full_screen(w.p);
            w.poll_for_ms(10);
            EXPECT_NE(w.log().find("back in its Space under the cover"), std::string::npos);
        } else {
            // The request went out at about 3 s and waits 3 s more. This stops at about 5.8 s,
            // before the limit, and the next 400 ms go past it.
            w.poll_for_ms(2700);
            EXPECT_EQ(w.p->way.fs_return, 2) << "still waiting";
            w.poll_for_ms(400);
            EXPECT_NE(w.log().find("full screen did not come back under the cover in 3 s: the "
                                   "cover goes"),
                      std::string::npos);
        }
        // Both outcomes must end alike, with the state back at 0 and one fade, so that the cover
        // never stays up for good.
        EXPECT_EQ(w.p->way.fs_return, 0);
        EXPECT_EQ(w.scenes.count("backdrop_fade_off 0.20"), 1);
    }
}

TEST(TileWay, LeavingFullScreenUnderACoverTogglesAtOnce) {
    WayRig w;
    mw_tile_way_in_arm(w.p, 0x112233, "");
    w.scenes.rise = false;
    ASSERT_EQ(mw_tile_way_in_cover(w.p), 1);
    mw_tile_way_in_space(w.p);
    w.window.full_screen = 0;
    // The way-in cover has already reset the backdrop, so the check compares with this count
    // instead of expecting none.
    int resets = w.scenes.count("backdrop_reset");
    // With a cover already up there is nothing to wait for: full screen is asked for inside this
    // call, without a poll, and fs_return stays at 0.
    mw_tile_window_left_full_screen(w.p);
    EXPECT_EQ(w.window.toggles, 1);
    EXPECT_EQ(w.scenes.count("backdrop_reset"), resets) << "no second cover";
    EXPECT_EQ(w.p->way.fs_return, 0);
}

TEST(TileWay, HudHidesOneAndAHalfSecondsAfterItsLastUpdate) {
    WayRig w;
    mw_tile_window_update(w.p, 1);
    mw_tile_show_brightness_hud(w.p, 1, 0.4);
    w.poll_for_ms(1000);
    mw_tile_show_brightness_hud(w.p, 1, 0.5);
    // A timer still running from the first update would have hidden the HUD at 1.5 s; this is 2.4
    // s after it. The 200 ms that follow reach 1.6 s after the second update.
    w.poll_for_ms(1400);
    EXPECT_FALSE(w.scenes.called("hud_hide")) << "2.4 s after the first, 1.4 s after the second";
    w.poll_for_ms(200);
    EXPECT_EQ(w.scenes.count("hud_hide"), 1);
    EXPECT_EQ(w.scenes.count("hud_make"), 1) << "made once";
    EXPECT_EQ(w.p->way.hud_generation, 2u);
    // Hidden, it is gone: the next show makes a new one.
    EXPECT_EQ(w.p->way.hud_layer, nullptr);
    mw_tile_show_brightness_hud(w.p, 1, 0.6);
    EXPECT_EQ(w.scenes.count("hud_make"), 2);
}

TEST(TileWay, WispStage) {
    WayRig w;
    const struct {
        double in, stored;
    } cases[] = {{7.5, -1}, {-0.5, -1}, {6.25, 6.25}, {0, 0}, {7, 7}, {NAN, -1}};
    // Values from 0 to 7 are kept, both ends included, and others become -1. The cases share one
    // presenter, so NaN coming after 7 also shows that a bad value replaces the earlier good one.
    // NaN fails every ordered comparison, so a test for "below 0 or above 7" alone would let it
    // in.
    for (const auto &c : cases) {
        mw_tile_set_wisp_stage(w.p, c.in);
        EXPECT_EQ(w.p->way.wisp_stage, c.stored) << c.in;
    }
}

TEST(TileWay, SessionEndingBeforeItsPictureLeavesTheDarkAndNoSunset) {
    WayRig w;
    mw_tile_way_in_arm(w.p, 0x112233, "Hello");
    ASSERT_EQ(mw_tile_hand_over_rise(w.p, 1), 1);
    EXPECT_TRUE(w.scenes.called("rise_over 0 -1.00 0x112233 \"Hello\" 2.0"));
    EXPECT_TRUE(w.scenes.called("backdrop_show 0 0x112233 0.20"));
    // Told before the window update, while no picture has come yet, so the update finds a session
    // that ended under its cover and has no last picture to set.
    mw_tile_way_in_session_ended(w.p);
    mw_tile_window_update(w.p, 0);
    EXPECT_TRUE(w.scenes.called("backdrop_hold 0x112233")) << "its dark stays";
    EXPECT_FALSE(w.scenes.called("relight_")) << "no sunset";
    EXPECT_FALSE(w.scenes.called("backdrop_away"));
    // Both counts at zero show that the sunrise and its layers were released although no first
    // picture took them over.
    EXPECT_EQ(w.scenes.live_rises, 0);
    EXPECT_EQ(w.scenes.live_layers, 0);
    EXPECT_NE(w.log().find("the session ended under its first light"), std::string::npos);
    EXPECT_FALSE(w.p->way.way_in_armed);
}

TEST(TileWay, NewSessionDuringASunsetKeepsTheView) {
    WayRig w;
    mw_tile_window_update(w.p, 1);
    // A frame has to be on the glass first, because the sunset plays over the last picture.
    ASSERT_EQ(w.rig.take(whole(1)), 0);
    w.rig.run_ms(50);
    mw_tile_window_update(w.p, 0);
    EXPECT_TRUE(w.p->way.sunset_running);
    EXPECT_TRUE(w.scenes.called("relight_gpu sunset")) << w.log();
    EXPECT_NE(w.log().find("relight: sunset over the last picture (4.9 s, gpu)"),
              std::string::npos);
    EXPECT_EQ(w.window.cursor_shown, 1) << "the system cursor comes back at the session's end";
    w.poll_for_ms(1000);
    // Comes 1 s into a sunset of 4.9 s. The new session must cut it short, free its layers and
    // leave the view visible, not let the old ending hide it later.
    mw_tile_window_update(w.p, 1);
    EXPECT_FALSE(w.p->way.sunset_running);
    EXPECT_NE(w.log().find("sunset over: stream view kept (a new session)"), std::string::npos);
    EXPECT_EQ(w.window.hidden, 0);
    EXPECT_EQ(w.scenes.live_layers, 0);
}

TEST(TileWay, SunsetEndsByItselfAndHidesTheView) {
    WayRig w;
    w.scenes.relight_gpu = false; // the layered relight stands in
    mw_tile_window_update(w.p, 1);
    ASSERT_EQ(w.rig.take(whole(1)), 0);
    w.rig.run_ms(50);
    mw_tile_window_update(w.p, 0);
    EXPECT_NE(w.log().find("relight: sunset over the last picture (4.9 s, layers)"),
              std::string::npos);
    // At 4900 ms the sunset still counts as running; its end, and with it the hiding of the view,
    // falls within the next 100 ms.
    w.poll_for_ms(4900);
    EXPECT_TRUE(w.p->way.sunset_running);
    w.poll_for_ms(100);
    EXPECT_FALSE(w.p->way.sunset_running);
    EXPECT_EQ(w.window.hidden, 1);
    EXPECT_NE(w.log().find("sunset over: stream view hidden"), std::string::npos);
}

TEST(TileWay, WithoutAnyRelightTheWayBackClaimsNone) {
    WayRig w;
    // With both kinds refused, the window update must hide the view by itself: no poll follows
    // that could do it later.
    w.scenes.relight_gpu = w.scenes.relight_layers = false;
    mw_tile_window_update(w.p, 1);
    ASSERT_EQ(w.rig.take(whole(1)), 0);
    w.rig.run_ms(50);
    mw_tile_window_update(w.p, 0);
    EXPECT_EQ(w.log().find("relight:"), std::string::npos) << w.log();
    EXPECT_FALSE(w.p->way.sunset_running);
    EXPECT_EQ(w.window.hidden, 1);
}

// A null entry is a plane that is not held, so 0 means the pool has let go of all of them.
int live_planes(const mw_tile_presenter *p) {
    int n = 0;
    for (const mw_gpu_texture *t : p->intake->pool.planes)
        n += t != nullptr;
    return n;
}

// A session's end lets go of what it wrote into the pool (planes, frame store, the presenter's
// per-slot records), and the next session's first whole frame makes the pool again and shows.
TEST(TileWay, SessionEndReleasesThePoolSlotsAndTheNextSessionStartsOver) {
    for (const char *kind : {"pool", "pool-motion"}) {
        SCOPED_TRACE(kind);
        WayRig w(presenttest::Env{{"MW_RECEIVER_FRAMESTORE", kind}});
        // Makes sure the variable really chose a pool store; without one the release checks below
        // would prove nothing.
        ASSERT_TRUE(w.p->fs_pool);
        mw_tile_window_update(w.p, 1);
        tilestream::PictureModel model;
        for (uint32_t seq = 1; seq <= 3; ++seq) {
            const tilestream::Packet packet = whole(seq);
            ASSERT_EQ(w.rig.take(packet), 0) << w.log();
            model.apply(packet);
            w.rig.run_ms(40);
        }
        ASSERT_TRUE(w.p->intake->pool.pool_live);
        EXPECT_EQ(live_planes(w.p), int(MW_POOL_PLANES));
        EXPECT_GE(w.p->latest_slot, 0);

        // The release is checked straight after this call, with no poll between, so it must not
        // wait for the sunset to end.
        mw_tile_window_update(w.p, 0);
        EXPECT_FALSE(w.p->intake->pool.pool_live);
        EXPECT_EQ(live_planes(w.p), 0);
        EXPECT_EQ(w.p->intake->pool.store.written, nullptr) << "the frame store is freed";
        // -1 means no slot. An index kept from the old session would lead to planes that are gone.
        EXPECT_EQ(w.p->latest_slot, -1);
        EXPECT_EQ(w.p->held_slot, -1);
        for (const mw_tile_slot_data &s : w.p->slots) {
            EXPECT_EQ(s.ready_ticket, 0u);
            EXPECT_EQ(s.view.slot, -1);
            EXPECT_FALSE(s.colour) << "the slot's colour (and its gain texture) is let go";
            EXPECT_FALSE(s.pending.valid);
        }
        EXPECT_EQ(w.log().find("pool is still in use"), std::string::npos) << w.log();

        w.poll_for_ms(5000); // the sunset ends
        mw_tile_window_update(w.p, 1);
        // Sends every tile, so the comparison holds for the new pool without relying on anything
        // left from the first session.
        const tilestream::Packet next = whole(9);
        ASSERT_EQ(w.rig.take(next), 0) << w.log();
        model.apply(next);
        w.rig.run_ms(40);
        EXPECT_TRUE(w.p->intake->pool.pool_live);
        std::string where;
        EXPECT_EQ(w.rig.compare_flipped(model, &where), 0u) << where << "\n" << w.log();
    }
}

TEST(TileWay, NoneScenesShowThePictureAtOnce) {
    Rig rig;
    mw_tile_presenter *p = rig.presenter;
    mw_tile_way_in_arm(p, 0x112233, "Hello");
    // This bare Rig has no recording scenes, so both calls answer 0: there is neither a sunrise
    // nor a cover to wait for, and the window update below shows the picture directly.
    EXPECT_EQ(mw_tile_hand_over_rise(p, 1), 0);
    EXPECT_EQ(mw_tile_way_in_cover(p), 0);
    mw_tile_window_update(p, 1);
    EXPECT_EQ(p->showing.load(), 1);
    EXPECT_FALSE(p->way.view_hidden);
    // Called with no sunrise under way, this must be harmless and leave no layers behind.
    mw_tile_hand_over_first_picture(p);
    EXPECT_EQ(p->way.rise_layers, nullptr);
    mw_tile_window_update(p, 0);
    EXPECT_FALSE(p->way.sunset_running);
    EXPECT_TRUE(p->way.view_hidden);
    EXPECT_EQ(mw_tile_window_counts_as_full_screen(p), 1) << "no window counts as full screen";
}

} // namespace
