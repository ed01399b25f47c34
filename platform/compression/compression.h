// Compression: one raw LZ4 block (no frame, no header), as the tile stream carries its tiles.
#pragma once

#include <cstddef>

// Compresses `length` bytes into `out` (room for `capacity`): the block's size, or 0 when it
// does not fit or the input is too large.
size_t mw_compress_lz4_block(const void *bytes, size_t length, void *out, size_t capacity);
