// Reference model of the receiver's picture: plain CPU arithmetic, written for clarity, that
// says what the frame must hold after each tile packet. It reads the meaning the packet
// builder kept beside each entry and never the parser's output.
//
// Order within one packet, as the receiver encodes it: the screen entry (save the picture as
// it stood, then restore a kept one), residual references taken from the exact picture, scroll
// copies (all sources read before any destination is written; the last copy of a tile wins),
// residual and pixel tiles in entry order (a later tile of the same cell wins), then patches.
#pragma once

#include "tests/support/tilestream/packet_builder.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tilestream {

struct Rgb {
    double r = 0, g = 0, b = 0;
};

// The output colour applied on the way into the frame: warmth gains (linear light) and the
// pink-edge gain at frame pixel (X, Y). The defaults change nothing.
struct OutputColour {
    Rgb warmth{1, 1, 1};
    std::function<Rgb(uint32_t x, uint32_t y)> gain;
};

// Colour conversions of the tile formats, each to sRGB-coded values 0-1.
Rgb decode_bgra_word(uint32_t word);
Rgb decode_deep_word(uint32_t word);
Rgb decode_pq_word(uint32_t word);
Rgb yuv_to_rgb(double y, double cb, double cr); // BT.709 video range, bytes as doubles
double warm_channel(double e, double gain);     // linear-light tint of an sRGB-coded value

// Residual reconstruction: channels added modulo their size.
uint32_t residual_apply(uint32_t reference, uint32_t difference, uint32_t base);

class PictureModel {
  public:
    // Applies one packet (one band). A new frame size starts a black picture.
    void apply(const Packet &packet);

    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    // The uncorrected colour at a pixel.
    Rgb colour(uint32_t x, uint32_t y) const { return at(x, y).colour; }
    // The exact word and its format (1, 3 or 4), or format 0 where no exact word is held.
    uint32_t exact_word(uint32_t x, uint32_t y) const { return at(x, y).word; }
    uint32_t exact_format(uint32_t x, uint32_t y) const { return at(x, y).format; }
    // The frame's codes (red, green, blue) for a frame of `max_code` 255 or 1023.
    std::array<uint32_t, 3> frame_codes(uint32_t x, uint32_t y, uint32_t max_code,
                                        const OutputColour &out = {}) const;
    bool slot_kept(uint32_t slot) const { return slot < 3 && slots_[slot].has_value(); }

  private:
    struct Pixel {
        Rgb colour;
        uint32_t word = 0;
        uint32_t format = 0; // 0: no exact word (never written, or NV12)
    };
    using Plane = std::vector<Pixel>;

    Pixel &at(uint32_t x, uint32_t y) { return pixels_[size_t(y) * width_ + x]; }
    const Pixel &at(uint32_t x, uint32_t y) const { return pixels_[size_t(y) * width_ + x]; }
    void write_tile(const Geometry &g, const Entry &e, const Plane &before);
    void write_nv12(const Rect &r, const std::vector<uint8_t> &planes);

    uint32_t width_ = 0, height_ = 0;
    Plane pixels_;
    std::array<std::optional<Plane>, 3> slots_;
};

} // namespace tilestream
