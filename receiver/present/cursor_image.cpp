/*
 * Reads a cursor image message, converts its colours and works out the size to draw it at. The
 * parser checks the header fields before it fills the struct, and the other two functions do no
 * checks of their own, so they need a struct from a parse that returned 0. The struct points into
 * the payload, which must outlive it.
 */
#include "receiver/present/cursor_image.h"

#include <cmath>
#include <cstdio>

namespace {

int be16(const uint8_t *p) {
    return (p[0] << 8) | p[1];
}

int rejected() {
    fprintf(stderr, "[tile] rejected cursor image\n");
    return -2;
}

// A size in pixels from a real number: rounded, at least 1.
int at_least_one(double v) {
    if (!std::isfinite(v) || v < 1.0) return 1;
    return v > 65536.0 ? 65536 : static_cast<int>(std::lround(v));
}

} // namespace

int mw_cursor_image_parse(const uint8_t *payload, size_t len, mw_cursor_image *out) {
    if (!payload || len <= 9 || payload[0] != 1) return -1;
    int width = be16(payload + 1), height = be16(payload + 3);
    int hot_x = be16(payload + 5), hot_y = be16(payload + 7);
    int scale = payload[9];
    if (width < 1 || width > MW_CURSOR_IMAGE_MAX || height < 1 || height > MW_CURSOR_IMAGE_MAX)
        return rejected();
    if (scale < 1 || scale > 4 || hot_x > width || hot_y > height) return rejected();
    // Both sides are at most 512 by now, so the product cannot overflow. On a refusal out is left
    // untouched.
    if (len != MW_CURSOR_IMAGE_HEAD + static_cast<size_t>(width) * height * 4) return rejected();
    out->width = width;
    out->height = height;
    out->hot_x = hot_x;
    out->hot_y = hot_y;
    out->scale = scale;
    out->pixels = payload + MW_CURSOR_IMAGE_HEAD;
    return 0;
}

void mw_cursor_image_straight(const mw_cursor_image *img, uint8_t *out) {
    size_t n = static_cast<size_t>(img->width) * img->height;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t *p = img->pixels + i * 4;
        uint8_t *q = out + i * 4;
        unsigned a = p[3];
        for (int c = 0; c < 3; ++c) {
            // Adding a / 2 rounds to nearest: value 64 at alpha 128 gives (16320 + 64) / 128 =
            // 128. A colour above its alpha would pass 255 and is capped; alpha 0 gives black
            // instead of dividing by zero.
            unsigned v = a ? (p[c] * 255u + a / 2) / a : 0;
            q[c] = static_cast<uint8_t>(v > 255 ? 255 : v);
        }
        q[3] = static_cast<uint8_t>(a);
    }
}

mw_cursor_hw_size mw_cursor_hw_size_of(const mw_cursor_image *img, double pixels_per_point,
                                       double cursor_scale) {
    double f = pixels_per_point * cursor_scale / img->scale;
    if (!std::isfinite(f) || f <= 0) f = 1.0 / img->scale;
    mw_cursor_hw_size s{};
    s.width = at_least_one(img->width * f);
    s.height = at_least_one(img->height * f);
    s.hot_x = static_cast<int>(std::lround(img->hot_x * f));
    s.hot_y = static_cast<int>(std::lround(img->hot_y * f));
    // The parser lets the hot spot equal the size, so 64 of 64 at factor 1.5 gives 96 of 96 and
    // becomes 95.
    if (s.hot_x >= s.width) s.hot_x = s.width - 1;
    if (s.hot_y >= s.height) s.hot_y = s.height - 1;
    if (s.hot_x < 0) s.hot_x = 0;
    if (s.hot_y < 0) s.hot_y = 0;
    return s;
}
