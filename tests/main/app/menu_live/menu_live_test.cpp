// The menu panel and the status menu on a live X server: where X maps them, Escape and a lost
// focus from X, and presses outside read from the raw input tap.

#include "main/app/menu_panel.h"
#include "main/app/status_menu.h"
#include "platform/clock/clock.h"
#include "platform/dispatch/main_queue.h"
#include "platform/input/poster.h"
#include "platform/tray/click_anchor.h"
#include "platform/ui/sdl_server.h"
#include "tests/support/ui_fonts.h"
#include "tests/support/xvfb/xvfb_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

// Last: Xlib's macros (None, Status, Bool) would rename what the headers above declare.
#include <X11/Xlib.h>

namespace corvex {
namespace {

using mw::ui::Rect;

constexpr int kEsc = 1; // evdev

// SDL keeps the display it first opened for the life of the process: one server for the program.
mwtest::XvfbServer &sharedX() {
    static mwtest::XvfbServer x(800, 600);
    return x;
}

class LiveMenu : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(sharedX().started()) << sharedX().error();
        mwtest::useAppFonts();
        char err[128] = "";
        poster_ = mw_x_poster_open(nullptr, nullptr, err, sizeof err);
        if (!poster_) GTEST_SKIP() << err;
        post_ = mw_x_poster_as_poster(poster_);
        server_ = std::make_unique<mw::ui::SdlWindowServer>();
        ASSERT_TRUE(server_->ok()) << server_->error();
        app_ = std::make_unique<mw::ui::Application>(*server_);
        server_->setActiveSink([this](bool on) { on ? app_->activate() : app_->deactivate(); });
        queue_ = mw_main_queue_create(nullptr);
        dpy_ = XOpenDisplay(nullptr);
        ASSERT_NE(dpy_, nullptr);
    }
    void TearDown() override {
        if (dpy_) XCloseDisplay(dpy_);
        if (queue_) mw_main_queue_destroy(queue_);
        app_.reset();
        server_.reset();
        if (poster_) mw_x_poster_close(poster_);
    }

    // One turn of the app's loop until `done`, bounded by real time: X is asynchronous.
    bool loopUntil(const std::function<bool()> &done) {
        int64_t until = mw_clock_monotonic_ns() + 10 * MW_NS_PER_SEC;
        do {
            mw_main_queue_run(queue_);
            app_->runOnce();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } while (mw_clock_monotonic_ns() < until);
        return false;
    }
    void key(int evdev) {
        ASSERT_EQ(post_.ops->key(post_.ctx, evdev, true), 0);
        ASSERT_EQ(post_.ops->key(post_.ctx, evdev, false), 0);
    }
    // A press and release of an X button at a root point (y down).
    void clickAt(int button, double x, double y) {
        double px = 0, py = 0;
        ASSERT_EQ(post_.ops->pointer(post_.ctx, &px, &py), 0);
        ASSERT_EQ(post_.ops->move(post_.ctx, x - px, y - py), 0);
        ASSERT_EQ(post_.ops->button(post_.ctx, button, true), 0);
        ASSERT_EQ(post_.ops->button(post_.ctx, button, false), 0);
    }
    // Where X shows a window's top-left corner on the root.
    std::pair<int, int> rootPlace(const mw::ui::Window &w) {
        unsigned long xw = server_->xWindow(w);
        int x = -1, y = -1;
        ::Window child = 0;
        if (xw) XTranslateCoordinates(dpy_, xw, DefaultRootWindow(dpy_), 0, 0, &x, &y, &child);
        return {x, y};
    }
    // The anchor the tray gives for a click at root pixel (x, y).
    mw::ui::Point trayPoint(int x, int y) {
        std::optional<mw::TrayAnchor> a = mw::trayClickAnchor(x, y, server_->screens());
        return a ? a->point : mw::ui::Point{};
    }
    bool holdsFocus(const mw::ui::Window &w) {
        ::Window focus = 0;
        int revert = 0;
        XGetInputFocus(dpy_, &focus, &revert);
        return focus && focus == server_->xWindow(w);
    }

    mw_x_poster *poster_ = nullptr;
    mw_poster post_{};
    std::unique_ptr<mw::ui::SdlWindowServer> server_;
    std::unique_ptr<mw::ui::Application> app_;
    mw_main_queue *queue_ = nullptr;
    Display *dpy_ = nullptr;
};

TEST_F(LiveMenu, StatusMenuClosesOnEscapeAndOnALostFocus) {
    StatusMenuPopup popup(server_.get(), app_.get());
    std::vector<std::string> chosen;
    auto open = [&] {
        popup.popUp(makeStatusMenu(true, false, true), trayPoint(400, 10),
                    [&](const std::string &a) { chosen.push_back(a); });
    };
    open();
    ASSERT_TRUE(loopUntil([&] { return holdsFocus(*popup.window()) && app_->isActive(); }));
    auto [x, y] = rootPlace(*popup.window());
    EXPECT_EQ(x, 400 - static_cast<int>(StatusMenuPopup::width) / 2);
    EXPECT_NEAR(y, 14, 1); // 4 pt under the click
    key(kEsc);
    EXPECT_TRUE(loopUntil([&] { return !popup.isShown(); }));
    EXPECT_EQ(server_->xWindow(*popup.window()), 0u);

    // The focus goes elsewhere (another client takes it): the app resigns and the menu closes.
    open();
    ASSERT_TRUE(loopUntil([&] { return holdsFocus(*popup.window()) && app_->isActive(); }));
    XSetInputFocus(dpy_, PointerRoot, RevertToPointerRoot, CurrentTime);
    XFlush(dpy_);
    EXPECT_TRUE(loopUntil([&] { return !popup.isShown(); }));
    EXPECT_TRUE(chosen.empty());
}

TEST_F(LiveMenu, PanelDropsFromTheTrayPointAndClosesOnAPressOutside) {
    MenuPanelServices services;
    services.application = app_.get();
    services.outsideClicks = [this](OutsideClicks::Handler h) {
        return OutsideClicks::startRawTap(queue_, 600, std::move(h));
    };
    MenuPanel panel(server_.get(), std::move(services));
    int closes = 0;
    panel.onClose = [&] { ++closes; };
    panel.toggle(trayPoint(790, 0));
    ASSERT_TRUE(loopUntil([&] { return server_->xWindow(*panel.window()) != 0; }));
    auto [x, y] = rootPlace(*panel.window());
    EXPECT_EQ(x, 800 - 300 - 8); // 8 pt inside the right edge
    EXPECT_NEAR(y, 4, 1);        // 4 pt under the point

    // A press on the panel itself leaves it open; a right press outside closes it.
    Rect f = panel.window()->frame();
    clickAt(1, f.midX(), 600 - (f.maxY() - 10));
    clickAt(3, 100, 500);
    EXPECT_TRUE(loopUntil([&] { return !panel.isShown(); }));
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(server_->xWindow(*panel.window()), 0u);

    // A left press outside closes it just as well, once the panel is open again.
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    panel.toggle(trayPoint(100, 0));
    ASSERT_TRUE(loopUntil([&] { return server_->xWindow(*panel.window()) != 0; }));
    clickAt(1, 700, 550);
    EXPECT_TRUE(loopUntil([&] { return !panel.isShown(); }));
    EXPECT_EQ(closes, 2);
}

} // namespace
} // namespace corvex
