// Large blocks: aligned for huge pages, kept by the freeing thread for its next allocation that
// fits, and a vector type over them that plain vectors can fill and be compared with.
#include "platform/memory/large_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr size_t MiB = size_t(1) << 20;

struct Block {
    size_t bytes;
    void *p;
};

Block take(size_t bytes) {
    void *p = mw_large_alloc(bytes);
    if (p) std::memset(p, 0x5a, bytes); // the whole block is ours to write
    return {bytes, p};
}

void give(Block b) {
    mw_large_free(b.p, b.bytes);
}

} // namespace

TEST(LargeBuffer, KeepsTheLastLargeBlocksForTheSameThread) {
    std::thread([] {
        // Small blocks are plain ones and never kept.
        give(take(1000));
        give(take(MW_LARGE_BUFFER_HUGE - 1));
        EXPECT_EQ(mw_large_kept_bytes(), 0u);

        Block a = take(10 * MiB + 5);
        ASSERT_NE(a.p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(a.p) % (2 * MiB), 0u);
        EXPECT_TRUE(mw_large_alloc_hugepage_hint(a.bytes));
        void *first = a.p;
        give(a);
        EXPECT_EQ(mw_large_kept_bytes(), 12 * MiB);
        // Fits: the same block again, nothing kept any more.
        Block again = take(9 * MiB);
        EXPECT_EQ(again.p, first);
        EXPECT_EQ(mw_large_kept_bytes(), 0u);
        give(again);
        // Too large, or so small that most of the kept block would lie idle: a new block.
        Block larger = take(30 * MiB);
        EXPECT_NE(larger.p, first);
        Block smaller = take(4 * MiB);
        EXPECT_NE(smaller.p, first);
        give(smaller);
        give(larger);
        // Kept now: the first block (as the 10 MiB it last served) and the 30 MiB one. Two
        // kept at most: the smallest goes.
        EXPECT_EQ(mw_large_kept_bytes(), 10 * MiB + 30 * MiB);
        give(take(64 * MiB));
        EXPECT_EQ(mw_large_kept_bytes(), 64 * MiB + 30 * MiB);
        // Another thread finds nothing kept.
        std::thread([] { EXPECT_EQ(mw_large_kept_bytes(), 0u); }).join();
    }).join();
    EXPECT_EQ(mw_large_kept_bytes(), 0u) << "each thread keeps its own";
}

TEST(LargeBuffer, VectorTakesAndComparesPlainVectors) {
    mw::LargeVector<float> v;
    v = std::vector<float>{1.0f, 2.5f, -3.0f};
    EXPECT_TRUE(v == (std::vector<float>{1.0f, 2.5f, -3.0f}));
    EXPECT_FALSE(v == (std::vector<float>{1.0f, 2.5f}));
    mw::LargeVector<uint8_t> big;
    big.resize(6 * MiB); // values left unset: written in full before any read
    std::memset(big.data(), 7, big.size());
    EXPECT_EQ(big[6 * MiB - 1], 7);
}
