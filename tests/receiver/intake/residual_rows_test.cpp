// The residual rows, on every path this CPU runs, against channel sums worked out here: every
// reference code with every difference code on every channel.
#include "receiver/intake/residual_rows.h"

#include "receiver/intake/tile_proto.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// One path of the rows.
struct Rows {
    int path;
    void operator()(uint32_t *out, const uint32_t *reference, const uint8_t *difference, uint32_t n,
                    uint32_t format) const {
        mw_residual_rows_on(path, out, reference, difference, n, format);
    }
};

// Channels added modulo their size; 8-bit words keep the difference's fourth byte, 10-bit ones
// have their top two bits clear.
uint32_t model(uint32_t reference, uint32_t difference, uint32_t format) {
    const bool bgra = format == MW_TILE_FMT_BGRA;
    const uint32_t bits = bgra ? 8 : 10, size = 1u << bits;
    uint32_t out = bgra ? difference & 0xff000000u : 0;
    for (uint32_t c = 0; c < 3; ++c) {
        const uint32_t r = (reference >> (c * bits)) % size, d = (difference >> (c * bits)) % size;
        out |= (r + d) % size << (c * bits);
    }
    return out;
}

uint32_t scramble(uint32_t i) {
    i *= 2654435761u;
    return i ^ (i >> 15);
}

// Each reference code with each difference code on each channel in turn, the other channels
// and the top bits arbitrary, in one long row.
void every_pair_wraps(Rows rows, uint32_t format) {
    const uint32_t bits = format == MW_TILE_FMT_BGRA ? 8 : 10, size = 1u << bits;
    const uint32_t mask = size - 1;
    const size_t pairs = size_t(size) * size;
    std::vector<uint32_t> reference(3 * pairs), difference(3 * pairs), out(3 * pairs);
    for (uint32_t c = 0; c < 3; ++c)
        for (size_t p = 0; p < pairs; ++p) {
            const size_t i = c * pairs + p;
            const uint32_t keep = ~(mask << (c * bits));
            reference[i] = (scramble(uint32_t(i)) & keep) | uint32_t(p / size) << (c * bits);
            difference[i] = (scramble(uint32_t(i) ^ 0x5555u) & keep) | uint32_t(p % size)
                                                                           << (c * bits);
        }
    rows(out.data(), reference.data(), reinterpret_cast<const uint8_t *>(difference.data()),
         uint32_t(out.size()), format);
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], model(reference[i], difference[i], format))
            << "channel " << i / pairs << " reference " << reference[i] << " difference "
            << difference[i];
}

// Rows of every length up to 37 words (every remainder after the four- and eight-word steps),
// the difference read from every byte offset; the words past each row are left alone.
void every_length_and_offset(Rows rows, uint32_t format) {
    constexpr uint32_t kMost = 37, kGuard = 0xdeadbeefu;
    std::vector<uint32_t> reference(kMost);
    std::vector<uint8_t> bytes(kMost * 4 + 3);
    for (uint32_t i = 0; i < kMost; ++i)
        reference[i] = scramble(i + 1000);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(scramble(uint32_t(i) + 7) >> 8);
    for (uint32_t offset = 0; offset < 4; ++offset)
        for (uint32_t n = 0; n <= kMost; ++n) {
            SCOPED_TRACE(testing::Message() << "offset " << offset << " n " << n);
            std::vector<uint32_t> out(kMost + 1, kGuard);
            rows(out.data(), reference.data(), bytes.data() + offset, n, format);
            for (uint32_t i = 0; i < n; ++i) {
                uint32_t d;
                std::memcpy(&d, bytes.data() + offset + i * 4, 4);
                ASSERT_EQ(out[i], model(reference[i], d, format)) << "word " << i;
            }
            for (uint32_t i = n; i <= kMost; ++i)
                ASSERT_EQ(out[i], kGuard) << "word " << i << " past the row";
        }
}

} // namespace

TEST(ResidualRows, EveryChannelWrapsOnEveryPath) {
    for (const int path :
         {MW_RESIDUAL_ROWS_PORTABLE, MW_RESIDUAL_ROWS_BASELINE, MW_RESIDUAL_ROWS_WIDE}) {
        if (!mw_residual_rows_available(path)) continue;
        for (const uint32_t format : {MW_TILE_FMT_BGRA, MW_TILE_FMT_DEEP, MW_TILE_FMT_DEEP_PQ}) {
            SCOPED_TRACE(testing::Message() << "format " << format << " path " << path);
            every_pair_wraps(Rows{path}, format);
            every_length_and_offset(Rows{path}, format);
        }
    }
}
