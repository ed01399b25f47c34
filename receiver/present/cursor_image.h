// The Mac's cursor image (packet 0x25): the payload's rules, its pixels turned from
// premultiplied to straight alpha for a system cursor, and the size the hardware cursor gets.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int MW_CURSOR_IMAGE_MAX = 512;
constexpr size_t MW_CURSOR_IMAGE_HEAD = 10;

struct mw_cursor_image {
    int width = 0, height = 0;       // pixels, 1..512
    int hot_x = 0, hot_y = 0;        // pixels from the top left, at most the size
    int scale = 1;                   // pixels per point, 1..4
    const uint8_t *pixels = nullptr; // width × height × 4 bytes B, G, R, A, premultiplied
};

// Checks the payload and points out at its pixels (no copy). 0; -1 for nothing to read (9
// bytes or less, or a version other than 1), silently; -2 for a payload that breaks a rule,
// after logging "[tile] rejected cursor image".
int mw_cursor_image_parse(const uint8_t *payload, size_t len, mw_cursor_image *out);

// The pixels with straight alpha, same byte order (B, G, R, A), into out (width × height × 4).
void mw_cursor_image_straight(const mw_cursor_image *img, uint8_t *out);

// The hardware cursor's size on this screen: (width / scale) points × pixels per point × the
// cursor scale, in floating point, at least 1 pixel each way; the hot spot scales with it and
// stays inside.
struct mw_cursor_hw_size {
    int width, height, hot_x, hot_y;
};
mw_cursor_hw_size mw_cursor_hw_size_of(const mw_cursor_image *img, double pixels_per_point,
                                       double cursor_scale);
