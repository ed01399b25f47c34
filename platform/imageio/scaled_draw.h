// Scaling ARGB32 words (Cairo's native-endian premultiplied layout, rows of 4 × width bytes) with
// Cairo's best filter, spread over worker threads without changing a single pixel.
//
// Cairo fits its fixed-point sampling transform to the centre of the area each draw covers, so
// plain stripes, each drawn on its own, sample at slightly different places than one whole draw.
// A band here is therefore a pair of stripes mirrored about the middle row (the innermost band
// one central stripe): every band covers an area with the whole target's centre, gets the very
// transform of one whole draw, and writes only its own rows.
#pragma once

#include <cstdint>

namespace mw::imageio {

// How many bands suit a target of this size on this machine: one per hardware thread (at most
// 8), none smaller than about 64K pixels.
int scaleBands(std::int64_t width, std::int64_t height);

// Draws the width × height source scaled to fill the tw × th target (edges padded, the target's
// pixels replaced), in `bands` bands drawn at once, each but the first on a thread of its own
// (on this thread when one cannot be started). One band is one plain draw. The source is only
// read. False when a size is outside Cairo's limits or Cairo fails.
bool drawScaled(const std::uint8_t *source, int width, int height, std::uint8_t *target, int tw,
                int th, int bands);

} // namespace mw::imageio
