#include "receiver/intake/tile_lz4.h"

#include <algorithm>
#include <cstring>

namespace {

// Room a wide copy may write (and read) past the end of what it means to copy.
constexpr size_t kWide = 16;

// Adds the extension bytes of a length whose nibble was 15. Stops as soon as the length
// passes `limit`, so a hostile run of 255s never grows it further.
bool read_length_run(const uint8_t *in, size_t in_len, size_t *ip, size_t *length, size_t limit) {
    for (;;) {
        if (*length > limit) return false;
        if (*ip >= in_len) return false;
        uint8_t b = in[(*ip)++];
        *length += b;
        if (b != 255) return *length <= limit;
    }
}

inline void copy16(uint8_t *to, const uint8_t *from) {
    std::memcpy(to, from, kWide);
}

// Copies `n` bytes in 16-byte steps, writing up to 15 bytes past `to + n`. Each step reads
// bytes that earlier steps have finished, so `from` may trail `to` by 16 or more.
inline void wide_copy(uint8_t *to, const uint8_t *from, size_t n) {
    uint8_t *const end = to + n;
    do {
        copy16(to, from);
        to += kWide;
        from += kWide;
    } while (to < end);
}

// A match whose source overlaps what it writes repeats the last `offset` bytes. The first 16
// bytes go one by one; after them the pattern is complete for a whole step back, at a distance
// that is a multiple of `offset`, so the rest goes in wide steps. Writes up to 15 bytes past
// `to + n` (n >= 4).
inline void wide_repeat(uint8_t *to, size_t offset, size_t n) {
    const uint8_t *from = to - offset;
    for (size_t i = 0; i < kWide; ++i)
        to[i] = from[i];
    if (n <= kWide) return;
    const size_t step = (kWide + offset - 1) / offset * offset; // in [16, 30]
    wide_copy(to + kWide, to + kWide - step, n - kWide);
}

// The exact copy of a match, for the end of the output where wide copies have no room.
inline void exact_match(uint8_t *to, size_t offset, size_t match) {
    const uint8_t *from = to - offset;
    if (offset >= match) {
        std::memcpy(to, from, match);
        return;
    }
    // Each pass copies what lies between source and destination, which doubles every pass
    // and never overlaps.
    while (match) {
        const size_t n = std::min(size_t(to - from), match);
        std::memcpy(to, from, n);
        to += n;
        match -= n;
    }
}

} // namespace

int mw_tile_lz4_decode(const uint8_t *input, size_t input_length, uint8_t *output, size_t capacity,
                       size_t *decoded) {
    if (!input || input_length == 0 || !decoded) return -1;
    if (!output && capacity) return -1;
    size_t ip = 0;
    size_t op = 0;

    // Fast loop: a sequence takes it only while both buffers have room for its wide copies, so
    // no check below is looser than the exact loop's; it refuses what the exact loop refuses.
    // Literal runs shorter than 16 bytes and matches of up to 16 bytes are one step each.
    while (input_length - ip > 2 * kWide && capacity - op > 2 * kWide) {
        const size_t start = ip;
        const uint8_t token = input[ip++];
        size_t literals = token >> 4;
        if (literals == 15 &&
            !read_length_run(input, input_length, &ip, &literals, capacity - op))
            return -1;
        // The literals, and the offset after them, must leave a wide step of room on both
        // sides; the block's last literals never do, so the exact loop finishes every block.
        if (literals + kWide > input_length - ip || literals + kWide > capacity - op) {
            ip = start;
            break;
        }
        if (literals <= kWide)
            copy16(output + op, input + ip);
        else
            wide_copy(output + op, input + ip, literals);
        ip += literals;
        op += literals;

        const size_t offset = size_t(input[ip]) | (size_t(input[ip + 1]) << 8);
        ip += 2;
        if (offset == 0 || offset > op) return -1;

        size_t match = (token & 15u) + 4;
        if ((token & 15u) == 15 &&
            !read_length_run(input, input_length, &ip, &match, capacity - op))
            return -1;
        if (match > capacity - op) return -1;

        uint8_t *to = output + op;
        if (match + kWide > capacity - op)
            exact_match(to, offset, match);
        else if (offset >= kWide)
            wide_copy(to, to - offset, match);
        else
            wide_repeat(to, offset, match);
        op += match;
    }

    // Exact loop: every copy exactly as long as it is, for the end of the block.
    for (;;) {
        // A token is due here: input that ended right after a match is malformed.
        if (ip >= input_length) return -1;
        uint8_t token = input[ip++];

        size_t literals = token >> 4;
        if (literals == 15 && !read_length_run(input, input_length, &ip, &literals, capacity - op))
            return -1;
        if (literals > capacity - op) return -1;
        if (literals > input_length - ip) return -1;
        if (literals) std::memcpy(output + op, input + ip, literals);
        ip += literals;
        op += literals;
        if (ip == input_length) {
            *decoded = op;
            return 0;
        }

        if (input_length - ip < 2) return -1;
        size_t offset = size_t(input[ip]) | (size_t(input[ip + 1]) << 8);
        ip += 2;
        if (offset == 0 || offset > op) return -1;

        size_t match = (token & 15u) + 4;
        if ((token & 15u) == 15 &&
            !read_length_run(input, input_length, &ip, &match, capacity - op))
            return -1;
        if (match > capacity - op) return -1;
        exact_match(output + op, offset, match);
        op += match;
    }
}
