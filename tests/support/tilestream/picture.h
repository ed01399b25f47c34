// Test pictures for the tile stream: a sender-side screen image held as pixel words, the
// generators that make typical screens, and the cuts of one tile in each wire pixel format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tilestream {

struct Rect {
    uint32_t x = 0, y = 0, w = 0, h = 0;
};

// A screen image as the sender holds it. depth 8: words are blue | green << 8 | red << 16 |
// 0xff << 24; depth 10: blue | green << 10 | red << 20.
struct Picture {
    uint32_t width = 0, height = 0;
    uint32_t depth = 8;
    std::vector<uint32_t> words;

    Picture() = default;
    Picture(uint32_t w, uint32_t h, uint32_t depth_bits = 8);
    uint32_t &at(uint32_t x, uint32_t y) { return words[size_t(y) * width + x]; }
    uint32_t at(uint32_t x, uint32_t y) const { return words[size_t(y) * width + x]; }
};

uint32_t bgra_word(uint8_t r, uint8_t g, uint8_t b, uint8_t fourth = 0xff);
uint32_t deep_word(uint32_t r, uint32_t g, uint32_t b);

// A typical desktop: a smooth background, flat windows with title bars, rows of text-like
// marks and one photo-like region. Compresses the way real screens do. Always 8-bit.
Picture desktop_picture(uint32_t width, uint32_t height, uint32_t seed);
// Every channel random: the worst case for compression.
Picture noise_picture(uint32_t width, uint32_t height, uint32_t seed, uint32_t depth_bits = 8);

// The picture time stamp's 64 cells (start pattern, the 44-bit value, the check word), each 0
// (black) or 1 (white).
void stamp_cells(uint64_t value, int cells[64]);
// Rows of each stamp bar in a picture `width` wide: enough to cover the reader's box around
// the cell centres.
uint32_t stamp_rows(uint32_t width);
// Paints the stamp as white and black cells over the left half of the top rows, and of the
// bottom rows when bottom is set.
void paint_stamp_bgra(Picture &p, uint64_t value, bool bottom);
// The test sender's moving desktop at a time: `base` (a desktop_picture) with one window whose
// place follows the time, and the time stamp at the top and bottom. A picture depends on
// (base, stamp_ms) alone, so a reader of the stamp can draw the same picture again.
void moving_desktop(Picture &out, const Picture &base, uint64_t stamp_ms);
// Where the test sender's cursor stands at a time, in the picture's pixels: a slow ellipse in
// the picture's lower half, clear of the stamp bars and the moving window's rows, one turn
// every kCursorTurnMs.
constexpr uint64_t kCursorTurnMs = 8000;
void cursor_path(uint32_t width, uint32_t height, uint64_t stamp_ms, int *x, int *y);
// The test sender's cursor image (the 0x25 payload): a 16 x 16 arrow, black with a white edge,
// premultiplied B, G, R, A, its hot spot at the tip (0, 0), one pixel a point.
std::vector<uint8_t> cursor_image_payload();

// One tile of a picture as the bytes of a wire pixel format, rows top to bottom.
std::vector<uint8_t> tile_bgra(const Picture &p, const Rect &r);        // format 1
std::vector<uint32_t> tile_deep_words(const Picture &p, const Rect &r); // formats 3, 4
std::vector<uint8_t> tile_nv12(const Picture &p, const Rect &r);        // format 2
std::vector<uint8_t> words_le(const std::vector<uint32_t> &words);

} // namespace tilestream
