// The program's picture window on its own X server asks the console before it goes full
// screen: on a locked screen the mode waits, and the core's retry applies it once unlocked.
#include "platform/power/console.h"
#include "receiver/display/disp.h"
#include "receiver/display/picture_window.h"
#include "receiver/program/wire_picture_window.h"
#include "tests/support/xvfb/xvfb_server.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace {

bool full_screen(mw_disp *d) {
    for (int i = 0; i < 200; i++) {
        SDL_PumpEvents();
        if (SDL_GetWindowFlags(d->window) & SDL_WINDOW_FULLSCREEN) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

TEST(PictureWindowService, FullScreenOnALockedConsoleWaitsUntilItIsUnlocked) {
    mwtest::XvfbServer x(640, 480);
    if (!x.started()) GTEST_SKIP() << x.error();
    char t[] = "/tmp/mw-window-lock-XXXXXX";
    ASSERT_NE(mkdtemp(t), nullptr);
    const fs::path home = t;
    setenv("HOME", home.c_str(), 1);
    setenv("DISPLAY", x.display().c_str(), 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    unsetenv("MW_RECEIVER_FULLSCREEN_WAIT_UNLOCK");

    mw_console_model_set(1, 1, 0); // this user's session, its screen locked
    EXPECT_STREQ(mw_session_locked_reason(nullptr), "the screen is locked");
    setenv("MW_RECEIVER_FULLSCREEN_WAIT_UNLOCK", "0", 1);
    EXPECT_EQ(mw_session_locked_reason(nullptr), nullptr) << "the switch turns the wait off";
    unsetenv("MW_RECEIVER_FULLSCREEN_WAIT_UNLOCK");

    char err[256] = "";
    auto *d = static_cast<mw_disp *>(mw_picture_window_create(false, err, sizeof err, nullptr));
    ASSERT_NE(d, nullptr) << err;
    mw_disp_show(d, 1);
    mw_disp_set_streaming(d, 1);
    EXPECT_EQ(d->fullscreen_deferred, 1);
    EXPECT_FALSE(SDL_GetWindowFlags(d->window) & SDL_WINDOW_FULLSCREEN);

    mw_console_model_set(1, 0, 0); // unlocked
    EXPECT_EQ(mw_session_locked_reason(nullptr), nullptr);
    mw_disp_apply_mode(d); // the core's retry
    EXPECT_TRUE(full_screen(d));
    mw_disp_apply_mode(d);
    EXPECT_EQ(d->fullscreen_deferred, 0);

    mw_picture_window_destroy(d, nullptr);
    mw_console_model_reset();
    std::error_code ec;
    fs::remove_all(home, ec);
}

} // namespace
