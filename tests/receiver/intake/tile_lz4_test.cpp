// The parser's own LZ4 block decoder against liblz4, and on hostile blocks. Buffers are
// exact-size heap blocks, so the sanitizer sees any read or write out of bounds.
#include "receiver/intake/tile_lz4.h"
#include "tests/support/tilestream/packet_builder.h"

#include <gtest/gtest.h>
#include <lz4.h>

#include <memory>
#include <random>
#include <vector>

namespace {

// Decodes into a heap buffer of exactly `capacity` bytes.
int decode(const std::vector<uint8_t> &block, size_t capacity, std::vector<uint8_t> *out) {
    auto in = std::make_unique<uint8_t[]>(block.size());
    std::copy(block.begin(), block.end(), in.get());
    auto buf = std::make_unique<uint8_t[]>(capacity ? capacity : 1);
    size_t got = 0;
    const int rc = mw_tile_lz4_decode(block.empty() ? nullptr : in.get(), block.size(),
                                      capacity ? buf.get() : nullptr, capacity, &got);
    if (rc == 0 && out) out->assign(buf.get(), buf.get() + got);
    return rc;
}

std::vector<uint8_t> random_bytes(std::mt19937 &rng, size_t n, int alphabet) {
    std::vector<uint8_t> v(n);
    std::uniform_int_distribution<int> pick(0, alphabet - 1);
    // Runs and repeats as well as noise, so blocks hold long matches and overlaps; the last
    // kind repeats at a distance of 1 to 33 bytes, so every short offset turns up.
    size_t i = 0;
    while (i < n) {
        const int kind = int(rng() % 4);
        const size_t len = std::min<size_t>(n - i, 1 + rng() % 300);
        const size_t period = kind == 2 ? 7 : 1 + rng() % 33;
        for (size_t k = 0; k < len; ++k, ++i) {
            if (kind == 0)
                v[i] = uint8_t(pick(rng));
            else if (kind == 1)
                v[i] = i ? v[i - 1] : 0;
            else
                v[i] = i >= period ? v[i - period] : uint8_t(k);
        }
    }
    return v;
}

// Whether any sequence of a block names match offset 0, which liblz4 lets through and which
// this decoder refuses (it would copy bytes that were never written).
bool has_zero_offset(const std::vector<uint8_t> &block) {
    size_t ip = 0;
    auto run = [&](size_t &len) {
        uint8_t b = 255;
        while (b == 255 && ip < block.size())
            len += (b = block[ip++]);
    };
    while (ip < block.size()) {
        const uint8_t token = block[ip++];
        size_t literals = token >> 4;
        if (literals == 15) run(literals);
        if (literals >= block.size() - std::min(ip, block.size())) return false;
        ip += literals;
        if (block.size() - ip < 2) return false;
        if (block[ip] == 0 && block[ip + 1] == 0) return true;
        ip += 2;
        size_t match = token & 15;
        if (match == 15) run(match);
    }
    return false;
}

} // namespace

TEST(TileLz4, DecodesWhatLiblz4Encodes) {
    std::mt19937 rng(1);
    for (size_t n : {size_t(1), size_t(5), size_t(13), size_t(64), size_t(4096), size_t(65536),
                     size_t(1 << 20)}) {
        for (int alphabet : {2, 16, 256}) {
            const std::vector<uint8_t> data = random_bytes(rng, n, alphabet);
            const std::vector<uint8_t> block = tilestream::lz4_block(data);
            std::vector<uint8_t> out;
            ASSERT_EQ(decode(block, n, &out), 0) << n << " bytes, alphabet " << alphabet;
            EXPECT_EQ(out, data);
            ASSERT_EQ(decode(block, n + 100, &out), 0);
            EXPECT_EQ(out, data);
            EXPECT_EQ(decode(block, n - 1, nullptr), -1) << "one byte short of room";
        }
    }
}

// Every match offset the wide copies treat apart (1 to 40: a byte-wise start below 16, whole
// steps from 16 on) at lengths around the 16-byte step, each followed by the end of the output
// at a distance the fast loop must hand over to the exact one without writing past it.
TEST(TileLz4, WideCopiesRepeatEveryOffsetUpToTheExactEnd) {
    for (size_t offset = 1; offset <= 40; ++offset)
        for (size_t match :
             {size_t(4), size_t(15), size_t(16), size_t(17), size_t(31), size_t(33), size_t(200)})
            for (size_t tail : {size_t(0), size_t(1), size_t(15), size_t(16), size_t(40)})
                // 40 leading literals keep the fast loop in play; the match copies from them.
                // Exactly `offset` of them start the match at its earliest place, with fewer
                // than 8 bytes before it for the shortest offsets.
                for (size_t lead : {size_t(40), offset}) {
                    if (lead == 40 && offset == 40) continue;
                    SCOPED_TRACE(testing::Message() << "offset " << offset << ", match " << match
                                                    << ", tail " << tail << ", lead " << lead);
                    std::vector<uint8_t> block, want;
                    const uint8_t match_nibble = match - 4 >= 15 ? 15 : uint8_t(match - 4);
                    block.push_back(uint8_t(std::min<size_t>(lead, 15) << 4) | match_nibble);
                    if (lead >= 15) block.push_back(uint8_t(lead - 15));
                    for (size_t i = 0; i < lead; ++i)
                        want.push_back(uint8_t(i * 37 + offset));
                    block.insert(block.end(), want.begin(), want.end());
                    block.push_back(uint8_t(offset));
                    block.push_back(0);
                    if (match - 4 >= 15) {
                        size_t left = match - 4 - 15;
                        for (; left >= 255; left -= 255)
                            block.push_back(255);
                        block.push_back(uint8_t(left));
                    }
                    for (size_t i = 0; i < match; ++i)
                        want.push_back(want[want.size() - offset]);
                    // The last literals: `tail` bytes.
                    block.push_back(uint8_t(std::min<size_t>(tail, 15) << 4));
                    if (tail >= 15) block.push_back(uint8_t(tail - 15));
                    for (size_t i = 0; i < tail; ++i) {
                        block.push_back(uint8_t(0xA0 + i));
                        want.push_back(uint8_t(0xA0 + i));
                    }
                    std::vector<uint8_t> out;
                    ASSERT_EQ(decode(block, want.size(), &out), 0);
                    EXPECT_EQ(out, want);
                    ASSERT_EQ(decode(block, want.size() + 64, &out), 0);
                    EXPECT_EQ(out, want);
                    EXPECT_EQ(decode(block, want.size() - 1, nullptr), -1);
                }
}

