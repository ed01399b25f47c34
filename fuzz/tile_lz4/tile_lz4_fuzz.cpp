// Fuzz target of the tile LZ4 decoder. The first two bytes give the output capacity (0 to
// 65535), the rest is the block. Three decoders see it:
//   - ours, into a heap buffer of exactly the capacity (the sanitizer sees any wide copy
//     that strays past it);
//   - a byte-at-a-time decoder of the same rules, which must agree exactly: same refusal,
//     same length, same bytes;
//   - LZ4_decompress_safe: whatever it decodes we decode alike, unless the block names match
//     offset 0 (liblz4 lets that through; we refuse it, as it copies bytes never written).
// liblz4 also refuses some valid blocks near the end of its output (its own speed margins),
// so a block only we decode is not a fault.
#include "receiver/intake/tile_lz4.h"

#include <lz4.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

void require(bool ok) {
    if (!ok) __builtin_trap();
}

enum class Ref { ok, refused, zero_offset };

// The rules, plainly: every length and offset checked before a byte moves.
Ref reference_decode(const uint8_t *in, size_t n, std::vector<uint8_t> &out, size_t capacity) {
    out.clear();
    size_t ip = 0;
    auto run = [&](size_t &length) {
        for (;;) {
            if (length > capacity || ip >= n) return false;
            const uint8_t b = in[ip++];
            length += b;
            if (b != 255) return true;
        }
    };
    if (n == 0) return Ref::refused;
    for (;;) {
        if (ip >= n) return Ref::refused;
        const uint8_t token = in[ip++];
        size_t literals = token >> 4;
        if (literals == 15 && !run(literals)) return Ref::refused;
        if (literals > capacity - out.size() || literals > n - ip) return Ref::refused;
        out.insert(out.end(), in + ip, in + ip + literals);
        ip += literals;
        if (ip == n) return Ref::ok;
        if (n - ip < 2) return Ref::refused;
        const size_t offset = size_t(in[ip]) | size_t(in[ip + 1]) << 8;
        ip += 2;
        if (offset == 0) return Ref::zero_offset;
        if (offset > out.size()) return Ref::refused;
        size_t match = (token & 15u) + 4;
        if ((token & 15u) == 15 && !run(match)) return Ref::refused;
        if (match > capacity - out.size()) return Ref::refused;
        for (size_t k = 0; k < match; ++k)
            out.push_back(out[out.size() - offset]);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const size_t capacity = size_t(data[0]) << 8 | data[1];
    const size_t n = size - 2;
    // Copies so both ends are exact heap blocks.
    std::unique_ptr<uint8_t[]> block(n ? new uint8_t[n] : nullptr);
    if (n) std::memcpy(block.get(), data + 2, n);
    std::unique_ptr<uint8_t[]> ours(capacity ? new uint8_t[capacity] : nullptr);
    size_t got = 0;
    const int rc = mw_tile_lz4_decode(block.get(), n, ours.get(), capacity, &got);

    std::vector<uint8_t> expect;
    const Ref ref = reference_decode(block.get(), n, expect, capacity);
    require((rc == 0) == (ref == Ref::ok));
    if (rc == 0) {
        require(got == expect.size());
        require(got == 0 || std::memcmp(ours.get(), expect.data(), got) == 0);
    }

    if (n && capacity) {
        std::vector<char> theirs(capacity);
        const int lz = LZ4_decompress_safe(reinterpret_cast<const char *>(block.get()),
                                           theirs.data(), int(n), int(capacity));
        if (lz >= 0 && ref != Ref::zero_offset) {
            require(rc == 0 && got == size_t(lz));
            require(got == 0 || std::memcmp(ours.get(), theirs.data(), got) == 0);
        }
    }
    return 0;
}
