// The Mac's cursor as the system cursor under Xvfb: what X shows of it, and the warps.
#include "receiver/display/hardware_cursor.h"
#include "window_fixture.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <thread>
#include <vector>

namespace mwtest {
namespace {

// A second connection, apart from SDL's, so the tests read what the server holds and not what SDL
// believes. The destructor also runs when an ASSERT leaves the test early, and a failed open
// leaves dpy null with nothing to close.
struct XConnection {
    Display *dpy = XOpenDisplay(nullptr);
    ~XConnection() {
        if (dpy) XCloseDisplay(dpy);
    }
};

class HardwareCursor : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        // A skip in the base set-up returns from that function alone, so it has to be checked here
        // before going on.
        if (IsSkipped()) return;
        mw_screen_use(mw_screen_x_backend()); // real warps on the private server
    }
};

TEST_F(HardwareCursor, XShowsTheConvertedPixelsAndHotSpot) {
    mw_disp *d = make(0);
    ASSERT_NE(d, nullptr);
    mw_disp_show(d, 0);
    // 2 x 2 straight-alpha pixels: opaque red, opaque green, opaque blue, fully clear.
    const uint8_t px[16] = {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 0, 0, 0, 0};
    // The 2 x 2 source is enlarged to 8 x 8, so each source pixel fills a 4 x 4 quarter, with the
    // hot spot at (3, 5). The bytes run blue, green, red, alpha: 0, 0, 255, 255 is opaque red.
    SDL_Cursor *c = mw_hw_cursor_create(px, 2, 2, 8, 8, 3, 5);
    ASSERT_NE(c, nullptr) << SDL_GetError();
    SDL_SetCursor(c);
    SDL_ShowCursor(SDL_ENABLE);
    // X shows a window's cursor while the pointer is over that window, so the pointer is moved to
    // the middle of the 1280 x 720 screen.
    ASSERT_EQ(mw_screen_warp_pointer(640, 360), 0);

    XConnection x;
    ASSERT_NE(x.dpy, nullptr);
    int event = 0, error = 0;
    ASSERT_TRUE(XFixesQueryExtension(x.dpy, &event, &error));
    XFixesCursorImage *img = nullptr;
    bool seen = settle([&] {
        // Each try releases the image of the one before; the last image stays for the checks below
        // and is freed after them.
        if (img) XFree(img);
        img = XFixesGetCursorImage(x.dpy);
        return img && img->width == 8 && img->height == 8;
    });
    ASSERT_TRUE(seen) << "the cursor over the window is ours";
    EXPECT_EQ(img->xhot, 3);
    EXPECT_EQ(img->yhot, 5);
    // XFixes keeps each 32-bit ARGB pixel in an unsigned long, which can be 64 bits wide, so the
    // value is cut to 32 bits.
    auto at = [&](int col, int row) { return uint32_t(img->pixels[row * 8 + col]); };
    EXPECT_EQ(at(0, 0), 0xFFFF0000u) << "red, top left quarter";
    EXPECT_EQ(at(7, 0), 0xFF00FF00u) << "green, top right";
    EXPECT_EQ(at(0, 7), 0xFF0000FFu) << "blue, bottom left";
    EXPECT_EQ(at(7, 7) >> 24, 0u) << "clear, bottom right";
    XFree(img);
    // The default cursor takes over first, so the one being freed is no longer the current one.
    SDL_SetCursor(SDL_GetDefaultCursor());
    mw_hw_cursor_free(c);
}

// Null pixels, a source width of 0 and a target width of 0 are each refused with a null cursor.
TEST_F(HardwareCursor, RefusesNothingToDraw) {
    const uint8_t px[4] = {};
    EXPECT_EQ(mw_hw_cursor_create(nullptr, 1, 1, 1, 1, 0, 0), nullptr);
    EXPECT_EQ(mw_hw_cursor_create(px, 0, 1, 1, 1, 0, 0), nullptr);
    EXPECT_EQ(mw_hw_cursor_create(px, 1, 1, 0, 1, 0, 0), nullptr);
}

TEST_F(HardwareCursor, WarpsFromTwoThreadsLandWhereAsked) {
    XConnection x;
    ASSERT_NE(x.dpy, nullptr);
    auto where = [&] {
        Window root = 0, child = 0;
        int rx = -1, ry = -1, wx = 0, wy = 0;
        unsigned mask = 0;
        XQueryPointer(x.dpy, DefaultRootWindow(x.dpy), &root, &child, &rx, &ry, &wx, &wy, &mask);
        return std::pair<int, int>(rx, ry);
    };
    ASSERT_EQ(mw_screen_warp_pointer(10, 20), 0);
    XSync(x.dpy, False);
    EXPECT_EQ(where(), std::make_pair(10, 20));

    // One counter per thread, so neither needs a lock; they are read after both joins.
    std::vector<int> failures(2, 0);
    std::thread a([&] {
        for (int i = 0; i < 200; ++i)
            if (mw_screen_warp_pointer(100 + i, 100) != 0) ++failures[0];
    });
    std::thread b([&] {
        for (int i = 0; i < 200; ++i)
            if (mw_screen_warp_pointer(500, 100 + i) != 0) ++failures[1];
    });
    a.join();
    b.join();
    EXPECT_EQ(failures, (std::vector<int>{0, 0}));
    // Either thread may finish last, so the pointer rests at one of two final targets: 100 + 199 =
    // 299 across, or 299 down. A mix such as (299, 299) would mean two warps had run into each
    // other.
    auto p = where();
    EXPECT_TRUE(p == std::make_pair(299, 100) || p == std::make_pair(500, 299))
        << "the last warp of one of them: " << p.first << "," << p.second;
    // One more warp shows that the backend still works after being used from two threads.
    ASSERT_EQ(mw_screen_warp_pointer(321, 123), 0);
    XSync(x.dpy, False);
    EXPECT_EQ(where(), std::make_pair(321, 123));
}

} // namespace
} // namespace mwtest
