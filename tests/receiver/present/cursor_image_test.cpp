/*
 * Checks how a cursor image packet is parsed, how its premultiplied pixels become straight colour,
 * and which size and hot spot a hardware cursor gets. The first two tests build packets with
 * payload() and run them through the parser; the third fills in the image fields by hand. A parsed
 * image points into the packet's bytes, so the packet must outlive it.
 */
#include "receiver/present/cursor_image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Writes a 10-byte header, with version, width, height, hot spot x and y, and scale, then w * h *
// 4 pixel bytes. The 16-bit fields have the high byte first, so 513 becomes 2, 1. extra makes the
// pixel data too long or too short.
std::vector<uint8_t> payload(int w, int h, int hx, int hy, int scale, long extra = 0,
                             int version = 1) {
    std::vector<uint8_t> p = {static_cast<uint8_t>(version), static_cast<uint8_t>(w >> 8),
                              static_cast<uint8_t>(w),       static_cast<uint8_t>(h >> 8),
                              static_cast<uint8_t>(h),       static_cast<uint8_t>(hx >> 8),
                              static_cast<uint8_t>(hx),      static_cast<uint8_t>(hy >> 8),
                              static_cast<uint8_t>(hy),      static_cast<uint8_t>(scale)};
    long pixels = static_cast<long>(w) * h * 4 + extra;
    // A negative sum would turn into a huge size_t, so it is held at 0.
    p.resize(p.size() + static_cast<size_t>(pixels > 0 ? pixels : 0), 0x80);
    return p;
}

TEST(CursorImage, PayloadRules) {
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        int result;
    };
    // Result -2 is a rejected image with a log line; -1 is ignored silently. The hot spot may
    // equal the width or height, but not exceed it.
    const std::vector<Case> cases = {
        {"512 x 512 is taken", payload(512, 512, 0, 0, 2), 0},
        {"hot spot on the far edge", payload(32, 32, 32, 32, 1), 0},
        {"513 wide", payload(513, 4, 0, 0, 1), -2},
        {"no height", payload(4, 0, 0, 0, 1), -2},
        {"scale 5", payload(32, 32, 0, 0, 5), -2},
        {"scale 0", payload(32, 32, 0, 0, 0), -2},
        {"hot spot x 33 of 32", payload(32, 32, 33, 0, 1), -2},
        {"hot spot y 33 of 32", payload(32, 32, 0, 33, 1), -2},
        {"one byte short", payload(32, 32, 0, 0, 1, -1), -2},
        {"one byte long", payload(32, 32, 0, 0, 1, 1), -2},
        {"version 2: silent", payload(4, 4, 0, 0, 1, 0, 2), -1},
        {"nine bytes: silent", std::vector<uint8_t>(9, 1), -1},
    };
    for (const Case &c : cases) {
        testing::internal::CaptureStderr();
        mw_cursor_image img;
        EXPECT_EQ(mw_cursor_image_parse(c.bytes.data(), c.bytes.size(), &img), c.result) << c.what;
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(log, c.result == -2 ? "[tile] rejected cursor image\n" : "") << c.what;
        if (c.result == 0) {
            // The pixels are not copied: they start right behind the header in the caller's
            // buffer.
            EXPECT_EQ(img.pixels, c.bytes.data() + 10);
        }
    }
}

TEST(CursorImage, StraightAlpha) {
    // B, G, R, A premultiplied; back to straight colour.
    std::vector<uint8_t> p = payload(4, 1, 0, 0, 1);
    const uint8_t px[16] = {64, 32, 0, 128, 0, 0, 0, 0, 255, 255, 255, 255, 10, 20, 30, 10};
    std::copy(px, px + 16, p.begin() + 10);
    mw_cursor_image img;
    ASSERT_EQ(mw_cursor_image_parse(p.data(), p.size(), &img), 0);
    uint8_t out[16];
    mw_cursor_image_straight(&img, out);
    // Each colour becomes colour * 255 / alpha, rounded: 64 at alpha 128 is 127.5, so 128. Alpha 0
    // gives zeros without a division, and 20 at alpha 10 would be 510, so it is held at 255.
    const uint8_t want[16] = {128, 64, 0, 128, 0, 0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 10};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(out[i], want[i]) << i;
}

TEST(CursorImage, HardwareSize) {
    struct Case {
        int w, h, hx, hy, scale;
        double ppp, cursor_scale;
        mw_cursor_hw_size want;
    };
    // The sizes follow size * ppp * cursor_scale / scale: 64 * 1.0 * 1.5 / 2 is 48. In the fourth
    // case 3 / 4 rounds to 1 pixel, which leaves 0 as the only hot spot inside.
    const Case cases[] = {
        {64, 64, 8, 10, 2, 1.0, 1.0, {32, 32, 4, 5}},    // a Retina cursor on a 1x screen
        {64, 64, 8, 10, 2, 2.0, 1.0, {64, 64, 8, 10}},   // the same on a 2x screen
        {64, 64, 8, 10, 2, 1.0, 1.5, {48, 48, 6, 8}},    // and enlarged (7.5 rounds up)
        {3, 3, 3, 3, 4, 1.0, 1.0, {1, 1, 0, 0}},         // never below a pixel, hot spot inside
        {32, 32, 32, 32, 1, 1.0, 1.0, {32, 32, 31, 31}}, // hot spot on the edge moves in
    };
    for (const Case &c : cases) {
        mw_cursor_image img;
        img.width = c.w;
        img.height = c.h;
        img.hot_x = c.hx;
        img.hot_y = c.hy;
        img.scale = c.scale;
        mw_cursor_hw_size s = mw_cursor_hw_size_of(&img, c.ppp, c.cursor_scale);
        EXPECT_EQ(s.width, c.want.width);
        EXPECT_EQ(s.height, c.want.height);
        EXPECT_EQ(s.hot_x, c.want.hot_x);
        EXPECT_EQ(s.hot_y, c.want.hot_y);
    }
}

} // namespace
