// Decoder of bare LZ4 blocks (no frame, no checksum, no size prefix) for the tile stream's
// residual and patch entries. Never reads past the input nor writes past the capacity.
#pragma once

#include <cstddef>
#include <cstdint>

// 0 with *decoded set, or -1 for a block that is malformed or does not fit the capacity.
int mw_tile_lz4_decode(const uint8_t *input, size_t input_length, uint8_t *output, size_t capacity,
                       size_t *decoded);
