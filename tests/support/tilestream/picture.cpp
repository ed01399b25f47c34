/*
 * Builds screen images for tests and cuts tiles out of them. A generator fills a Picture's words;
 * the tile functions then return one Rect of it in a wire format, going through channels8 or
 * channels10 so that a picture of either depth can feed either kind of tile. The stamp functions
 * turn a number into 64 black or white cells, which moving_desktop paints last, over the copied
 * base and its window. Tile rectangles must lie inside the picture, since Picture::at does not
 * check its arguments.
 */
#include "tests/support/tilestream/picture.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace tilestream {

Picture::Picture(uint32_t w, uint32_t h, uint32_t depth_bits)
    : width(w), height(h), depth(depth_bits), words(size_t(w) * h, 0) {}

uint32_t bgra_word(uint8_t r, uint8_t g, uint8_t b, uint8_t fourth) {
    return uint32_t(b) | (uint32_t(g) << 8) | (uint32_t(r) << 16) | (uint32_t(fourth) << 24);
}

// Masks the channels to 10 bits, so a caller may pass a wider number and have its upper bits
// dropped, as noise_picture does; the word's top two bits stay 0.
uint32_t deep_word(uint32_t r, uint32_t g, uint32_t b) {
    return (b & 1023) | ((g & 1023) << 10) | ((r & 1023) << 20);
}

namespace {

// Clips at the right and bottom edges, so a rectangle may hang over them; one that starts outside
// the picture writes nothing.
void fill(Picture &p, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, uint32_t word) {
    for (uint32_t y = y0; y < std::min(p.height, y0 + h); ++y)
        for (uint32_t x = x0; x < std::min(p.width, x0 + w); ++x)
            p.at(x, y) = word;
}

// The colour channels of a word as 10-bit codes, whatever the picture's depth.
void channels10(const Picture &p, uint32_t word, uint32_t *r, uint32_t *g, uint32_t *b) {
    if (p.depth == 10) {
        *b = word & 1023;
        *g = (word >> 10) & 1023;
        *r = (word >> 20) & 1023;
        return;
    }
    // Rounds to the nearest 10-bit code, with 0 and 255 landing on 0 and 1023: 128 becomes (130944
    // + 127) / 255 = 514.
    auto widen = [](uint32_t c) { return (c * 1023 + 127) / 255; };
    *b = widen(word & 255);
    *g = widen((word >> 8) & 255);
    *r = widen((word >> 16) & 255);
}

void channels8(const Picture &p, uint32_t word, uint32_t *r, uint32_t *g, uint32_t *b) {
    if (p.depth == 8) {
        *b = word & 255;
        *g = (word >> 8) & 255;
        *r = (word >> 16) & 255;
        return;
    }
    // The inverse scaling, rounded likewise: 514 becomes (131070 + 511) / 1023 = 128, so an 8-bit
    // code that was widened comes back unchanged.
    auto narrow = [](uint32_t c) { return (c * 255 + 511) / 1023; };
    *b = narrow(word & 1023);
    *g = narrow((word >> 10) & 1023);
    *r = narrow((word >> 20) & 1023);
}

uint8_t clamp8(double v) {
    return uint8_t(std::clamp(std::lround(v), 0L, 255L));
}

} // namespace

