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

// For a match offset below 16: where in the last `offset` bytes each of 32 bytes repeats
// from, and how far the pattern moves on from one 16-byte step to the next.
struct RepeatTable {
    uint8_t index[kWide][2 * kWide];
    uint8_t advance[kWide];
};

constexpr RepeatTable make_repeat_table() {
    RepeatTable t{};
    for (size_t offset = 1; offset < kWide; ++offset) {
        for (size_t i = 0; i < 2 * kWide; ++i)
            t.index[offset][i] = uint8_t(i % offset);
        t.advance[offset] = uint8_t(kWide % offset);
    }
    return t;
}

constexpr RepeatTable kRepeat = make_repeat_table();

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

// A match whose source overlaps what it writes (offset below 16) repeats its last `offset`
// bytes. The pattern is read from those bytes only, which are final, never from bytes this
// match writes: a load of a byte stored a moment before would wait for that store every step.
// Writes up to 15 bytes past `to + n` (n >= 4).
inline void wide_repeat(uint8_t *to, size_t offset, size_t n) {
    const uint8_t *from = to - offset;
    uint8_t *const end = to + n;
    if (kRepeat.advance[offset] == 0) {
        // 1, 2, 4 or 8: one 8-byte word repeated (4 is a pixel of one colour).
        uint64_t word;
        if (offset == 8) {
            std::memcpy(&word, from, 8);
        } else {
            uint32_t piece = 0;
            std::memcpy(&piece, from, offset);
            word = offset == 4 ? piece * 0x0000000100000001ull
                               : (offset == 2 ? piece * 0x0001000100010001ull
                                              : piece * 0x0101010101010101ull);
        }
        do {
            std::memcpy(to, &word, 8);
            std::memcpy(to + 8, &word, 8);
            to += kWide;
        } while (to < end);
        return;
    }
    // The pattern laid out over 32 bytes, each byte read on its own from the final ones; each
    // step starts 16 % offset further into it.
    const uint8_t *index = kRepeat.index[offset];
    if (n <= kWide) {
        for (size_t i = 0; i < kWide; ++i)
            to[i] = from[index[i]];
        return;
    }
    uint8_t pattern[2 * kWide];
    for (size_t i = 0; i < 2 * kWide; ++i)
        pattern[i] = from[index[i]];
    const size_t advance = kRepeat.advance[offset];
    size_t phase = 0;
    do {
        std::memcpy(to, pattern + phase, kWide);
        to += kWide;
        phase += advance;
        if (phase >= offset) phase -= offset;
    } while (to < end);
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
