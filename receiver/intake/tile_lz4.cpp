#include "receiver/intake/tile_lz4.h"

#include <algorithm>
#include <cstring>

namespace {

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

} // namespace

int mw_tile_lz4_decode(const uint8_t *input, size_t input_length, uint8_t *output, size_t capacity,
                       size_t *decoded) {
    if (!input || input_length == 0 || !decoded) return -1;
    if (!output && capacity) return -1;
    size_t ip = 0;
    size_t op = 0;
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

        const uint8_t *from = output + op - offset;
        uint8_t *to = output + op;
        if (offset >= match) {
            std::memcpy(to, from, match);
        } else {
            // Overlapping copies repeat the last `offset` bytes. Each pass copies what lies
            // between source and destination, which doubles every pass and never overlaps.
            size_t left = match;
            while (left) {
                const size_t n = std::min(size_t(to - from), left);
                std::memcpy(to, from, n);
                to += n;
                left -= n;
            }
        }
        op += match;
    }
}