Picture desktop_picture(uint32_t width, uint32_t height, uint32_t seed) {
    Picture p(width, height, 8);
    std::mt19937 rng(seed);
    // Background: a soft vertical gradient.
    for (uint32_t y = 0; y < height; ++y) {
        // Runs from 40 at the top to at most 99, so shade + 60 still fits a byte; at row 120 of
        // 240 it is 70.
        const uint8_t shade = uint8_t(40 + (y * 60) / std::max(1u, height));
        fill(p, 0, y, width, 1, bgra_word(shade / 2, shade, uint8_t(shade + 60)));
    }
    // Windows: white panes with a grey title bar and rows of dark marks like text.
    std::uniform_int_distribution<uint32_t> pick(0, 1u << 30);
    const uint32_t windows = 3 + pick(rng) % 4;
    for (uint32_t i = 0; i < windows; ++i) {
        const uint32_t w = width / 4 + pick(rng) % std::max(1u, width / 3);
        const uint32_t h = height / 4 + pick(rng) % std::max(1u, height / 3);
        const uint32_t x0 = pick(rng) % std::max(1u, width - std::min(w, width - 1));
        const uint32_t y0 = pick(rng) % std::max(1u, height - std::min(h, height - 1));
        fill(p, x0, y0, w, h, bgra_word(250, 250, 250));
        fill(p, x0, y0, w, std::min(h, 28u), bgra_word(214, 214, 218));
        for (uint32_t ty = y0 + 40; ty + 12 < y0 + h; ty += 18) {
            uint32_t tx = x0 + 12;
            while (tx + 8 < x0 + w - 12) {
                const uint32_t word_len = 3 + pick(rng) % 9;
                for (uint32_t k = 0; k < word_len && tx + 8 < x0 + w - 12; ++k, tx += 8) {
                    const uint32_t glyph = pick(rng);
                    // The 60 dots of a mark share 30 random bits, so the lower five rows repeat
                    // the upper five. The bounds are tested here because at, unlike fill, does not
                    // clip.
                    for (uint32_t gy = 0; gy < 10; ++gy)
                        for (uint32_t gx = 0; gx < 6; ++gx)
                            if ((glyph >> ((gy * 6 + gx) % 30)) & 1 && tx + gx < width &&
                                ty + gy < height)
                                p.at(tx + gx, ty + gy) = bgra_word(30, 30, 34);
                }
                tx += 8;
            }
        }
    }
    // One photo-like region with fine detail.
    const uint32_t pw = width / 5, ph = height / 5;
    const uint32_t px0 = width / 2, py0 = height / 2;
    std::uniform_int_distribution<int> jitter(-12, 12);
    for (uint32_t y = py0; y < std::min(height, py0 + ph); ++y)
        for (uint32_t x = px0; x < std::min(width, px0 + pw); ++x) {
            const double t = double(x - px0) / std::max(1u, pw),
                         u = double(y - py0) / std::max(1u, ph);
            p.at(x, y) = bgra_word(clamp8(200 * t + jitter(rng)), clamp8(150 * u + jitter(rng)),
                                   clamp8(90 + 60 * t * u + jitter(rng)));
        }
    return p;
}

Picture noise_picture(uint32_t width, uint32_t height, uint32_t seed, uint32_t depth_bits) {
    Picture p(width, height, depth_bits);
    std::mt19937 rng(seed);
    for (uint32_t &w : p.words) {
        const uint32_t v = rng();
        w = depth_bits == 10 ? deep_word(v >> 20, v >> 10, v) : (v | 0xff000000u);
    }
    return p;
}

std::vector<uint8_t> tile_bgra(const Picture &p, const Rect &r) {
    std::vector<uint8_t> out(size_t(r.w) * r.h * 4);
    uint8_t *o = out.data();
    for (uint32_t y = r.y; y < r.y + r.h; ++y)
        for (uint32_t x = r.x; x < r.x + r.w; ++x, o += 4) {
            uint32_t cr, cg, cb;
            channels8(p, p.at(x, y), &cr, &cg, &cb);
            o[0] = uint8_t(cb);
            o[1] = uint8_t(cg);
            o[2] = uint8_t(cr);
            o[3] = p.depth == 8 ? uint8_t(p.at(x, y) >> 24) : 0xff;
        }
    return out;
}

std::vector<uint32_t> tile_deep_words(const Picture &p, const Rect &r) {
    std::vector<uint32_t> out;
    out.reserve(size_t(r.w) * r.h);
    for (uint32_t y = r.y; y < r.y + r.h; ++y)
        for (uint32_t x = r.x; x < r.x + r.w; ++x) {
            uint32_t cr, cg, cb;
            channels10(p, p.at(x, y), &cr, &cg, &cb);
            out.push_back(deep_word(cr, cg, cb));
        }
    return out;
}

