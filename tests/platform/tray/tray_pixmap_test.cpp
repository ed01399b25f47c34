// The tray's icon bytes: un-premultiplied, ARGB in network order, alpha scaled when disabled.
#include "platform/tray/tray_pixmap.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

namespace {

struct PixelCase {
    // Printed with a failed expectation, since the cases share one loop and a bare mismatch would
    // not say which row broke.
    const char *name;
    std::array<uint8_t, 4> in; // in memory order
    mw::PixelOrder order;
    bool premultiplied;
    // Taken as a factor from 0 to 1: the rows expect 3 to act as 1, and −1 and NaN to act as 0.
    double alphaScale;
    std::array<uint8_t, 4> argb;
};

// Un-premultiplying divides by the pixel's own alpha before the scale touches it: 64 × 255 / 128
// is 127.5, expected as 128. Colour above its alpha would overflow a byte, 200 × 255 / 100 being
// 510, so it stops at 255. Scaling changes the alpha byte alone, which is why (128, 128, 128, 128)
// drawn disabled stays white at alpha 64.
const PixelCase kPixels[] = {
    {"opaque red", {255, 0, 0, 255}, mw::PixelOrder::rgba, true, 1, {255, 255, 0, 0}},
    {"half alpha un-premultiplied",
     {128, 64, 0, 128},
     mw::PixelOrder::rgba,
     true,
     1,
     {128, 255, 128, 0}},
    {"clear pixel with colour left in it",
     {10, 20, 30, 0},
     mw::PixelOrder::rgba,
     true,
     1,
     {0, 0, 0, 0}},
    {"straight alpha kept",
     {200, 100, 50, 128},
     mw::PixelOrder::rgba,
     false,
     1,
     {128, 200, 100, 50}},
    {"cairo's little-endian words",
     {0x10, 0x20, 0x30, 255},
     mw::PixelOrder::bgra,
     true,
     1,
     {255, 0x30, 0x20, 0x10}},
    {"drawn disabled",
     {255, 255, 255, 255},
     mw::PixelOrder::rgba,
     true,
     mw::kTrayDisabledAlpha,
     {128, 255, 255, 255}},
    {"drawn disabled keeps its colour",
     {128, 128, 128, 128},
     mw::PixelOrder::rgba,
     true,
     mw::kTrayDisabledAlpha,
     {64, 255, 255, 255}},
    {"colour over its alpha is capped",
     {200, 0, 0, 100},
     mw::PixelOrder::rgba,
     true,
     1,
     {100, 255, 0, 0}},
    {"scale over one is one", {0, 0, 255, 255}, mw::PixelOrder::rgba, true, 3, {255, 0, 0, 255}},
    {"negative scale hides", {0, 0, 255, 255}, mw::PixelOrder::rgba, true, -1, {0, 0, 0, 255}},
    {"NaN scale hides",
     {0, 0, 255, 255},
     mw::PixelOrder::rgba,
     true,
     std::numeric_limits<double>::quiet_NaN(),
     {0, 0, 0, 255}},
};

TEST(TrayPixmap, PixelTable) {
    for (const auto &c : kPixels) {
        mw::PixelsView v{c.in.data(), 1, 1, 4, c.order, c.premultiplied};
        const mw::TrayPixmap p = mw::makeTrayPixmap(v, c.alphaScale);
        // Has to stop the test on a wrong size, because the next line indexes four bytes without a
        // check.
        ASSERT_EQ(p.argb.size(), 4u) << c.name;
        EXPECT_EQ((std::array<uint8_t, 4>{p.argb[0], p.argb[1], p.argb[2], p.argb[3]}), c.argb)
            << c.name;
    }
}

TEST(TrayPixmap, RowsFollowTheStrideTopDown) {
    // 2 × 2 with 4 padding bytes a row that must not be read as pixels.
    const uint8_t rows[] = {1, 0, 0, 255, 2, 0, 0, 255, 9, 9, 9, 9,
                            3, 0, 0, 255, 4, 0, 0, 255, 9, 9, 9, 9};
    // The stride of 12 is two pixels of 4 bytes plus the padding. Order, premultiplication and
    // alpha scale are left at their defaults.
    const mw::TrayPixmap p = mw::makeTrayPixmap({rows, 2, 2, 12});
    EXPECT_EQ(p.width, 2);
    EXPECT_EQ(p.height, 2);
    ASSERT_EQ(p.argb.size(), 16u);
    // The reds 1 to 4 number the pixels in reading order. Pixel 2 starts the second row, so a
    // stride taken as 8 would give 9 there instead of 3.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(p.argb[i * 4], 255) << i;
        EXPECT_EQ(p.argb[i * 4 + 1], i + 1) << i;
    }
}

TEST(TrayPixmap, ImagesThatAreNoIconGiveNothing) {
    static uint8_t pixels[1025 * 4] = {};
    // Each case has one thing wrong with it. Two pixels need 8 bytes, so a stride of 7 is one
    // short; 1025 pixels come with a correct stride and a full row of memory, which leaves the
    // width as the reason to refuse.
    const struct {
        const char *name;
        mw::PixelsView view;
    } cases[] = {
        {"no data", {nullptr, 1, 1, 4}},
        {"no width", {pixels, 0, 1, 4}},
        {"negative height", {pixels, 1, -1, 4}},
        {"stride under a row", {pixels, 2, 1, 7}},
        {"wider than any tray icon", {pixels, 1025, 1, 1025 * 4}},
    };
    for (const auto &c : cases) {
        const mw::TrayPixmap p = mw::makeTrayPixmap(c.view);
        EXPECT_EQ(p.width, 0) << c.name;
        EXPECT_EQ(p.height, 0) << c.name;
        EXPECT_TRUE(p.argb.empty()) << c.name;
    }
}

} // namespace
