// The way's real table over an SDL window on a private Xvfb without a window manager: the
// receiver's own full-screen switch noted as a move that ends once the window fills the screen,
// the cover chrome read back from the X window and the renderer, and the borderless window put
// back as it was.
// gtest before Xlib, whose None macro would break it.
#include <gtest/gtest.h>

#include "platform/screen/screen.h"
#include "platform/screen/x_window_state.h"
#include "receiver/display/picture_window.h"
#include "receiver/display/way/way_window_x11.h"
#include "tests/support/leaks/known_leaks.h"
#include "tests/support/scoped_env.h"
#include "tests/support/xvfb/xvfb_server.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// The server is a function-local static, so it starts when the first SetUp asks for it and every
// test here shares it. Its 640 by 480 screen is the size the tests expect from a window that fills
// the screen.
mwtest::XvfbServer &server() {
    static mwtest::XvfbServer s(640, 480);
    mwtest::keep_gl_driver_loaded();
    return s;
}

// Keeps the hold's calls as text in the order they came, so a test can check both count and order.
// The ops carry a bare pointer to this object as ctx, so it has to stay at its address for as long
// as the way may call it.
struct Hold {
    std::vector<std::string> calls;
    static Hold *of(void *c) { return static_cast<Hold *>(c); }
    mw_way_hold_ops ops() {
        mw_way_hold_ops o{};
        // The colour is written as six upper-case hex digits, so 0x1A120D gives "take #1A120D: "
        // followed by the text.
        o.take = [](void *c, uint32_t colour, const char *text) {
            char line[128];
            snprintf(line, sizeof line, "take #%06X: %s", colour, text);
            of(c)->calls.push_back(line);
            return 1;
        };
        o.give_back = [](void *c, const char *reason, double) {
            of(c)->calls.push_back(std::string("give back: ") + reason);
        };
        o.ctx = this;
        return o;
    }
};

class WayWindowX11 : public ::testing::Test {
  protected:
    // The way is created last because it is given the display, the cover and the queue. A skip or
    // a failed assertion leaves SetUp early with the later pointers still null.
    void SetUp() override {
        if (!server().started()) GTEST_SKIP() << server().error();
        mw_screen_use(nullptr); // the X backend: it places the window where no manager does
        d_ = mw_disp_create(1);
        ASSERT_NE(d_, nullptr);
        mw_disp_show(d_, 0);
        queue_ = mw_main_queue_create(nullptr);
        mw_light_window_ops w{};
        w.screen_of = [](void *, const void *, mw_light_rect *frame, double *scale) {
            *frame = {0, 0, 640, 480};
            *scale = 1;
            return true;
        };
        w.make = [](void *, mw_light_rect) { return true; };
        mw_light_backdrop_init(&cover_, &w, queue_);
        const mw_way_hold_ops h = hold_.ops();
        x_ = mw_way_window_x11_create(d_, &cover_, queue_, &h);
        ops_ = mw_way_window_x11_ops(x_);
        // The condition holds at once, so this pumps the pending SDL events a single time and does
        // not wait.
        settle([] { return true; });
    }
    // gtest runs TearDown even after a skipped or failed SetUp, hence the null checks. The way
    // goes first, while the queue and display it was given still exist.
    void TearDown() override {
        if (x_) mw_way_window_x11_destroy(x_);
        if (queue_) mw_main_queue_destroy(queue_);
        if (d_) mw_disp_destroy(d_);
    }

    // Pumps SDL until the condition holds or two seconds passed.
    static bool settle(const std::function<bool()> &ok) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < end) {
            SDL_PumpEvents();
            if (ok()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // One more pump and check after the deadline, so a change that arrived during the last
        // sleep still counts.
        SDL_PumpEvents();
        return ok();
    }
    bool x_handles(Display **dpy, Window *xwin) {
        SDL_SysWMinfo info;
        // SDL wants the caller's version in the struct before it fills in the rest; without it the
        // query fails.
        SDL_VERSION(&info.version);
        if (!SDL_GetWindowWMInfo(d_->window, &info)) return false;
        *dpy = info.info.x11.display;
        *xwin = info.info.x11.window;
        return true;
    }
    void size(int *w, int *h) { SDL_GetWindowSize(d_->window, w, h); }

    // Members are built before SetUp runs, so these variables are already in place when the
    // display is created. A nullopt stands for an unset variable.
    mwtest::ScopedEnv audio_{"SDL_AUDIODRIVER", "dummy"};
    mwtest::ScopedEnv driver_{"MW_RECEIVER_RENDER_DRIVER", std::nullopt};
    mwtest::ScopedEnv spaces_{"MW_RECEIVER_FULLSCREEN_SPACES", std::nullopt};
    mwtest::ScopedEnv notes_{"MW_RECEIVER_MOVE_NOTES", "0"};
    mwtest::TempHome home_;
    mw_disp *d_ = nullptr;
    mw_main_queue *queue_ = nullptr;
    mw_light_backdrop cover_{};
    Hold hold_;
    mw_way_window_x11 *x_ = nullptr;
    mw_way_ops ops_{};
};