// Writes the luma plane first and then one Cb, Cr pair per 2 x 2 block, in rows as long as the
// luma's, so width and height must be even. A 4 x 2 tile takes 8 + 4 = 12 bytes.
std::vector<uint8_t> tile_nv12(const Picture &p, const Rect &r) {
    // BT.709, video range: Y 16-235, Cb and Cr 16-240; chroma averaged over each 2 x 2 block.
    auto ycbcr = [&](uint32_t x, uint32_t y, double *Y, double *Cb, double *Cr) {
        uint32_t cr, cg, cb;
        channels8(p, p.at(x, y), &cr, &cg, &cb);
        const double R = cr / 255.0, G = cg / 255.0, B = cb / 255.0;
        // Pure red has luma 0.2126, which gives Y 62.56, Cb 102.3 and Cr 240 before rounding.
        const double luma = 0.2126 * R + 0.7152 * G + 0.0722 * B;
        *Y = 16 + 219 * luma;
        *Cb = 128 + 224 * (B - luma) / 1.8556;
        *Cr = 128 + 224 * (R - luma) / 1.5748;
    };
    std::vector<uint8_t> out(size_t(r.w) * r.h * 3 / 2);
    for (uint32_t y = 0; y < r.h; ++y)
        for (uint32_t x = 0; x < r.w; ++x) {
            double Y, Cb, Cr;
            ycbcr(r.x + x, r.y + y, &Y, &Cb, &Cr);
            out[size_t(y) * r.w + x] = clamp8(Y);
        }
    uint8_t *chroma = out.data() + size_t(r.w) * r.h;
    for (uint32_t qy = 0; qy < r.h / 2; ++qy)
        for (uint32_t qx = 0; qx < r.w / 2; ++qx) {
            double sum_cb = 0, sum_cr = 0;
            for (uint32_t j = 0; j < 2; ++j)
                for (uint32_t i = 0; i < 2; ++i) {
                    double Y, Cb, Cr;
                    ycbcr(r.x + 2 * qx + i, r.y + 2 * qy + j, &Y, &Cb, &Cr);
                    sum_cb += Cb;
                    sum_cr += Cr;
                }
            chroma[size_t(qy) * r.w + 2 * qx] = clamp8(sum_cb / 4);
            chroma[size_t(qy) * r.w + 2 * qx + 1] = clamp8(sum_cr / 4);
        }
    return out;
}

std::vector<uint8_t> words_le(const std::vector<uint32_t> &words) {
    std::vector<uint8_t> out(words.size() * 4);
    for (size_t i = 0; i < words.size(); ++i)
        for (int k = 0; k < 4; ++k)
            out[4 * i + k] = uint8_t(words[i] >> (8 * k));
    return out;
}

void stamp_cells(uint64_t value, int cells[64]) {
    // Bits above the low 44 are dropped before the check word is made, so both parts describe the
    // same number.
    value &= (uint64_t(1) << 44) - 1;
    // XOR of the value's two 16-bit pieces and its top 12 bits with a constant: value 1 gives
    // 0xA5A4, and value 0 still gives a check word that is not 0.
    const uint32_t check = 0xA5A5u ^ uint32_t(value & 0xffff) ^ uint32_t((value >> 16) & 0xffff) ^
                           uint32_t((value >> 32) & 0xfff);
    const int start[4] = {1, 0, 1, 0};
    for (int i = 0; i < 4; ++i) cells[i] = start[i];
    for (int i = 0; i < 44; ++i) cells[4 + i] = int((value >> (43 - i)) & 1);
    for (int i = 0; i < 16; ++i) cells[48 + i] = int((check >> (15 - i)) & 1);
}

// Width 1280 gives cell 10 and box 2, so 10 + 4 + 2 = 16 rows; width 320 gives 2 + 2 + 2 = 6.
uint32_t stamp_rows(uint32_t width) {
    const uint32_t cell = std::max(1u, uint32_t(std::floor(width / 128.0)));
    const uint32_t box = std::max(1u, width / 512);
    return cell + 2 * box + 2;
}

