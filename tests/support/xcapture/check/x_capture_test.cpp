#include "tests/support/xcapture/x_capture.h"
#include "tests/support/xvfb/xvfb_server.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

namespace mwtest {
namespace {

// The root painted one colour: every rectangle on the screen reads back as that colour, opaque;
// rectangles that are empty or leave the screen give nothing instead of an X error.
TEST(XCapture, ReadsRectanglesOfThePaintedScreenAndRefusesThoseOffIt) {
    XvfbServer x(64, 48);
    if (!x.started()) GTEST_SKIP() << x.error();
    Display *d = XOpenDisplay(x.display().c_str());
    ASSERT_NE(d, nullptr);
    XSetWindowBackground(d, DefaultRootWindow(d), 0x123456);
    XClearWindow(d, DefaultRootWindow(d));
    XSync(d, False);

    XScreenReader screen(x.display());
    ASSERT_TRUE(screen.open());
    auto whole = screen.capture_screen();
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->width, 64);
    EXPECT_EQ(whole->height, 48);
    ASSERT_EQ(whole->words.size(), 64u * 48u);
    for (uint32_t word : whole->words)
        ASSERT_EQ(word, 0xff123456u);

    struct Case {
        int x, y, w, h;
        bool read;
    };
    const Case cases[] = {
        {60, 40, 4, 8, true},  // the bottom-right corner exactly
        {0, 47, 64, 1, true},  // one whole row
        {60, 40, 5, 8, false}, // one column past the right edge
        {60, 41, 4, 8, false}, // one row past the bottom
        {-1, 0, 1, 1, false},  // left of the screen
        {0, 0, 0, 1, false},   // empty
        {0, 0, 1, -1, false},  // negative
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h);
        auto shot = screen.capture(c.x, c.y, c.w, c.h);
        ASSERT_EQ(shot.has_value(), c.read);
        if (!shot) continue;
        EXPECT_EQ(shot->words.size(), size_t(c.w) * size_t(c.h));
        EXPECT_EQ(shot->at(c.w - 1, c.h - 1), 0xff123456u);
    }
    // The one-shot form reads the same; after close() the reader gives nothing.
    auto again = x_capture_screen(x.display());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->words, whole->words);
    screen.close();
    EXPECT_FALSE(screen.capture(0, 0, 1, 1));
    XCloseDisplay(d);
}

} // namespace
} // namespace mwtest
