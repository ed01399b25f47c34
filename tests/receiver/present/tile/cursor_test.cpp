// The Mac's cursor as this machine's cursor, on a real presenter over the display simulator:
// the system's side (cursor images, hiding, the screen, warps) is a recording table.
#include "receiver/base/clocks.h"
#include "receiver/present/diag_switches.h"
#include "receiver/present/tile_cursor.h"
#include "tests/receiver/present/tile/presenter_rig.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

using presenttest::Rig;

namespace {

struct RecordingCursor {
    struct Made {
        std::vector<uint8_t> pixels;
        int width, height, out_width, out_height, hot_x, hot_y;
    };
    std::vector<Made> made;
    std::vector<void *> set_calls;
    int released = 0;
    std::vector<int> hides;
    int screen_x = 100, screen_y = 50, screen_width = 1280, screen_height = 720;
    double ppp = 1, scale = 1;
    std::mutex warp_lock;
    std::vector<std::pair<int, int>> warps;
    int tokens[8] = {};

    mw_tile_cursor_ops ops() {
        mw_tile_cursor_ops o{};
        o.ctx = this;
        o.make = [](void *c, const uint8_t *px, int w, int h, int ow, int oh, int hx,
                    int hy) -> void * {
            auto &s = self(c);
            if (s.made.size() >= 8) return nullptr;
            s.made.push_back(
                {std::vector<uint8_t>(px, px + size_t(w) * h * 4), w, h, ow, oh, hx, hy});
            return &s.tokens[s.made.size() - 1];
        };
        o.set = [](void *c, void *cursor) { self(c).set_calls.push_back(cursor); };
        o.release = [](void *c, void *) { ++self(c).released; };
        o.hide = [](void *c, int hide) { self(c).hides.push_back(hide); };
        o.screen = [](void *c, int *x, int *y, int *w, int *h) {
            auto &s = self(c);
            *x = s.screen_x;
            *y = s.screen_y;
            *w = s.screen_width;
            *h = s.screen_height;
            return 0;
        };
        o.pixels_per_point = [](void *c) { return self(c).ppp; };
        o.cursor_scale = [](void *c) { return self(c).scale; };
        o.warp = [](void *c, int x, int y) {
            auto &s = self(c);
            std::lock_guard<std::mutex> lock(s.warp_lock);
            s.warps.emplace_back(x, y);
            return 0;
        };
        return o;
    }
    size_t warp_count() {
        std::lock_guard<std::mutex> lock(warp_lock);
        return warps.size();
    }
    std::pair<int, int> last_warp() {
        std::lock_guard<std::mutex> lock(warp_lock);
        return warps.empty() ? std::pair<int, int>{-1, -1} : warps.back();
    }
    static RecordingCursor &self(void *c) { return *static_cast<RecordingCursor *>(c); }
};

// A 0x25 payload: version 1, the size, hot spot and scale, then pixels B, G, R, A.
std::vector<uint8_t> image_payload(int w, int h, int hx, int hy, int scale, uint8_t alpha = 128) {
    std::vector<uint8_t> out{1,           uint8_t(w >> 8),  uint8_t(w),  uint8_t(h >> 8),
                             uint8_t(h),  uint8_t(hx >> 8), uint8_t(hx), uint8_t(hy >> 8),
                             uint8_t(hy), uint8_t(scale)};
    for (int i = 0; i < w * h; ++i) {
        // Premultiplied: a half-transparent white is 128 in every channel.
        out.insert(out.end(), {alpha, alpha, alpha, alpha});
    }
    return out;
}

struct CursorRig {
    explicit CursorRig(presenttest::Env env = {}) : rig(std::move(env)) {
        mw_diag_reset_for_test();
        p = rig.presenter;
        table = cursor.ops();
        mw_tile_cursor_use(p, &table);
        mw_tile_set_showing(p, true);
    }
    ~CursorRig() {
        mw_tile_cursor_use(p, nullptr); // before the recording table goes
        mw_diag_reset_for_test();
    }
    // A clock offset the predictor trusts for a while.
    void trust_clock(double offset_ms = 0) {
        mw_clock_offset c{};
        c.offsetMs = offset_ms;
        c.samples = 8;
        c.expiry = uint64_t(mw_perf_now_us()) + 60'000'000;
        mw_tile_take_clock_offset(p, &c);
    }
    Rig rig;
    mw_tile_presenter *p = nullptr;
    RecordingCursor cursor;
    mw_tile_cursor_ops table{};
};

TEST(TileCursor, TheNoneTableHasEveryMember) {
    const mw_tile_cursor_ops *o = mw_tile_cursor_ops_none();
    EXPECT_TRUE(o->make && o->set && o->release && o->hide && o->screen && o->pixels_per_point &&
                o->cursor_scale && o->warp);
    int x, y, w, h;
    EXPECT_EQ(o->screen(o->ctx, &x, &y, &w, &h), -1);
}

TEST(TileCursor, TheMacsImageBecomesTheSystemCursorAtItsHardwareSize) {
    CursorRig r;
    r.cursor.ppp = 1;
    r.cursor.scale = 1.5;
    const auto payload = image_payload(32, 32, 8, 4, 2);
    ASSERT_EQ(mw_tile_take_cursor_image(r.p, payload.data(), payload.size()), 0);
    ASSERT_EQ(r.cursor.made.size(), 1u);
    const auto &m = r.cursor.made[0];
    EXPECT_EQ(m.width, 32);
    EXPECT_EQ(m.out_width, 24); // 32 px at scale 2 is 16 points, × 1.5
    EXPECT_EQ(m.out_height, 24);
    EXPECT_EQ(m.hot_x, 6);
    EXPECT_EQ(m.hot_y, 3);
    EXPECT_EQ(m.pixels[0], 255); // straight alpha: 128 premultiplied at alpha 128 is white
    EXPECT_EQ(m.pixels[3], 128);
    ASSERT_FALSE(r.cursor.set_calls.empty());
    EXPECT_EQ(r.cursor.set_calls.back(), &r.cursor.tokens[0]);
    EXPECT_DOUBLE_EQ(r.p->cursor_layer.anchor_x, 0.25);
    EXPECT_DOUBLE_EQ(r.p->cursor_layer.anchor_y, 1.0 - 4.0 / 32);

    // A refused image keeps the previous one; a later good one replaces and frees it.
    auto bad = image_payload(32, 32, 8, 4, 5);
    EXPECT_EQ(mw_tile_take_cursor_image(r.p, bad.data(), bad.size()), -1);
    bad = image_payload(32, 32, 8, 4, 2);
    bad.pop_back();
    EXPECT_EQ(mw_tile_take_cursor_image(r.p, bad.data(), bad.size()), -1);
    EXPECT_EQ(r.cursor.made.size(), 1u);
    EXPECT_EQ(r.p->cursor.mac_cursor, &r.cursor.tokens[0]);
    ASSERT_EQ(mw_tile_take_cursor_image(r.p, payload.data(), payload.size()), 0);
    EXPECT_EQ(r.cursor.released, 1);
    EXPECT_EQ(r.p->cursor.mac_cursor, &r.cursor.tokens[1]);

    // With this machine's own cursor in use the image is kept but not shown.
    mw_tile_set_system_cursor(r.p, 1);
    EXPECT_EQ(r.cursor.set_calls.back(), nullptr); // the arrow
    ASSERT_EQ(mw_tile_take_cursor_image(r.p, payload.data(), payload.size()), 0);
    EXPECT_EQ(r.cursor.set_calls.back(), nullptr);
    EXPECT_EQ(r.p->cursor.mac_cursor, &r.cursor.tokens[2]);
}

// The iMac's cursor set large (the cursor scale) makes the Mac's image again at the next
// report, once; a report at the same scale makes nothing.
TEST(TileCursor, ANewCursorScaleRemakesTheMacsCursorAtItsSize) {
    CursorRig r;
    r.cursor.scale = 1;
    const auto payload = image_payload(32, 32, 8, 4, 2);
    ASSERT_EQ(mw_tile_take_cursor_image(r.p, payload.data(), payload.size()), 0);
    mw_tile_show_mac_cursor(r.p, 10, 10, 1280, 720, 1);
    ASSERT_EQ(r.cursor.made.size(), 1u);
    EXPECT_EQ(r.cursor.made[0].out_width, 16);
    r.cursor.scale = 2;
    mw_tile_show_mac_cursor(r.p, 11, 10, 1280, 720, 1);
    ASSERT_EQ(r.cursor.made.size(), 2u);
    EXPECT_EQ(r.cursor.made[1].out_width, 32);
    EXPECT_EQ(r.cursor.made[1].hot_x, 8);
    EXPECT_EQ(r.p->cursor.mac_cursor, &r.cursor.tokens[1]);
    EXPECT_EQ(r.cursor.released, 1);
    mw_tile_show_mac_cursor(r.p, 12, 10, 1280, 720, 1);
    EXPECT_EQ(r.cursor.made.size(), 2u);
}

TEST(TileCursor, StatesPlaceHideAndShowTheCursorOnTheScreen) {
    CursorRig r;
    const auto payload = image_payload(4, 4, 0, 0, 1);
    ASSERT_EQ(mw_tile_take_cursor_image(r.p, payload.data(), payload.size()), 0);

    mw_tile_show_mac_cursor(r.p, 1280, 720, 2560, 1440, 1);
    EXPECT_EQ(r.cursor.last_warp(), (std::pair<int, int>{100 + 640, 50 + 360}));
    EXPECT_EQ(r.cursor.set_calls.back(), r.p->cursor.mac_cursor);

    // Hidden once however many hidden states come, shown again by the next visible one.
    mw_tile_show_mac_cursor(r.p, 0, 0, 2560, 1440, 0);
    mw_tile_show_mac_cursor(r.p, 0, 0, 2560, 1440, 0);
    EXPECT_EQ(r.cursor.hides, std::vector<int>{1});
    EXPECT_EQ(mw_tile_warp_system_cursor(r.p, 10, 10, 2560, 1440), 0); // hidden: no moves
    mw_tile_show_mac_cursor(r.p, 2560, 1440, 2560, 1440, 1);
    EXPECT_EQ(r.cursor.hides, (std::vector<int>{1, 0}));
    EXPECT_EQ(r.cursor.last_warp(), (std::pair<int, int>{100 + 1279, 50 + 719})); // kept inside

    struct Case {
        const char *what;
        int x, y, w, h;
        int answer; // of the direct warp
        bool moves;
    };
    const Case cases[] = {
        {"a place on the Mac", 256, 144, 2560, 1440, 1, true},
        {"negative x: allowed, not moved", -5, 144, 2560, 1440, 1, false},
        {"no Mac size", 10, 10, 0, 1440, 0, false},
    };
    for (const Case &c : cases) {
        const size_t before = r.cursor.warp_count();
        EXPECT_EQ(mw_tile_warp_system_cursor(r.p, c.x, c.y, c.w, c.h), c.answer) << c.what;
        EXPECT_EQ(r.cursor.warp_count() - before, c.moves ? 1u : 0u) << c.what;
    }
    EXPECT_EQ(r.cursor.last_warp(), (std::pair<int, int>{100 + 128, 50 + 72}));

    // Nothing moves while the picture is put away or this machine's cursor is in use.
    const size_t before = r.cursor.warp_count();
    mw_tile_set_showing(r.p, false);
    mw_tile_show_mac_cursor(r.p, 5, 5, 2560, 1440, 1);
    EXPECT_EQ(mw_tile_warp_system_cursor(r.p, 5, 5, 2560, 1440), 0);
    mw_tile_set_showing(r.p, true);
    mw_tile_set_system_cursor(r.p, 1);
    mw_tile_show_mac_cursor(r.p, 5, 5, 2560, 1440, 1);
    EXPECT_EQ(mw_tile_warp_system_cursor(r.p, 5, 5, 2560, 1440), 0);
    EXPECT_EQ(r.cursor.warp_count(), before);
    mw_tile_set_system_cursor(r.p, 0);
    mw_tile_show_mac_cursor(r.p, 5, 5, 2560, 1440, 1);
    EXPECT_EQ(r.cursor.warp_count(), before + 1);
}

TEST(TileCursor, WithoutTheHardwareCursorTheStateGoesToTheLayer) {
    CursorRig r(presenttest::Env{{"MW_RECEIVER_HW_CURSOR", "0"}});
    ASSERT_FALSE(r.p->sw.hw_cursor);
    mw_tile_show_mac_cursor(r.p, 0, 0, 1920, 1080, 1);
    EXPECT_FALSE(r.p->cursor_layer.hidden);
    EXPECT_TRUE(r.cursor.warps.empty());
    EXPECT_EQ(mw_tile_hardware_cursor_on(r.p), 0);
}

TEST(TileCursor, SmoothingHandsReportsToThePacerOnceItDrawsFromTheSmoother) {
    CursorRig r;
    mw_cursor_set_smoothing(r.p, 4);
    EXPECT_NE(r.rig.log_text().find("[tile] pointer smoothing 4 ms (session)\n"),
              std::string::npos);
    EXPECT_TRUE(mw_tile_cursor_pace_active(r.p));
    // Until the pacer has drawn once, reports move the cursor at once.
    EXPECT_EQ(mw_cursor_smoothing_active(r.p), 0);
    mw_tile_show_mac_cursor(r.p, 100, 100, 1280, 720, 1);
    EXPECT_EQ(r.cursor.warp_count(), 1u);

    mw_tile_cursor_pace_memory m;
    EXPECT_EQ(mw_tile_cursor_pace_step(r.p, 0, 16.7, &m), 0); // no samples yet
    EXPECT_EQ(mw_cursor_smoothing_active(r.p), 1);
    mw_tile_show_mac_cursor(r.p, 200, 100, 1280, 720, 1);
    mw_tile_show_mac_cursor(r.p, 300, 100, 1280, 720, 1);
    EXPECT_EQ(r.cursor.warp_count(), 1u); // the smoother took them

    // Far in the future the newest sample is the place; the same place is not sent twice.
    EXPECT_EQ(mw_tile_cursor_pace_step(r.p, 1e15, 16.7, &m), 1);
    EXPECT_EQ(r.cursor.last_warp(), (std::pair<int, int>{100 + 300, 50 + 100}));
    EXPECT_EQ(mw_tile_cursor_pace_step(r.p, 1e15, 16.7, &m), 0);
    // A new Mac screen size starts a new generation: the place may be sent again.
    mw_tile_show_mac_cursor(r.p, 300, 100, 1280, 720 * 2, 1);
    EXPECT_EQ(mw_tile_cursor_pace_step(r.p, 1e15, 16.7, &m), 1);
    EXPECT_EQ(r.cursor.last_warp(), (std::pair<int, int>{100 + 300, 50 + 50}));

    // Going idle restarts the smoother; the session's end switches smoothing off.
    mw_tile_cursor_pace_idle(r.p, &m);
    EXPECT_FALSE(m.sent);
    EXPECT_EQ(mw_tile_cursor_pace_step(r.p, 1e15, 16.7, &m), 0);
    mw_cursor_set_smoothing(r.p, 0);
    EXPECT_FALSE(mw_tile_cursor_pace_active(r.p));
    EXPECT_NE(r.rig.log_text().find("[tile] pointer smoothing 0 ms (session)\n"),
              std::string::npos);
    // 5 is not a smoothing: the same as none, so nothing is logged again.
    const std::string before = r.rig.log_text();
    mw_cursor_set_smoothing(r.p, 5);
    EXPECT_EQ(r.rig.log_text(), before);
}

TEST(TileCursor, DragSyncPlacesTheCursorWhereTheFrameWasCaptured) {
    mwtest::ScopedEnv drag("MW_RECEIVER_DRAG_SYNC", "1");
    mwtest::TempHome home;
    CursorRig r;
    mw_diagnostic_switches_reload();
    ASSERT_TRUE(mw_diag_drag_sync());
    r.cursor.screen_x = r.cursor.screen_y = 0;
    r.cursor.screen_width = 500;
    r.cursor.screen_height = 500;
    r.trust_clock(0);
    mw_tile_show_mac_cursor(r.p, 0, 0, 1000, 1000, 1); // takes the screen
    const size_t moved_by_state = r.cursor.warp_count();

    // A drag: two reports 16 ms apart with the button held.
    EXPECT_EQ(mw_cursor_predictor_take(r.p, 3, 1'000'000, 1, 100, 100, 1000, 1000), 0);
    EXPECT_EQ(mw_cursor_predictor_take(r.p, 3, 1'016'000, 1, 200, 200, 1000, 1000), 0);
    const uint64_t generation = mw_tile_cursor_generation(r.p);
    // The present of a frame captured half-way: the cursor goes where the pointer was then.
    EXPECT_EQ(mw_cursor_predict_for_present(r.p, 1'008'000'000, generation, 1.0), 1);
    EXPECT_EQ(r.cursor.last_warp(), (std::pair<int, int>{75, 75}));
    // Now it drives: reports and states leave the cursor to it.
    EXPECT_EQ(mw_cursor_predictor_take(r.p, 3, 1'032'000, 1, 300, 300, 1000, 1000), 1);
    mw_tile_show_mac_cursor(r.p, 300, 300, 1000, 1000, 1);
    EXPECT_EQ(r.cursor.warp_count(), moved_by_state + 1);
    // A present issued before a reset does not move it.
    EXPECT_EQ(mw_cursor_predict_for_present(r.p, 1'016'000'000, generation + 1, 2.0), 0);
    // The pacer's tick places it at the last target.
    mw_tile_cursor_pace_memory m;
    EXPECT_TRUE(mw_tile_cursor_pace_active(r.p));
    EXPECT_EQ(mw_tile_cursor_pace_step(r.p, 0, 16.7, &m), 1);
    EXPECT_EQ(r.cursor.last_warp(), (std::pair<int, int>{75, 75}));
    EXPECT_EQ(mw_tile_cursor_pace_step(r.p, 16.7, 16.7, &m), 0); // not twice to one place
    // An invalid clock clears it: the cursor follows the reports again.
    mw_tile_take_clock_offset(r.p, nullptr);
    EXPECT_EQ(mw_cursor_predictor_take(r.p, 3, 1'048'000, 1, 400, 400, 1000, 1000), 0);
    mw_tile_show_mac_cursor(r.p, 400, 400, 1000, 1000, 1);
    EXPECT_EQ(r.cursor.last_warp(), (std::pair<int, int>{200, 200}));
}

// The switches' reload reaches the presenter through its hooks at once: a "cursor-pace" file
// sets the smoothing without waiting for a new session, and switching drag sync off in the middle
// of a drag first puts the cursor at the Mac's last place.
TEST(TileCursor, SwitchChangesApplyAtOnceThroughTheDiagnosticHooks) {
    mwtest::ScopedEnv pace("MW_CURSOR_PACE", std::nullopt);
    mwtest::ScopedEnv drag("MW_RECEIVER_DRAG_SYNC", "1");
    mwtest::TempHome home;
    CursorRig r;
    mw_diag_hooks hooks;
    mw_tile_cursor_diag_hooks(r.p, &hooks);
    mw_diag_set_hooks(&hooks);
    mw_cursor_set_smoothing(r.p, 0);
    home.put_support_file("cursor-pace", "8\n");
    mw_diagnostic_switches_reload();
    EXPECT_EQ(r.p->cursor.smoothing_now.load(), 8);
    EXPECT_NE(r.rig.log_text().find("[tile] pointer smoothing 8 ms (lab override)\n"),
              std::string::npos)
        << r.rig.log_text();
    EXPECT_EQ(r.p->cursor.drag_sync_changes.load(), 1u);
    home.put_support_file("cursor-pace", "4");
    mw_diagnostic_switches_reload();
    EXPECT_EQ(r.p->cursor.smoothing_now.load(), 4);

    r.cursor.screen_x = r.cursor.screen_y = 0;
    r.cursor.screen_width = r.cursor.screen_height = 500;
    r.trust_clock(0);
    mw_tile_show_mac_cursor(r.p, 0, 0, 1000, 1000, 1); // takes the screen
    mw_cursor_predictor_take(r.p, 3, 1'000'000, 1, 100, 100, 1000, 1000);
    mw_cursor_predictor_take(r.p, 3, 1'016'000, 1, 300, 200, 1000, 1000);
    const uint64_t generation = mw_tile_cursor_generation(r.p);
    const size_t before = r.cursor.warp_count();
    {
        mwtest::ScopedEnv off("MW_RECEIVER_DRAG_SYNC", "0");
        mw_diagnostic_switches_reload();
    }
    EXPECT_EQ(r.p->cursor.drag_sync_changes.load(), 2u);
    ASSERT_EQ(r.cursor.warp_count(), before + 1);
    EXPECT_EQ(r.cursor.last_warp(), (std::pair<int, int>{150, 100}));
    EXPECT_GT(mw_tile_cursor_generation(r.p), generation) << "the predictor started again";
    mw_diag_set_hooks(nullptr);
}

// The presenter's own cursor pacer, on the simulated panel's refreshes: with the pace switch
// on and the session smoothing, the Mac's positions reach the system cursor through it alone.
TEST(TileCursor, ThePresentersCursorPacerMovesTheCursorBeforeRefreshes) {
    mwtest::ScopedEnv pace("MW_CURSOR_PACE", "1");
    mwtest::TempHome home;
    CursorRig r;
    mw_diagnostic_switches_reload();
    ASSERT_TRUE(mw_diag_cursor_pace_allowed());
    ASSERT_TRUE(r.p->sw.hw_cursor);
    r.cursor.screen_x = r.cursor.screen_y = 0;
    mw_cursor_set_smoothing(r.p, 8);
    mw_tile_show_mac_cursor(r.p, 10, 10, 1280, 720, 1);
    // The pacer thread may begin after the rig's first run; past its first look at the cursor
    // it draws from the smoother (bounded: simulated time, with a yield for the thread's start).
    for (int i = 0; i < 2000 && !mw_cursor_smoothing_active(r.p); ++i) {
        r.rig.run_ms(10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(mw_cursor_smoothing_active(r.p), 1);
    const size_t before = r.cursor.warp_count();
    for (int i = 1; i <= 4; ++i) {
        mw_tile_show_mac_cursor(r.p, 10 + 100 * i, 20 * i, 1280, 720, 1);
        if (i == 1) {
            EXPECT_EQ(r.cursor.warp_count(), before); // the smoother took it
        }
        r.rig.run_ms(16);
    }
    for (int i = 0; i < 100 && r.cursor.warp_count() == before; ++i)
        r.rig.run_ms(20);
    ASSERT_GT(r.cursor.warp_count(), before);
    // Somewhere on the fed path (the smoother's stamps are wall-clock, so not a fixed point).
    const auto [x, y] = r.cursor.last_warp();
    EXPECT_GE(x, 110);
    EXPECT_LE(x, 410);
    EXPECT_NEAR(y, (x - 10) / 5.0, 1.0);
    std::lock_guard<std::mutex> lock(r.p->stats_lock);
    EXPECT_GT(r.p->threads.counters.cursor_moves, 0u);
}

TEST(TileCursor, TheLocalPointerMovesAtOnceAndHoldsTheMacsEchoBack) {
    CursorRig r;
    r.cursor.screen_x = r.cursor.screen_y = 0;
    mw_local_pointer_set(r.p, 1);
    EXPECT_NE(r.rig.log_text().find("[cursor] local pointer on: "), std::string::npos);
    mw_tile_show_mac_cursor(r.p, 640, 360, 1280, 720, 1);
    EXPECT_EQ(r.cursor.last_warp(), (std::pair<int, int>{640, 360}));

    mw_local_pointer_move(r.p, 10, 0);
    EXPECT_EQ(r.cursor.last_warp(), (std::pair<int, int>{650, 360}));
    // The Mac's echo of that move, 0.1 s later, is held back.
    r.rig.run_ms(100);
    const size_t before = r.cursor.warp_count();
    mw_tile_show_mac_cursor(r.p, 648, 360, 1280, 720, 1);
    EXPECT_EQ(r.cursor.warp_count(), before);
    // Once the hand is still, the Mac's position settles it.
    r.rig.run_ms(200);
    mw_local_pointer_report(r.p);
    EXPECT_EQ(r.cursor.last_warp(), (std::pair<int, int>{648, 360}));
    r.rig.run_ms(10'000);
    mw_local_pointer_report(r.p);
    EXPECT_NE(r.rig.log_text().find("[cursor] local pointer: 1 moves shown at once, 1 Mac "
                                    "echoes held back, 1 settles (0 moved the cursor 4 px or "
                                    "more, max 2.0 px)\n"),
              std::string::npos);

    mw_local_pointer_set(r.p, 0);
    EXPECT_NE(r.rig.log_text().find("[cursor] local pointer off: the cursor follows the Mac's "
                                    "position\n"),
              std::string::npos);
    EXPECT_EQ(mw_local_pointer_take_mac_position(r.p, 1, 1, 1280, 720), 1);
}

// The lane, the pacer and the presents place the cursor from their own threads while the
// main thread changes the smoothing and the state: one warp at a time, no torn state.
TEST(TileCursor, PlacingFromSeveralThreadsAtOnce) {
    CursorRig r;
    mw_cursor_set_smoothing(r.p, 8);
    mw_tile_show_mac_cursor(r.p, 1, 1, 1280, 720, 1);
    std::atomic<bool> stop{false};
    std::thread pacer([&] {
        mw_tile_cursor_pace_memory m;
        double t = 0;
        while (!stop.load()) {
            mw_tile_cursor_pace_step(r.p, t += 16.7, 16.7, &m);
            if (!mw_tile_cursor_pace_active(r.p)) mw_tile_cursor_pace_idle(r.p, &m);
        }
    });
    std::thread lane([&] {
        for (int i = 0; !stop.load(); i = (i + 1) % 1280) {
            if (!mw_cursor_smoother_take(r.p, i, i % 720, 1280, 720))
                mw_tile_warp_system_cursor(r.p, i, i % 720, 1280, 720);
        }
    });
    for (int i = 0; i < 2000; ++i) {
        mw_tile_show_mac_cursor(r.p, i % 1280, i % 720, 1280, 720, i % 7 != 0);
        if (i % 100 == 0) mw_cursor_set_smoothing(r.p, i % 200 ? 4 : 8);
    }
    stop.store(true);
    pacer.join();
    lane.join();
    for (const auto &w : r.cursor.warps) {
        EXPECT_GE(w.first, 100);
        EXPECT_LT(w.first, 100 + 1280);
        EXPECT_GE(w.second, 50);
        EXPECT_LT(w.second, 50 + 720);
    }
}

} // namespace