// Writes words in the 8-bit layout whatever p.depth says, so the picture should have depth 8.
void paint_stamp_bgra(Picture &p, uint64_t value, bool bottom) {
    int cells[64];
    stamp_cells(value, cells);
    const double s = p.width / 128.0;
    const uint32_t rows = std::min(p.height, stamp_rows(p.width));
    auto row = [&](uint32_t y0) {
        for (int i = 0; i < 64; ++i) {
            // Both edges come from the same formula, so neighbouring cells meet without gaps
            // though their widths differ: at width 320 s is 2.5, and cells 0 and 1 cover columns
            // 0-1 and 2-4.
            const uint32_t x0 = uint32_t(std::floor(i * s)), x1 = uint32_t(std::floor((i + 1) * s));
            fill(p, x0, y0, x1 - x0, rows, cells[i] ? bgra_word(255, 255, 255) : bgra_word(0, 0, 0));
        }
    };
    row(0);
    if (bottom) row(p.height - rows);
}

// The base must be another picture than out, or the window of the last call would stay in the
// image.
void moving_desktop(Picture &out, const Picture &base, uint64_t stamp_ms) {
    out.width = base.width;
    out.height = base.height;
    out.depth = base.depth;
    out.words = base.words;
    const uint32_t w = out.width, h = out.height;
    const uint32_t ww = std::max(1u, w / 4), wh = std::max(1u, h / 4);
    // The number of start columns that keep the window inside: at width 320 it is 240, so 1000 ms
    // gives 250 % 240 = column 10.
    const uint32_t span = w > ww ? w - ww : 1;
    // About 240 points a second across the screen, then from the left again.
    const uint32_t x0 = uint32_t((stamp_ms / 4) % span), y0 = h / 3;
    for (uint32_t y = y0; y < std::min(h, y0 + wh); y++)
        for (uint32_t x = x0; x < std::min(w, x0 + ww); x++) {
            const bool title = y < y0 + 20;
            const bool text = !title && ((y - y0) % 14 < 8) && ((x - x0) % 9 < 6) && x > x0 + 10;
            out.at(x, y) = title  ? bgra_word(200, 200, 210)
                           : text ? bgra_word(40, 40, 50)
                                  : bgra_word(250, 250, 245);
        }
    paint_stamp_bgra(out, stamp_ms, true);
}

// At time 0 the cursor stands at 0.75 of the width and height; a quarter turn later, at 2000 ms, a
// 320 x 240 picture has it at (160, 199). The remainder is taken in integers, so large times lose
// no precision.
void cursor_path(uint32_t width, uint32_t height, uint64_t stamp_ms, int *x, int *y) {
    // One turn every 8 s: at most about 40 pixels a second on a 320 x 240 picture.
    const double a = 2 * M_PI * double(stamp_ms % kCursorTurnMs) / double(kCursorTurnMs);
    *x = int(std::lround(width * (0.5 + 0.25 * std::cos(a))));
    *y = int(std::lround(height * (0.75 + 0.08 * std::sin(a))));
}

std::vector<uint8_t> cursor_image_payload() {
    constexpr int kSide = 16;
    std::vector<uint8_t> out = {1, 0, kSide, 0, kSide, 0, 0, 0, 0, 1};
    // Ten header bytes are followed by 1024 pixel bytes, 1034 in total; the zero fill leaves what
    // the arrow does not cover transparent.
    out.resize(10 + kSide * kSide * 4, 0);
    for (int y = 0; y < kSide; y++)
        for (int x = 0; x <= y && x < kSide; x++) {
            // The arrow's body is the triangle below the diagonal; its outer rows are white.
            const bool edge = x == 0 || x == y || y == kSide - 1;
            uint8_t *p = &out[10 + size_t(y * kSide + x) * 4];
            p[0] = p[1] = p[2] = edge ? 255 : 0;
            p[3] = 255;
        }
    return out;
}

} // namespace tilestream
