// Scaling ARGB32 words (Cairo's native-endian premultiplied layout, rows of 4 × width bytes) with
// Cairo's best filter, spread over worker threads without changing a single pixel.
//
// Cairo fits its fixed-point sampling transform to the centre of the area each draw covers, so
// plain stripes, each drawn on its own, sample at slightly different places than one whole draw.
// A band here is therefore a pair of stripes mirrored about the middle row (the innermost band one
// central stripe), so every band's area is centred where the whole target is: each band gets the
// very transform of one whole draw and writes only its own rows.
#pragma once

#include <cstdint>

namespace mw::imageio {

// How to split a target of this size on this machine: one thread per hardware thread (at most 8),
// none with less than about 64K pixels, each with a few bands to take in turn.
struct ScalePlan {
    int bands = 1, threads = 1;
};
ScalePlan scalePlan(std::int64_t width, std::int64_t height);

// Draws the width × height source scaled to fill the tw × th target (edges padded, the target's
// pixels replaced) in `bands` bands, taken in turn by up to `threads` threads (at most 8; this
// thread is one of them, and does everything when no other can be started). One band is one
// plain draw. The source is only read. False when a size is outside Cairo's limits or Cairo
// fails.
bool drawScaled(const std::uint8_t *source, int width, int height, std::uint8_t *target, int tw,
                int th, int bands, int threads);

} // namespace mw::imageio