TEST(TileLz4, HostileBlocks) {
    struct Case {
        const char *name;
        std::vector<uint8_t> block;
        size_t capacity;
        int rc;
        size_t decoded;
    } cases[] = {
        {"empty input", {}, 16, -1, 0},
        {"only literals", {0x30, 'a', 'b', 'c'}, 3, 0, 3},
        {"literals past the capacity", {0x30, 'a', 'b', 'c'}, 2, -1, 0},
        {"literals past the input", {0x40, 'a', 'b', 'c'}, 16, -1, 0},
        {"input ends inside a literal length", {0xF0, 255, 255}, 1000, -1, 0},
        {"literal length grows past the capacity", {0xF0, 255, 255, 255, 255, 255}, 300, -1, 0},
        {"offset 0", {0x10, 'a', 0x00, 0x00, 0x00}, 16, -1, 0},
        {"offset 0 at the start", {0x00, 0x00, 0x00, 0x00}, 16, -1, 0},
        {"offset before the start", {0x10, 'a', 0x02, 0x00, 0x00}, 16, -1, 0},
        {"offset cut", {0x10, 'a', 0x01}, 16, -1, 0},
        {"ends right after a match", {0x10, 'a', 0x01, 0x00}, 16, -1, 0},
        {"final sequence without literals", {0x10, 'a', 0x01, 0x00, 0x00}, 16, 0, 5},
        {"lone empty token", {0x00}, 0, 0, 0},
        {"match past the capacity", {0x10, 'a', 0x01, 0x00, 0x00}, 4, -1, 0},
        {"match length run cut", {0x1F, 'a', 0x01, 0x00, 255}, 1000, -1, 0},
        {"match length grows past the capacity",
         {0x1F, 'a', 0x01, 0x00, 255, 255, 255, 0x00},
         200,
         -1,
         0},
        {"long overlapping match", {0x1F, 'a', 0x01, 0x00, 200, 0x00}, 220, 0, 220},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> out;
        EXPECT_EQ(decode(c.block, c.capacity, &out), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(out.size(), c.decoded);
        }
    }
    // The overlapping match repeats its one-byte pattern.
    std::vector<uint8_t> out;
    ASSERT_EQ(decode({0x1F, 'a', 0x01, 0x00, 200, 0x00}, 220, &out), 0);
    EXPECT_EQ(out, std::vector<uint8_t>(220, 'a'));
}

// Mutated blocks: whatever comes out, nothing outside the buffers is touched, and every block
// that liblz4 accepts decodes to the same bytes here, unless it names offset 0.
TEST(TileLz4, MutatedBlocksStayInBoundsAndAgreeWithLiblz4) {
    std::mt19937 rng(99);
    int agreed = 0;
    for (int round = 0; round < 4000; ++round) {
        const size_t n = 1 + rng() % 2000;
        std::vector<uint8_t> block = tilestream::lz4_block(random_bytes(rng, n, 1 + rng() % 8));
        const int flips = 1 + rng() % 4;
        for (int k = 0; k < flips; ++k)
            block[rng() % block.size()] ^= uint8_t(1 + rng() % 255);
        if (rng() % 4 == 0) block.resize(rng() % block.size() + 1);
        const size_t capacity = n + (rng() % 3 == 0 ? 0 : rng() % 64);

        std::vector<uint8_t> ours;
        const int rc = decode(block, capacity, &ours);
        auto theirs = std::make_unique<char[]>(capacity);
        const int got = LZ4_decompress_safe(reinterpret_cast<const char *>(block.data()),
                                            theirs.get(), int(block.size()), int(capacity));
        if (got >= 0 && !has_zero_offset(block)) {
            ASSERT_EQ(rc, 0) << "round " << round;
            ASSERT_EQ(ours, std::vector<uint8_t>(theirs.get(), theirs.get() + got));
            agreed++;
        }
    }
    EXPECT_GT(agreed, 0);
}
