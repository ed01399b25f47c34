/*
 * Compresses one buffer into a raw LZ4 block, turning each failure into a size of 0.
 */
#include "platform/compression/compression.h"

#include <climits>
#include <lz4.h>

size_t mw_compress_lz4_block(const void *bytes, size_t length, void *out, size_t capacity) {
    // LZ4 takes int sizes, so both are bounded before the casts below.
    if (!bytes || !out || length > size_t(LZ4_MAX_INPUT_SIZE) || capacity > size_t(INT_MAX))
        return 0;
    const int n = LZ4_compress_default(static_cast<const char *>(bytes), static_cast<char *>(out),
                                       int(length), int(capacity));
    return n > 0 ? size_t(n) : 0;
}
