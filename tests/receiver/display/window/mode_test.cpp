/*
 * Checks how the window chooses between full screen, a small window and hidden, and what follows
 * for the shield and the cursors. The setters change one wish at a time and the mode is worked out
 * again; a test that writes a field directly calls mw_disp_apply_mode itself. Results are read
 * from SDL's window flags, from the recording scenes_ and from the screen model_, while locked_
 * supplies the reason why full screen must wait. Window changes may arrive late, so many checks
 * wait through settle.
 */
#include "window_fixture.h"

#include <string>

namespace mwtest {
namespace {

using ModeTest = WindowTest;

// SDL_WINDOW_FULLSCREEN_DESKTOP is made of several bits, one of them shared with plain
// SDL_WINDOW_FULLSCREEN, so the masked value is compared with the whole constant. A test for
// non-zero would accept plain full screen too.
bool sdl_fullscreen(mw_disp *d) {
    return (SDL_GetWindowFlags(d->window) & SDL_WINDOW_FULLSCREEN_DESKTOP) ==
           SDL_WINDOW_FULLSCREEN_DESKTOP;
}

struct ModeRow {
    const char *name;
    // A plain function pointer, so the row's lambda can capture nothing; the window and the lock
    // reason are handed in instead.
    void (*act)(mw_disp *d, const char **locked);
    bool full;      // SDL flags show full screen desktop
    bool small;     // the 400x279 window centred at (440, 220)
    bool hidden;    // the window is hidden
    int deferred;   // full screen deferred
    int shield;     // last shield call
    int sys_hidden; // system cursor hidden (the screen model)
};

const ModeRow kRows[] = {
    {"streaming", [](mw_disp *d, const char **) { mw_disp_set_streaming(d, 1); }, true, false,
     false, 0, 1, 1},
    {"connecting",
     [](mw_disp *d, const char **) {
         // Written straight into the field, so the mode has to be applied by hand.
         d->connecting = 1;
         mw_disp_apply_mode(d);
     },
     true, false, false, 0, 1, 1},
    {"show on iMac",
     [](mw_disp *d, const char **) {
         mw_disp_set_streaming(d, 1);
         // Showing on the iMac wins over streaming: small window, shield down, system cursor
         // visible.
         mw_disp_set_show_on_imac(d, 1);
     },
     false, true, false, 0, 0, 0},
    {"stepped aside",
     [](mw_disp *d, const char **) {
         mw_disp_set_streaming(d, 1);
         mw_disp_set_stepped_aside(d, 1);
     },
     false, true, false, 0, 0, 0},
    {"locked",
     [](mw_disp *d, const char **locked) {
         *locked = "the screen is locked";
         // The reason is set before streaming starts, so the first decision already sees it. Full
         // screen is deferred and the window stays small, yet the shield is up and the system
         // cursor hidden as if it were full.
         mw_disp_set_streaming(d, 1);
     },
     false, true, false, 1, 1, 1},
    {"stay full screen",
     [](mw_disp *d, const char **) {
         mw_disp_set_streaming(d, 1);
         // The end of streaming keeps the window in full screen but lowers the shield and gives
         // the system cursor back.
         mw_disp_set_streaming(d, 0);
     },
     true, false, false, 0, 0, 0},
    {"watch hold",
     [](mw_disp *d, const char **) {
         // The switch must be set before the hold, which does nothing without it. It has to
         // outlast this lambda, so the loop over the rows removes it later.
         setenv("MW_WATCH_ON_IMAC", "1", 1);
         mw_disp_set_streaming(d, 1);
         mw_disp_watch_hold_set(d, 1);
     },
     false, false, true, 0, 0, 0},
};

TEST_F(ModeTest, Table) {
    for (const ModeRow &row : kRows) {
        SCOPED_TRACE(row.name);
        // Lock reason, recordings and screen model start afresh for every row, before the window
        // is made; otherwise a shield or cursor state from the row before could pass for this
        // one's.
        locked_ = nullptr;
        scenes_ = RecordingDispScenes{};
        model_ = mw_screen_model_install();
        StderrCapture quiet;
        ASSERT_NE(make(1), nullptr);
        mw_disp_show(d_, 1);
        row.act(d_, &locked_);
        EXPECT_TRUE(settle([&] { return sdl_fullscreen(d_) == row.full; }));
        if (row.full) {
            // Nobody manages windows here: full screen places the window over the display.
            EXPECT_GE(model_->place_calls, 1);
            // The placement must cover the whole 1280 x 720 display from its top left corner.
            EXPECT_EQ(model_->place_x, 0);
            EXPECT_EQ(model_->place_y, 0);
            EXPECT_EQ(model_->place_width, 1280);
            EXPECT_EQ(model_->place_height, 720);
        }
        if (row.small) {
            int w = 0, h = 0, x = 0, y = 0;
            EXPECT_TRUE(settle([&] {
                SDL_GetWindowSize(d_->window, &w, &h);
                SDL_GetWindowPosition(d_->window, &x, &y);
                return w == 400 && h == 279 && x == 440 && y == 220;
            })) << w
                << "x" << h << " at " << x << "," << y;
        }
        EXPECT_EQ((SDL_GetWindowFlags(d_->window) & SDL_WINDOW_HIDDEN) != 0, row.hidden);
        EXPECT_EQ(d_->fullscreen_deferred, row.deferred);
        EXPECT_EQ(scenes_.shield, row.shield);
        // The level a system prompt may not raise the picture above follows the shield.
        EXPECT_EQ(mw_shield_window_level(d_), row.shield ? 26 : 0);
        EXPECT_EQ(model_->cursor_hidden, row.sys_hidden);
        EXPECT_EQ(d_->system_cursor_hidden, row.sys_hidden);
        mw_disp_destroy(d_);
        // The window is gone, so the pointer is cleared before anything else can use it.
        d_ = nullptr;
        unsetenv("MW_WATCH_ON_IMAC");
        EXPECT_EQ(model_->cursor_hidden, 0) << "destroy shows the system cursor again";
    }
}

// Showing on the iMac and stepping aside cover the picture independently: ending the first leaves
// the window small because the second still holds. Once both have ended, full screen and the
// shield return without another streaming call.
TEST_F(ModeTest, CoveringEndsAndFullScreenComesBack) {
    ASSERT_NE(make(1), nullptr);
    mw_disp_show(d_, 1);
    mw_disp_set_streaming(d_, 1);
    mw_disp_set_show_on_imac(d_, 1);
    mw_disp_set_stepped_aside(d_, 1);
    mw_disp_set_show_on_imac(d_, 0);
    EXPECT_TRUE(settle([&] { return !sdl_fullscreen(d_); }));
    mw_disp_set_stepped_aside(d_, 0);
    EXPECT_TRUE(settle([&] { return sdl_fullscreen(d_); }));
    EXPECT_EQ(scenes_.shield, 1);
}

// The Mac's night overrides this machine's hours for the scenes until it is unknown again.
TEST_F(ModeTest, TheMacsNightIsTheScenesNight) {
    ASSERT_NE(make(0), nullptr);
    struct Case {
        int night, arrival, hour, want_night;
    };
    // By the hour, 22 and 5 are night while 6 and 12 are day. A known value overrides that both
    // ways: 1 makes noon night, 0 makes 22 day. The last case follows a known 0, so it also shows
    // that -1 drops the earlier word.
    const Case cases[] = {
        {-1, 1, 12, 0}, {-1, 1, 22, 1}, {-1, 1, 5, 1}, // unknown: by the hour
        {1, 0, 12, 1},  {0, 1, 22, 0},  {-1, 0, 6, 0}, // the Mac's word wins; unknown again
    };
    for (const Case &c : cases) {
        mw_disp_set_mac_night(d_, c.night, c.arrival);
        EXPECT_EQ(mw_disp_night_now(d_, c.hour), c.want_night) << c.night << " at " << c.hour;
        EXPECT_EQ(mw_disp_arrival(d_), c.arrival);
    }
    // A null window is allowed and falls back to the hour.
    EXPECT_EQ(mw_disp_night_now(nullptr, 23), 1) << "no window: by the hour";
}

TEST_F(ModeTest, AWindowThatWasAWindowKeepsSizeAndPlace) {
    ASSERT_NE(make(1), nullptr);
    mw_disp_show(d_, 1);
    SDL_SetWindowSize(d_->window, 640, 480);
    SDL_SetWindowPosition(d_->window, 30, 40);
    ASSERT_TRUE(settle([&] {
        int w = 0, h = 0;
        SDL_GetWindowSize(d_->window, &w, &h);
        return w == 640;
    }));
    // Nothing is streaming, so the window is an ordinary window before, during and after. Applying
    // the mode again must not put it back to 400 x 279 in the centre.
    mw_disp_set_show_on_imac(d_, 1);
    mw_disp_set_show_on_imac(d_, 0);
    int w = 0, h = 0, x = 0, y = 0;
    SDL_PumpEvents();
    SDL_GetWindowSize(d_->window, &w, &h);
    SDL_GetWindowPosition(d_->window, &x, &y);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    EXPECT_EQ(x, 30);
    EXPECT_EQ(y, 40);
}

TEST_F(ModeTest, DeferredFullScreenAppliesOnceUnlocked) {
    locked_ = "the display is asleep";
    ASSERT_NE(make(1), nullptr);
    mw_disp_show(d_, 1);
    mw_disp_set_streaming(d_, 1);
    // The wish is kept, not dropped. Clearing locked_ below changes nothing by itself; the mode
    // has to be applied again for the window to move.
    EXPECT_EQ(d_->fullscreen_deferred, 1);
    locked_ = nullptr;
    mw_disp_apply_mode(d_); // the core's retry: full screen now
    EXPECT_TRUE(settle([&] { return sdl_fullscreen(d_); }));
    mw_disp_apply_mode(d_); // and the next pass finds it full screen
    EXPECT_EQ(d_->fullscreen_deferred, 0);
}

TEST_F(ModeTest, WayInStepTakesTheWindow) {
    ASSERT_NE(make(1), nullptr);
    mw_disp_show(d_, 1);
    scenes_.way_in_takes = 1;
    // Forgets the calls made while the window was set up, so an empty list shows that starting to
    // stream made none.
    scenes_.shield_calls.clear();
    mw_disp_set_streaming(d_, 1);
    // While the way in takes the step, the mode leaves both the window and the shield alone.
    EXPECT_FALSE(sdl_fullscreen(d_));
    EXPECT_TRUE(scenes_.shield_calls.empty());
    scenes_.way_in_takes = 0;
    scenes_.borderless = 1;
    mw_disp_apply_mode(d_);
    EXPECT_FALSE(sdl_fullscreen(d_)) << "the way in's borderless window shows the picture";
    // The borderless window counts as covering the screen, so the shield goes up although SDL
    // reports no full screen.
    EXPECT_EQ(scenes_.shield, 1);
}

// Two cursors are followed separately: SDL's own, read through SDL_ShowCursor, and the system
// cursor recorded by the screen model.
TEST_F(ModeTest, CursorRules) {
    ASSERT_NE(make(1), nullptr);
    mw_disp_show(d_, 1);
    // No picture: the standby decides the SDL cursor; the system cursor follows forwarding.
    scenes_.cursor_hidden = 1;
    // The scenes' answer was changed behind the window's back, so the mode is applied to make it
    // ask again.
    mw_disp_apply_mode(d_);
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
    EXPECT_EQ(model_->cursor_hidden, 0);
    mw_disp_set_window_forwarding(d_, 1);
    EXPECT_EQ(model_->cursor_hidden, 1);
    mw_disp_set_window_forwarding(d_, 0);
    // The presenter's own picture never hides the cursor here.
    d_->presenter_shows_picture = 1;
    mw_disp_set_streaming(d_, 1);
    EXPECT_EQ(model_->cursor_hidden, 0);
    // scenes_.cursor_hidden is still 1 here, so the standby's wish no longer counts once a picture
    // is showing.
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
}

TEST_F(ModeTest, WatchHoldOnlyWithTheSwitch) {
    ASSERT_NE(make(1), nullptr);
    mw_disp_show(d_, 1);
    mw_disp_watch_hold_set(d_, 1);
    // Without MW_WATCH_ON_IMAC the hold is ignored, not remembered for later.
    EXPECT_EQ(d_->watch_active, 0);
    ScopedEnv watch("MW_WATCH_ON_IMAC", "1");
    mw_disp_set_streaming(d_, 1);
    mw_disp_watch_hold_set(d_, 1);
    EXPECT_EQ(d_->fullscreen, 0);
    // The hold turns the full screen wish off and keeps the old value here, so that releasing the
    // hold can restore it.
    EXPECT_EQ(d_->watch_saved_fullscreen, 1);
    mw_disp_watch_hold_set(d_, 0);
    EXPECT_EQ(d_->fullscreen, 1);
    EXPECT_TRUE(settle([&] { return sdl_fullscreen(d_); }));
    EXPECT_TRUE(SDL_GetWindowFlags(d_->window) & SDL_WINDOW_SHOWN);
}

// The presenter's return to full screen: the window reports its real state (not only the mode
// asked for), the toggle puts it back, and nothing moves it while watching keeps it away.
TEST_F(ModeTest, ToggleReturnsTheWindowToFullScreenButNotWhileWatching) {
    ASSERT_NE(make(1), nullptr);
    mw_disp_show(d_, 1);
    mw_disp_set_streaming(d_, 1);
    ASSERT_TRUE(settle([&] { return sdl_fullscreen(d_); }));
    EXPECT_EQ(mw_disp_window_in_fullscreen(d_), 1);
    // Goes straight to SDL, so the window's own record still says full screen. That parts the mode
    // asked for from the real state, which the next two checks read separately.
    SDL_SetWindowFullscreen(d_->window, 0); // the user took the window out
    EXPECT_EQ(mw_disp_is_fullscreen(d_), 1) << "still asked for";
    EXPECT_EQ(mw_disp_window_in_fullscreen(d_), 0);
    // The toggle goes by the real state. Going by the mode asked for, still 1, it would have
    // turned full screen off instead of bringing the window back.
    mw_disp_toggle_fullscreen(d_);
    EXPECT_TRUE(settle([&] { return sdl_fullscreen(d_); }));
    EXPECT_EQ(mw_disp_window_in_fullscreen(d_), 1);

    ScopedEnv watch("MW_WATCH_ON_IMAC", "1");
    mw_disp_watch_hold_set(d_, 1);
    EXPECT_TRUE(settle([&] { return !sdl_fullscreen(d_); }));
    mw_disp_toggle_fullscreen(d_);
    EXPECT_FALSE(sdl_fullscreen(d_)) << "watching keeps the window off the screen";
    // The toggle pressed during the hold did not cancel the wish: releasing the hold brings full
    // screen back.
    mw_disp_watch_hold_set(d_, 0);
    EXPECT_TRUE(settle([&] { return sdl_fullscreen(d_); }));
}

TEST_F(ModeTest, HandoverHolds) {
    ASSERT_NE(make(1), nullptr);
    EXPECT_EQ(mw_disp_handover_holds(d_), 0);
    scenes_.kind = MW_SCENE_DARK;
    EXPECT_EQ(mw_disp_handover_holds(d_), 1);
    // The dark scene is taken away first, so the next 1 can come from streaming alone.
    scenes_.kind = MW_SCENE_WINDOW;
    mw_disp_set_streaming(d_, 1);
    EXPECT_EQ(mw_disp_handover_holds(d_), 1);
    EXPECT_EQ(scenes_.resets, 1);
    d_->way_back_pending = 0;
    mw_disp_set_streaming(d_, 0);
    // The end of streaming leaves stay_fullscreen set; asking for the ready window clears it, and
    // with no stream and no dark scene the handover no longer holds.
    EXPECT_EQ(d_->stay_fullscreen, 1);
    mw_disp_set_ready_window(d_, 1);
    EXPECT_EQ(d_->stay_fullscreen, 0);
    EXPECT_EQ(mw_disp_handover_holds(d_), 0);
}

} // namespace
} // namespace mwtest
