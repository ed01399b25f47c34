// The probes' window-list image: the X root's pixels by global points where the display opens,
// nothing where it does not, and whatever entry a test installs in its place.
#include "platform/screencapture/window_list_image.h"
#include "tests/platform/screencapture/painted_window.h"
#include "tests/support/xvfb/xvfb_server.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(ScreenCaptureWindowList, ReadsTheRootByPointsOnX) {
    mwtest::XvfbServer x(320, 240);
    if (!x.started()) GTEST_SKIP() << x.error();
    mwtest::PaintedWindow red(x.display(), 100, 50, 40, 30, 0xff0000);
    ASSERT_TRUE(red.open());
    mw_window_list_image_use_system();
    const mw_window_list_image entry = mw_window_list_image_lookup(x.display().c_str());
    ASSERT_TRUE(entry);
    mw_screen_image img;
    // A fractional rectangle takes every pixel it touches.
    ASSERT_TRUE(mw_window_list_image_capture(entry, 99.5, 49.5, 2, 2, &img));
    EXPECT_EQ(img.width, 3);
    EXPECT_EQ(img.height, 3);
    EXPECT_EQ(img.at(1, 1) & 0xffffffu, 0xff0000u);
    // Outside the screen, empty or not finite: no image, `out` untouched.
    EXPECT_FALSE(mw_window_list_image_capture(entry, 300, 200, 64, 64, &img));
    EXPECT_FALSE(mw_window_list_image_capture(entry, 0, 0, 0, 10, &img));
    EXPECT_FALSE(mw_window_list_image_capture(entry, NAN, 0, 10, 10, &img));
    EXPECT_EQ(img.width, 3);
    // No display: no entry.
    EXPECT_FALSE(mw_window_list_image_lookup(":9999"));
}

TEST(ScreenCaptureWindowList, AnInstalledEntryWinsUntilTheSystemIsBack) {
    static int reads = 0;
    mw_window_list_image fake;
    fake.read = [](void *, double, double, double w, double h, mw_screen_image *out) {
        ++reads;
        out->width = int(w);
        out->height = int(h);
        out->words.assign(size_t(out->width) * size_t(out->height), 0xff123456u);
        return true;
    };
    mw_window_list_image_install(fake);
    mw_screen_image img;
    EXPECT_TRUE(
        mw_window_list_image_capture(mw_window_list_image_lookup(":9999"), 0, 0, 2, 1, &img));
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(img.words, (std::vector<uint32_t>{0xff123456u, 0xff123456u}));
    mw_window_list_image_install({}); // a system without the function
    EXPECT_FALSE(mw_window_list_image_lookup(nullptr));
    EXPECT_FALSE(mw_window_list_image_capture({}, 0, 0, 2, 1, &img));
    mw_window_list_image_use_system();
    EXPECT_FALSE(mw_window_list_image_lookup(":9999"));
}

} // namespace
