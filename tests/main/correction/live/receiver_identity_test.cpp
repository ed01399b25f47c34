/*
 * Checks when a screen counts as covered by the receiver: a window of the receiver's process has
 * to be as large as the screen. The fixture starts a virtual X server and replaces the list of
 * running applications with `g_apps`, in which this test process appears under an identifier the
 * test chooses. A test calls runAs first, then opens a real window carrying its own pid, then asks
 * about the screen.
 */
#include "main/correction/receiver_identity.h"
#include "platform/process/running_apps.h"
#include "tests/support/xvfb/xvfb_server.h"

#include <gtest/gtest.h>
#include <unistd.h>

// After gtest: Xlib's macros collide with its names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <vector>

namespace corvex {
namespace {

constexpr int kWidth = 320, kHeight = 240;

// The running applications as this test names them: its own process, under a bundle identifier.
std::vector<mw_running_app> g_apps;

// One plain top-level window of this process, with its pid where window lists look for it.
class OwnWindow {
  public:
    OwnWindow(int width, int height) : dpy_(XOpenDisplay(nullptr)) {
        if (!dpy_) return;
        win_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, unsigned(width),
                                   unsigned(height), 0, 0, 0);
        // Xlib takes property data of format 32 as an array of long, even where long has 64 bits,
        // so the pid must not be passed as an int.
        long pid = getpid();
        XChangeProperty(dpy_, win_, XInternAtom(dpy_, "_NET_WM_PID", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<unsigned char *>(&pid), 1);
        XMapWindow(dpy_, win_);
        // Waits until the server has handled the requests; otherwise a query over another
        // connection could come before the window is mapped.
        XSync(dpy_, False);
    }
    ~OwnWindow() {
        // Closing the connection also destroys the window, so it needs no call of its own.
        if (dpy_) XCloseDisplay(dpy_);
    }
    bool open() const { return dpy_ != nullptr; }

  private:
    Display *dpy_;
    Window win_ = 0;
};

class ReceiverCovers : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!xvfb_.start(kWidth, kHeight)) GTEST_SKIP() << xvfb_.error();
        // The function reads `g_apps` when it is called, so runAs takes effect even though it
        // comes after this line.
        mw_running_apps_use([](void *) { return g_apps; }, nullptr);
    }
    void TearDown() override {
        mw_running_apps_use(nullptr, nullptr);
        g_apps.clear();
    }
    static void runAs(const char *bundleID) {
        g_apps = {{getpid(), "/Applications/Some.app", bundleID}};
    }

    mwtest::XvfbServer xvfb_;
    const mw::ui::Screen screen_{mw::ui::Rect::make(0, 0, kWidth, kHeight),
                                 mw::ui::Rect::make(0, 0, kWidth, kHeight), 1, "screen"};
};

TEST_F(ReceiverCovers, AWindowOfExactlyTheScreensSize) {
    runAs("app.marlowave.MarlowaveDisplay");
    EXPECT_FALSE(ReceiverIdentity::coversScreen(screen_)); // no window yet
    OwnWindow w(kWidth, kHeight);
    ASSERT_TRUE(w.open());
    EXPECT_TRUE(ReceiverIdentity::coversScreen(screen_));
}

TEST_F(ReceiverCovers, NotOnePixelNarrower) {
    runAs("app.marlowave.MarlowaveDisplay");
    OwnWindow w(kWidth - 1, kHeight);
    ASSERT_TRUE(w.open());
    EXPECT_FALSE(ReceiverIdentity::coversScreen(screen_));
}

TEST_F(ReceiverCovers, NotAnotherAppsLargerWindow) {
    // The 360 by 280 window would hide the whole screen, so only the identifier can be the reason
    // for the refusal.
    runAs("app.corvex.CorVex");
    OwnWindow w(kWidth + 40, kHeight + 40);
    ASSERT_TRUE(w.open());
    EXPECT_FALSE(ReceiverIdentity::coversScreen(screen_));
}

TEST(ReceiverIdentity, ContainsOnlyTheReceiversIdentifier) {
    EXPECT_TRUE(ReceiverIdentity::contains("app.marlowave.MarlowaveDisplay"));
    EXPECT_FALSE(ReceiverIdentity::contains("app.marlowave.marlowavedisplay"));
    EXPECT_FALSE(ReceiverIdentity::contains(std::nullopt));
}

} // namespace
} // namespace corvex