TEST_F(WayWindowX11, TheFullScreenSwitchIsAMoveThatEndsWhenTheWindowFillsTheScreen) {
    // A hold is taken only while a cover is up on its backdrop, and in that cover's colour.
    // Without this line the two calls expected below would not be recorded.
    ASSERT_TRUE(mw_picture_window_cover_up(&cover_, d_->window, 0, 0x1A120D, 0));
    ops_.watch_moves(ops_.ctx);
    EXPECT_EQ(ops_.settled(ops_.ctx, 0), 1);
    // This field decides which way apply_mode goes: 1 leads into full screen here, and 0 leads out
    // again further down.
    d_->connecting = 1;
    ops_.apply_mode(ops_.ctx, d_);
    EXPECT_EQ(ops_.in_full_screen(ops_.ctx), 1);
    EXPECT_TRUE(settle([&] { return ops_.settled(ops_.ctx, 1) == 1; }));
    int w = 0, h = 0;
    size(&w, &h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    EXPECT_EQ(ops_.moving(ops_.ctx), 0);
    // The hold goes back 250 ms after the move ended.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The queue was created without a virtual clock, so the test sleeps 300 ms of real time to get
    // past the 250 ms delay. The give-back then happens inside this run.
    mw_main_queue_run(queue_);
    ASSERT_EQ(hold_.calls.size(), 2u);
    EXPECT_EQ(hold_.calls[0], "take #1A120D: macOS moves the window into its Space");
    EXPECT_EQ(hold_.calls[1], "give back: macOS's move is over");
    EXPECT_EQ(ops_.borderless(ops_.ctx, 1), 0) << "in full screen after all";

    d_->connecting = 0;
    ops_.apply_mode(ops_.ctx, d_);
    EXPECT_TRUE(settle([&] { return ops_.settled(ops_.ctx, 0) == 1; }));
    EXPECT_EQ(ops_.in_full_screen(ops_.ctx), 0);
}

TEST_F(WayWindowX11, CoverChromeFillsTheWindowInTheColourAndGoesBack) {
    SDL_Renderer *r = d_->renderer;
    ASSERT_NE(r, nullptr);
    // An unlikely colour that the chrome has to remember: it is replaced while the chrome is on
    // and must read 1, 2, 3 again once it is off.
    SDL_SetRenderDrawColor(r, 1, 2, 3, 255);
    ops_.set_chrome(ops_.ctx, 1, 0x1A120D);
    Uint8 c[4] = {};
    SDL_GetRenderDrawColor(r, &c[0], &c[1], &c[2], &c[3]);
    EXPECT_EQ(c[0], 0x1A);
    EXPECT_EQ(c[1], 0x12);
    EXPECT_EQ(c[2], 0x0D);
    Display *dpy = nullptr;
    Window xwin = 0;
    ASSERT_TRUE(x_handles(&dpy, &xwin));
    // A width and height of 0 reach to the window's edges, and clearing paints the X window's own
    // background. The pixel read next therefore shows that background and not something the
    // renderer drew.
    XClearArea(dpy, xwin, 0, 0, 0, 0, False);
    XSync(dpy, False);
    XImage *img = XGetImage(dpy, xwin, 4, 4, 1, 1, AllPlanes, ZPixmap);
    ASSERT_NE(img, nullptr);
    // The mask keeps the 24 colour bits, since a pixel value may carry further bits above them.
    EXPECT_EQ(XGetPixel(img, 0, 0) & 0xFFFFFF, 0x1A120Du);
    XDestroyImage(img);

    ops_.set_chrome(ops_.ctx, 0, 0);
    SDL_GetRenderDrawColor(r, &c[0], &c[1], &c[2], &c[3]);
    EXPECT_EQ(c[0], 1);
    EXPECT_EQ(c[1], 2);
    EXPECT_EQ(c[2], 3);
}

TEST_F(WayWindowX11, BorderlessWindowCoversTheScreenAboveOthersAndIsPutBack) {
    int x0 = 0, y0 = 0, w0 = 0, h0 = 0;
    SDL_GetWindowPosition(d_->window, &x0, &y0);
    size(&w0, &h0);
    Display *dpy = nullptr;
    Window xwin = 0;
    ASSERT_TRUE(x_handles(&dpy, &xwin));

    EXPECT_EQ(ops_.borderless(ops_.ctx, 0), 0) << "nothing to put back";
    ASSERT_EQ(ops_.borderless(ops_.ctx, 1), 1);
    EXPECT_EQ(ops_.is_borderless(ops_.ctx), 1);
    EXPECT_TRUE(SDL_GetWindowFlags(d_->window) & SDL_WINDOW_BORDERLESS);
    // The new size reaches SDL through X events, so it is polled for, while the flag above can be
    // read straight away.
    EXPECT_TRUE(settle([&] {
        int w = 0, h = 0;
        size(&w, &h);
        return w == 640 && h == 480;
    }));
    EXPECT_TRUE(mw_x_window_has_state(dpy, xwin, "_NET_WM_STATE_ABOVE"));
    EXPECT_EQ(mw_disp_window_level(d_), MW_WAY_BORDERLESS_LEVEL);
    // Asking twice succeeds but must not store the screen-sized frame as the one to go back to;
    // the comparison with x0, y0, w0 and h0 below would catch that.
    EXPECT_EQ(ops_.borderless(ops_.ctx, 1), 1) << "already borderless";

    ASSERT_EQ(ops_.borderless(ops_.ctx, 0), 1);
    EXPECT_EQ(ops_.is_borderless(ops_.ctx), 0);
    EXPECT_FALSE(SDL_GetWindowFlags(d_->window) & SDL_WINDOW_BORDERLESS);
    EXPECT_TRUE(settle([&] {
        int x = 0, y = 0, w = 0, h = 0;
        SDL_GetWindowPosition(d_->window, &x, &y);
        size(&w, &h);
        return x == x0 && y == y0 && w == w0 && h == h0;
    })) << "as it was: "
        << w0 << "x" << h0 << " at " << x0 << "," << y0;
    EXPECT_FALSE(mw_x_window_has_state(dpy, xwin, "_NET_WM_STATE_ABOVE"));
    EXPECT_EQ(mw_disp_window_level(d_), 0);
    // Once the window is back there is nothing left to restore, so the answer is 0 again, as at
    // the start.
    EXPECT_EQ(ops_.borderless(ops_.ctx, 0), 0);
}

} // namespace
