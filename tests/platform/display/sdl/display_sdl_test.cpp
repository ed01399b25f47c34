// The display layer in a real SDL window under a private Xvfb.
#include "platform/display/display_sdl.h"
#include "tests/support/leaks/known_leaks.h"
#include "tests/support/xvfb/xvfb_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Drives the SDL display backend end to end. One private X server and one start of SDL video serve
// the whole suite, while each test gets its own window, display, GPU device and layer. Colours go
// in through present(), events and time move on through pump_for(), and the tests read back the
// count of frames shown and the centre pixel. The last test is outside the fixture: it starts
// video with no display server named and checks the error text in a child process.
extern char **environ;


// The GL driver behind SDL's renderer under Xvfb (Mesa's software rasterizer) is not built for
// ThreadSanitizer; its own locking is invisible to it.
extern "C" const char *__tsan_default_suppressions() {
    // Two entries are needed: called_from_lib ignores the intercepted libc calls the driver makes,
    // and race drops reports that have the driver in a stack.
    return "called_from_lib:swrast_dri.so\nrace:swrast_dri.so\n";
}

namespace {

std::unique_ptr<mwtest::XvfbServer> g_xvfb;

class DisplaySdl : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        mwtest::keep_gl_driver_loaded();
        g_xvfb = std::make_unique<mwtest::XvfbServer>(640, 480);
        // Leaves video_ok false, but SetUp looks at the server first, so the tests are skipped and
        // not failed.
        if (!g_xvfb->started()) return;
        // With this set, SDL could open a window in the user's Wayland session instead of on the
        // private X server.
        unsetenv("WAYLAND_DISPLAY");
        char err[256] = "";
        video_ok = mw_display_sdl_video_init(err, sizeof err) == 0;
        video_error = err;
    }
    static void TearDownTestSuite() {
        // SDL holds a connection to the server, so it quits before the server is ended.
        if (video_ok) SDL_QuitSubSystem(SDL_INIT_VIDEO);
        g_xvfb.reset();
    }
    void SetUp() override {
        if (!g_xvfb->started()) GTEST_SKIP() << g_xvfb->error();
        ASSERT_TRUE(video_ok) << video_error;
        window = SDL_CreateWindow("display test", 0, 0, 320, 180, SDL_WINDOW_SHOWN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        char err[256] = "";
        display = mw_display_create_sdl(window, err, sizeof err);
        ASSERT_NE(display, nullptr) << err;
        device = mw_gpu_device_create(nullptr);
        layer = mw_display_layer_create(display, device);
        mw_display_layer_set_drawable_size(layer, 320, 180);
    }
    // Runs even when SetUp skipped or failed halfway, so each handle is checked for null. The
    // layer goes before the display and device it was made from, and the window goes last.
    void TearDown() override {
        if (layer) mw_display_layer_destroy(layer);
        if (display) mw_display_destroy(display);
        if (device) mw_gpu_device_destroy(device);
        if (window) SDL_DestroyWindow(window);
    }
    // Fills a drawable with one colour (BGRA bytes of 0xAARRGGBB) and presents it.
    void present(uint32_t argb) {
        // A failed assertion here returns from present() only; the calling test carries on.
        mw_drawable *d = mw_display_next_drawable(layer);
        ASSERT_NE(d, nullptr);
        std::vector<uint32_t> px(320 * 180, argb);
        mw_gpu_texture_write(mw_drawable_texture(d), 0, 0, 320, 180, px.data(), 320 * 4);
        mw_drawable_present(d);
        mw_drawable_release(d);
    }
    // Sleeps in steps of 5 ms so that events are handled throughout the wait, not just once at its
    // end.
    void pump_for(double seconds) {
        const double end = mw_display_now(display) + seconds;
        while (mw_display_now(display) < end) {
            SDL_PumpEvents();
            mw_display_sleep_until(display, mw_display_now(display) + 0.005);
        }
    }

    static inline bool video_ok = false;
    static inline std::string video_error;
    SDL_Window *window = nullptr;
    mw_display *display = nullptr;
    mw_gpu_device *device = nullptr;
    mw_display_layer *layer = nullptr;
};

TEST_F(DisplaySdl, TicksAtSixtyHertzAndShowsTheLastColour) {
    std::atomic<int> ticks{0};
    mw_display_link *link = mw_display_link_create(
        display,
        [](void *ctx, const mw_display_link_time *t) {
            EXPECT_GT(t->period_ns, 0);
            ++*static_cast<std::atomic<int> *>(ctx);
        },
        &ticks);
    mw_display_link_start(link);
    const double start = mw_display_now(display);
    const uint32_t colours[] = {0xffff0000u, 0xff00ff00u, 0xff0000ffu, 0xff336699u};
    int i = 0;
    while (mw_display_now(display) < start + 2.0) {
        present(colours[i++ % 4]);
        pump_for(0.05);
    }
    // Stopped before the count is read, so that ticks and elapsed time cover the same span.
    mw_display_link_stop(link);
    const int counted = ticks.load();
    // The loop can overrun its 2 seconds, so the rate uses the time really taken: 126 ticks in 2.1
    // s are 60 a second.
    const double took = mw_display_now(display) - start;
    EXPECT_GE(counted / took, 55.0);
    EXPECT_LE(counted / took, 65.0);
    // i already points past the last colour: after 40 presents it is 40, and 39 % 4 picks entry 3,
    // 0xff336699.
    const uint32_t last = colours[(i - 1) % 4];
    pump_for(0.2);
    EXPECT_GT(mw_display_sdl_frames_shown(display), 10u);
    EXPECT_EQ(mw_display_sdl_centre_pixel(display) & 0xffffffu, last & 0xffffffu);
    mw_display_link_destroy(link);
}

TEST_F(DisplaySdl, ResizeWhilePresenting) {
    std::atomic<bool> done{false};
    // Presents from a second thread while this one resizes the window and pumps its events.
    std::thread presenter([&] {
        uint32_t c = 0xff102030u;
        while (!done.load()) {
            present(c += 0x010101);
            mw_display_sleep_until(display, mw_display_now(display) + 0.01);
        }
    });
    const int sizes[][2] = {{640, 360}, {200, 100}, {480, 270}, {320, 180}};
    for (int round = 0; round < 3; ++round)
        for (const auto &s : sizes) {
            SDL_SetWindowSize(window, s[0], s[1]);
            pump_for(0.05);
        }
    // On a loaded machine the resizes can take every frame slot above; the presenter keeps going
    // until the window has shown a few frames, within a bound.
    const double give_up = mw_display_now(display) + 10.0;
    while (mw_display_sdl_frames_shown(display) <= 3u && mw_display_now(display) < give_up)
        pump_for(0.05);
    // Must come before the join, since the presenter loops until it sees this.
    done = true;
    presenter.join();
    const uint64_t shown = mw_display_sdl_frames_shown(display);
    EXPECT_GT(shown, 3u);
    // The presenter has ended, so this is the one new present; the count must still rise after all
    // the resizes.
    present(0xff808000u);
    pump_for(0.2);
    EXPECT_GT(mw_display_sdl_frames_shown(display), shown);
}

TEST(DisplaySdlWithoutX, TheErrorNamesTheCause) {
    // The threadsafe style runs the test binary anew for the child, so no threads or SDL state of
    // earlier tests come along. The unsetenv calls stay in the child too.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            unsetenv("SDL_VIDEODRIVER");
            char err[256] = "";
            const int r = mw_display_sdl_video_init(err, sizeof err);
            std::fprintf(stderr, "%s\n", err);
            std::exit(r == -1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "SDL video could not start: .*DISPLAY is not set");
}

} // namespace
