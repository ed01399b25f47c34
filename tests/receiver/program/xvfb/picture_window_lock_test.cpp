// The program's picture window on its own X server asks the console before it goes full
// screen: on a locked screen the mode waits, and the core's retry applies it once unlocked.
#include "platform/power/console.h"
#include "receiver/display/disp.h"
#include "receiver/display/picture_window.h"
#include "receiver/program/wire_picture_window.h"
#include "tests/receiver/program/xvfb/first_run_done.h"
#include "tests/support/xvfb/xvfb_server.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <unistd.h>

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

// The window, SDL and its bus connections live in a child of their own: the other tests of this
// program use the process's own buses afterwards. A failed check names itself on standard error.
#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            fprintf(stderr, "failed: %s\n", #cond);                                                \
            return 1;                                                                              \
        }                                                                                          \
    } while (0)

int locked_console_run() {
    mw_console_model_set(1, 1, 0); // this user's session, its screen locked
    CHECK(mw_session_locked_reason(nullptr) != nullptr &&
          strcmp(mw_session_locked_reason(nullptr), "the screen is locked") == 0);
    setenv("MW_RECEIVER_FULLSCREEN_WAIT_UNLOCK", "0", 1);
    CHECK(mw_session_locked_reason(nullptr) == nullptr); // the switch turns the wait off
    unsetenv("MW_RECEIVER_FULLSCREEN_WAIT_UNLOCK");

    char err[256] = "";
    auto *d = static_cast<mw_disp *>(mw_picture_window_create(false, err, sizeof err, nullptr));
    CHECK(d != nullptr);
    mw_disp_show(d, 1);
    mw_disp_set_streaming(d, 1);
    CHECK(d->fullscreen_deferred == 1);
    CHECK(!(SDL_GetWindowFlags(d->window) & SDL_WINDOW_FULLSCREEN));

    mw_console_model_set(1, 0, 0); // unlocked
    CHECK(mw_session_locked_reason(nullptr) == nullptr);
    mw_disp_apply_mode(d); // the core's retry
    CHECK(full_screen(d));
    mw_disp_apply_mode(d);
    CHECK(d->fullscreen_deferred == 0);
    mw_picture_window_destroy(d, nullptr);
    return 0;
}

// The child is this test program run again for this test alone: the server and the folder are
// the parent's, handed over through the environment (a server started in the child would keep
// the parent waiting on the child's output).
constexpr const char *kDisplayVar = "MW_LOCK_TEST_DISPLAY";
constexpr const char *kHomeVar = "MW_LOCK_TEST_HOME";

TEST(PictureWindowService, FullScreenOnALockedConsoleWaitsUntilItIsUnlocked) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::unique_ptr<mwtest::XvfbServer> x;
    if (!getenv(kDisplayVar)) {
        x = std::make_unique<mwtest::XvfbServer>(640, 480);
        if (!x->started()) GTEST_SKIP() << x->error();
        char t[] = "/tmp/mw-window-lock-XXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        setenv(kDisplayVar, x->display().c_str(), 1);
        setenv(kHomeVar, t, 1);
        mwtest::mark_first_run_done(t);
    }
    const fs::path home = getenv(kHomeVar);
    EXPECT_EXIT(
        {
            setenv("HOME", home.c_str(), 1);
            setenv("DISPLAY", getenv(kDisplayVar), 1);
            setenv("SDL_AUDIODRIVER", "dummy", 1);
            unsetenv("MW_RECEIVER_FULLSCREEN_WAIT_UNLOCK");
            _exit(locked_console_run());
        },
        ::testing::ExitedWithCode(0), "");
    unsetenv(kDisplayVar);
    unsetenv(kHomeVar);
    std::error_code ec;
    fs::remove_all(home, ec);
}

} // namespace
