#include "receiver/intake/tile_lz4.h"

#include <algorithm>
#include <cstring>

namespace {

// Room a wide copy may write (and read) past the end of what it means to copy.
constexpr size_t kWide = 16;

// The fast loop takes a sequence only while this much input and output lies ahead of it: a
// sequence with short lengths (literals below 15, match below 19) then moves at most 14
// literals and 18 match bytes with copies of at most 32 bytes past where the match starts,
// so it needs no check of either buffer beyond these two.
constexpr size_t kInputRoom = 32;
constexpr size_t kOutputRoom = 64;

// Adds the extension bytes of a length whose nibble was 15. Stops as soon as the length
// passes `limit`, so a hostile run of 255s never grows it further.
bool read_length_run(const uint8_t *&ip, const uint8_t *end, size_t *length, size_t limit) {
    for (;;) {
        if (*length > limit) return false;
        if (ip >= end) return false;
        const uint8_t b = *ip++;
        *length += b;
        if (b != 255) return *length <= limit;
    }
}

inline uint64_t load64(const uint8_t *p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

inline void store64(uint8_t *p, uint64_t v) {
    std::memcpy(p, &v, 8);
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

// For a match offset below 8: the multiplier that lays its bytes side by side over a word,
// and the shifts that turn that word into the next 8 bytes of the repeat.
struct ShortRepeat {
    uint64_t spread[8];
    uint8_t right[8];
    uint8_t left[8];
};

constexpr ShortRepeat make_short_repeat() {
    ShortRepeat t{};
    for (size_t offset = 1; offset < 8; ++offset) {
        for (size_t k = 0; k < 8; k += offset)
            t.spread[offset] |= uint64_t(1) << (8 * k);
        t.right[offset] = uint8_t(8 * (8 % offset));
        t.left[offset] = uint8_t(8 * (offset - 8 % offset));
    }
    return t;
}

constexpr ShortRepeat kShortRepeat = make_short_repeat();

// The first 16 bytes of a match whose offset is below 16, as two words made in registers
// from the `offset` bytes before `to`. Those bytes are final: a load of bytes this match has
// just stored would wait for the store every time. `to` needs 8 written bytes before it.
inline void repeat_words(const uint8_t *to, size_t offset, uint64_t *lo, uint64_t *hi) {
    if (offset >= 8) {
        // Bytes 8-15 are the pattern's bytes 8..offset-1 followed by its first bytes.
        const uint64_t head = load64(to - offset);
        const uint64_t tail = load64(to - 8);
        const unsigned shift = unsigned(offset - 8) * 8;
        // Two shifts, so that offset 8 (a shift by 64) gives 0 rather than undefined.
        const unsigned half = 32 - shift / 2;
        *lo = head;
        *hi = ((tail >> half) >> half) | (head << shift);
        return;
    }
    const uint64_t pattern = load64(to - 8) >> (64 - 8 * offset);
    const uint64_t word = pattern * kShortRepeat.spread[offset];
    *lo = word;
    *hi = (word >> kShortRepeat.right[offset]) | (word << kShortRepeat.left[offset]);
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

// A long match whose offset is below 16, writing up to 15 bytes past `to + n`; `to` needs 8
// written bytes before it.
void wide_repeat(uint8_t *to, size_t offset, size_t n) {
    uint64_t lo, hi;
    repeat_words(to, offset, &lo, &hi);
    uint8_t *const end = to + n;
    if (kWide % offset == 0) {
        // 1, 2, 4 or 8: every 16-byte step is the same (4 is a run of one colour).
        do {
            store64(to, lo);
            store64(to + 8, hi);
            to += kWide;
        } while (to < end);
        return;
    }
    // Other offsets: the pattern over 32 bytes, each step starting 16 % offset further in.
    uint8_t pattern[2 * kWide];
    store64(pattern, lo);
    store64(pattern + 8, hi);
    for (size_t i = kWide; i < 2 * kWide; ++i)
        pattern[i] = pattern[i - offset];
    const size_t advance = kWide % offset;
    size_t phase = 0;
    do {
        std::memcpy(to, pattern + phase, kWide);
        to += kWide;
        phase += advance;
        if (phase >= offset) phase -= offset;
    } while (to < end);
}

} // namespace

int mw_tile_lz4_decode(const uint8_t *input, size_t input_length, uint8_t *output, size_t capacity,
                       size_t *decoded) {
    if (!input || input_length == 0 || !decoded) return -1;
    if (!output && capacity) return -1;
    const uint8_t *ip = input;
    const uint8_t *const in_end = input + input_length;
    uint8_t *op = output;
    uint8_t *const out_end = output + capacity;

    // Fast loop: no check in it is looser than the exact loop's, so it refuses what the exact
    // loop refuses; a sequence that does not fit its room goes back to the exact loop.
    if (input_length > kInputRoom && capacity > kOutputRoom) {
        const uint8_t *const in_limit = in_end - kInputRoom;
        uint8_t *const out_limit = out_end - kOutputRoom;
        while ((ip < in_limit) & (op < out_limit)) {
            const uint8_t *const start = ip;
            const unsigned token = *ip++;
            size_t literals = token >> 4;
            if (literals != 15) [[likely]] {
                copy16(op, ip);
            } else {
                if (!read_length_run(ip, in_end, &literals, size_t(out_end - op))) return -1;
                // Long literals must leave a wide step of input and a short sequence's room
                // of output; the block's last literals never do, so the exact loop ends it.
                if (literals + kWide > size_t(in_end - ip) ||
                    literals + 2 * kWide > size_t(out_end - op)) {
                    ip = start;
                    break;
                }
                wide_copy(op, ip, literals);
            }
            ip += literals;
            op += literals;

            const size_t offset = size_t(ip[0]) | (size_t(ip[1]) << 8);
            ip += 2;
            // One compare for both refusals: offset 0 wraps round to the largest value.
            if (offset - 1 >= size_t(op - output)) [[unlikely]]
                return -1;
            const uint8_t *const from = op - offset;

            size_t match = token & 15u;
            if (match != 15) [[likely]] {
                match += 4;
                if (offset >= kWide) {
                    copy16(op, from);
                    if (match > kWide) [[unlikely]]
                        copy16(op + kWide, from + kWide);
                } else if (op - output >= 8) [[likely]] {
                    uint64_t lo, hi;
                    repeat_words(op, offset, &lo, &hi);
                    store64(op, lo);
                    store64(op + 8, hi);
                    if (match > kWide) [[unlikely]]
                        exact_match(op + kWide, offset, match - kWide);
                } else {
                    exact_match(op, offset, match);
                }
                op += match;
                continue;
            }
            match += 4;
            if (!read_length_run(ip, in_end, &match, size_t(out_end - op))) return -1;
            if (match + kWide > size_t(out_end - op) || op - output < 8)
                exact_match(op, offset, match);
            else if (offset >= kWide)
                wide_copy(op, from, match);
            else
                wide_repeat(op, offset, match);
            op += match;
        }
    }

    // Exact loop: every copy exactly as long as it is, for the end of the block.
    for (;;) {
        // A token is due here: input that ended right after a match is malformed.
        if (ip >= in_end) return -1;
        const unsigned token = *ip++;

        size_t literals = token >> 4;
        if (literals == 15 && !read_length_run(ip, in_end, &literals, size_t(out_end - op)))
            return -1;
        if (literals > size_t(out_end - op)) return -1;
        if (literals > size_t(in_end - ip)) return -1;
        if (literals) std::memcpy(op, ip, literals);
        ip += literals;
        op += literals;
        if (ip == in_end) {
            *decoded = size_t(op - output);
            return 0;
        }

        if (in_end - ip < 2) return -1;
        const size_t offset = size_t(ip[0]) | (size_t(ip[1]) << 8);
        ip += 2;
        if (offset - 1 >= size_t(op - output)) return -1;

        size_t match = (token & 15u) + 4;
        if ((token & 15u) == 15 && !read_length_run(ip, in_end, &match, size_t(out_end - op)))
            return -1;
        if (match > size_t(out_end - op)) return -1;
        exact_match(op, offset, match);
        op += match;
    }
}
