/*
 * Works out what the receiver's picture must hold, one packet at a time. PictureModel::apply walks
 * the packet's entries in several passes and writes pixels that carry a decoded colour and, where
 * one is known, the exact word it came from. Residuals add to words and scroll copies move whole
 * pixels, while frame_codes reads colours alone and turns them into the integer codes of an output
 * frame. The free functions hold the colour arithmetic behind these steps.
 */
#include "tests/support/tilestream/picture_model.h"

#include <algorithm>
#include <cmath>

namespace tilestream {

namespace {

double srgb_encode(double l) {
    return l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
}
double srgb_decode(double e) {
    return e <= 0.04045 ? e / 12.92 : std::pow((e + 0.055) / 1.055, 2.4);
}

// Turns a PQ code into linear light and then into an sRGB value. The max keeps a negative number
// from reaching the fractional power, which would give NaN, and den stays above 0.16 because p is
// at most 1. Code 1023 gives num / den = 1, so l is 100 before the clamp.
double pq_to_srgb(uint32_t code) {
    const double e = code / 1023.0;
    const double p = std::pow(e, 1 / 78.84375);
    const double num = std::max(p - 0.8359375, 0.0);
    const double den = 18.8515625 - 18.6875 * p;
    double l = std::pow(num / den, 1 / 0.1593017578125) * 100; // 1.0 = SDR white, 100 nits
    l = std::clamp(l, 0.0, 1.0);
    return srgb_encode(l);
}

uint32_t le32(const uint8_t *p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

Rgb decode_word(uint32_t word, uint32_t format) {
    if (format == 1) return decode_bgra_word(word);
    if (format == 4) return decode_pq_word(word);
    return decode_deep_word(word);
}

double mix(double a, double b, double t) {
    return a + (b - a) * t;
}

} // namespace

Rgb decode_bgra_word(uint32_t word) {
    return Rgb{((word >> 16) & 255) / 255.0, ((word >> 8) & 255) / 255.0, (word & 255) / 255.0};
}

Rgb decode_deep_word(uint32_t word) {
    return Rgb{((word >> 20) & 1023) / 1023.0, ((word >> 10) & 1023) / 1023.0,
               (word & 1023) / 1023.0};
}

Rgb decode_pq_word(uint32_t word) {
    return Rgb{pq_to_srgb((word >> 20) & 1023), pq_to_srgb((word >> 10) & 1023),
               pq_to_srgb(word & 1023)};
}

// Undoes the video range and the BT.709 matrix. The bytes 63, 102, 240 of a rounded pure red give
// r about 255.5 and b about -0.2, which is why the results are clamped.
Rgb yuv_to_rgb(double y, double cb, double cr) {
    cb -= 128;
    cr -= 128;
    const double yp = (y - 16) * 255 / 219;
    const double k = 255.0 / 224;
    const double r = yp + 1.5748 * k * cr;
    const double g = yp - 0.18733 * k * cb - 0.46813 * k * cr;
    const double b = yp + 1.8556 * k * cb;
    return Rgb{std::clamp(r / 255, 0.0, 1.0), std::clamp(g / 255, 0.0, 1.0),
               std::clamp(b / 255, 0.0, 1.0)};
}

double warm_channel(double e, double gain) {
    // Skips the decode and encode for a neutral gain, so the value comes back bit for bit.
    if (gain == 1.0) return e;
    return srgb_encode(srgb_decode(e) * gain);
}

// Shifting before the addition leaves out the lower channels, so no carry crosses into the next
// one, and the mask drops the overflow: with base 1, 250 + 10 gives 4. With another base the top
// two bits come out 0.
uint32_t residual_apply(uint32_t reference, uint32_t difference, uint32_t base) {
    if (base == 1) {
        uint32_t out = difference & 0xff000000u; // the fourth byte is taken over as it is
        for (uint32_t shift : {0u, 8u, 16u})
            out |= (((reference >> shift) + (difference >> shift)) & 255) << shift;
        return out;
    }
    uint32_t out = 0;
    for (uint32_t shift : {0u, 10u, 20u})
        out |= (((reference >> shift) + (difference >> shift)) & 1023) << shift;
    return out;
}

std::array<uint32_t, 3> PictureModel::frame_codes(uint32_t x, uint32_t y, uint32_t max_code,
                                                  const OutputColour &out) const {
    Rgb c = colour(x, y);
    const Rgb &wg = out.warmth;
    if (!(wg.r == 1.0 && wg.g == 1.0 && wg.b == 1.0)) {
        c.r = warm_channel(c.r, wg.r);
        c.g = warm_channel(c.g, wg.g);
        c.b = warm_channel(c.b, wg.b);
    }
    // This gain multiplies the sRGB-coded value, while the warmth above works in linear light, so
    // swapping the two steps would change the result. An empty function means no gain.
    if (out.gain) {
        const Rgb gain = out.gain(x, y);
        c.r *= gain.r;
        c.g *= gain.g;
        c.b *= gain.b;
    }
    // Clamping waits until here, so a value that warmth lifts above 1 can still be brought down by
    // the gain.
    auto code = [&](double v) { return uint32_t(std::lround(std::clamp(v, 0.0, 1.0) * max_code)); };
    return {code(c.r), code(c.g), code(c.b)};
}

void PictureModel::write_nv12(const Rect &r, const std::vector<uint8_t> &planes) {
    const uint8_t *luma = planes.data();
    const uint8_t *chroma = planes.data() + size_t(r.w) * r.h;
    const uint32_t cw = r.w / 2, ch = r.h / 2;
    auto cb_at = [&](uint32_t qx, uint32_t qy) {
        return double(chroma[size_t(qy) * r.w + 2 * qx]);
    };
    auto cr_at = [&](uint32_t qx, uint32_t qy) {
        return double(chroma[size_t(qy) * r.w + 2 * qx + 1]);
    };
    for (uint32_t qy = 0; qy < ch; ++qy)
        for (uint32_t qx = 0; qx < cw; ++qx) {
            // The 3 x 3 chroma neighbourhood, clamped at the tile's edges.
            const uint32_t cols[3] = {qx ? qx - 1 : 0, qx, std::min(qx + 1, cw - 1)};
            const uint32_t rows[3] = {qy ? qy - 1 : 0, qy, std::min(qy + 1, ch - 1)};
            for (uint32_t j = 0; j < 2; ++j)
                for (uint32_t i = 0; i < 2; ++i) {
                    // Chroma sited at the block centre: first along x, then along y.
                    auto horizontal = [&](auto sample, uint32_t row) {
                        // The left pixel lies a quarter block before its chroma sample, so it
                        // takes 0.75 of its own block and 0.25 of the previous one: 100 then 140
                        // gives 130. At the tile's edge the two columns coincide and the sample
                        // passes unchanged.
                        return i == 0 ? mix(sample(cols[0], row), sample(cols[1], row), 0.75)
                                      : mix(sample(cols[1], row), sample(cols[2], row), 0.25);
                    };
                    auto sited = [&](auto sample) {
                        const double top = horizontal(sample, rows[0]);
                        const double mid = horizontal(sample, rows[1]);
                        const double low = horizontal(sample, rows[2]);
                        return j == 0 ? mix(top, mid, 0.75) : mix(mid, low, 0.25);
                    };
                    const uint32_t lx = 2 * qx + i, ly = 2 * qy + j;
                    Pixel &p = at(r.x + lx, r.y + ly);
                    p.colour = yuv_to_rgb(luma[size_t(ly) * r.w + lx], sited(cb_at), sited(cr_at));
                    p.word = 0;
                    p.format = 0;
                }
        }
}

void PictureModel::write_tile(const Geometry &g, const Entry &e, const Plane &before) {
    const Rect r = g.tile_rect(e.column, e.row);
    if (e.format == 2) {
        write_nv12(r, e.body);
        return;
    }
    for (uint32_t ly = 0; ly < r.h; ++ly)
        for (uint32_t lx = 0; lx < r.w; ++lx) {
            const size_t i = size_t(ly) * r.w + lx;
            uint32_t word, format;
            if (e.format == 1) {
                word = le32(e.body.data() + 4 * i);
                format = 1;
            } else if (e.format == 6) {
                // Signed 64-bit sums allow an offset to the left or up: tile x 64 with dx -16
                // starts reading at column 48. The source must lie inside the picture.
                const uint32_t sx = uint32_t(int64_t(r.x) + e.dx + lx);
                const uint32_t sy = uint32_t(int64_t(r.y) + e.dy + ly);
                const uint32_t reference = before[size_t(sy) * width_ + sx].word;
                word = residual_apply(reference, e.words[i], e.base);
                format = e.base;
            } else {
                word = e.words[i];
                format = e.format;
            }
            Pixel &p = at(r.x + lx, r.y + ly);
            p.colour = decode_word(word, format);
            p.word = word;
            p.format = format;
        }
}

void PictureModel::apply(const Packet &packet) {
    const Geometry &g = packet.geometry;
    if (g.width != width_ || g.height != height_) {
        width_ = g.width;
        height_ = g.height;
        pixels_.assign(size_t(width_) * height_, Pixel{});
        // Kept planes go too, since one of the old size would not match the new width and height.
        for (auto &s : slots_)
            s.reset();
    }

    // Screen entry: keep the picture as it stands, then start from a kept one.
    for (const Entry &e : packet.entries) {
        if (e.raw || e.format != 7) continue;
        // Saving comes first, so one entry can put the picture into slot 0 and bring back slot 1.
        // A slot number of 3 or more skips that half, and restoring an empty slot leaves the
        // picture alone.
        if (e.save < 3) slots_[e.save] = pixels_;
        if (e.restore < 3 && slots_[e.restore]) pixels_ = *slots_[e.restore];
    }

    // Residual references and copy sources are the picture before this packet's writes.
    const Plane before = pixels_;
    // Reading from before lets a tile be both source and destination in one packet. The whole
    // Pixel moves, so its exact word can still serve as a later reference.
    for (const Entry &e : packet.entries) {
        if (e.raw || e.format != 5) continue;
        const Rect r = g.tile_rect(e.column, e.row);
        for (uint32_t ly = 0; ly < r.h; ++ly)
            for (uint32_t lx = 0; lx < r.w; ++lx) {
                const uint32_t sx = uint32_t(int64_t(r.x) + e.dx + lx);
                const uint32_t sy = uint32_t(int64_t(r.y) + e.dy + ly);
                at(r.x + lx, r.y + ly) = before[size_t(sy) * width_ + sx];
            }
    }
    for (const Entry &e : packet.entries)
        if (!e.raw && ((e.format >= 1 && e.format <= 4) || e.format == 6)) write_tile(g, e, before);
    for (const Entry &e : packet.entries) {
        if (e.raw || e.format != 8) continue;
        const Rect r = g.tile_rect(e.column, e.row);
        for (size_t k = 0; k < e.indices.size(); ++k) {
            // Indices count along the tile's rows: in a tile 64 wide, index 130 is column 2 of row
            // 2. The word replaces the old one outright.
            Pixel &p = at(r.x + e.indices[k] % r.w, r.y + e.indices[k] / r.w);
            p.colour = decode_word(e.words[k], e.base);
            p.word = e.words[k];
            p.format = e.base;
        }
    }
}

} // namespace tilestream
