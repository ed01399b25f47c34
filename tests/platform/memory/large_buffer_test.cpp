// Large blocks: aligned for huge pages, kept by the freeing thread for its next allocation that
// fits, and a vector type over them that plain vectors can fill and be compared with.
#include "platform/memory/large_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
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

TEST(LargeBuffer, KeepsNoMoreThanTheCap) {
    // Blocks freed in this order (MiB; none written, so no page is touched), and what the
    // thread keeps after the last.
    struct Case {
        const char *what;
        std::vector<size_t> freed;
        size_t kept;
    } cases[] = {
        {"one block over the cap", {200}, 0},
        {"a 48 MP photo's planes", {192, 48}, 48},
        {"two that fit together", {96, 24}, 96 + 24},
        {"the second would pass the cap", {100, 60}, 100},
        {"the cap itself", {128}, 128},
    };
    ASSERT_EQ(MW_LARGE_BUFFER_KEEP_MAX, 128 * MiB);
    for (const Case &c : cases) {
        std::thread([&c] {
            std::vector<Block> live;
            for (size_t mib : c.freed)
                live.push_back({mib * MiB, mw_large_alloc(mib * MiB)});
            for (const Block &b : live) {
                ASSERT_NE(b.p, nullptr);
                give(b);
            }
            EXPECT_EQ(mw_large_kept_bytes(), c.kept * MiB) << c.what;
        }).join();
    }
}

namespace {

struct Plane {
    mw::LargeVector<uint8_t> v;
};

// Made before the thread's kept blocks, so it is destroyed after them.
Plane &early_plane() {
    thread_local Plane plane;
    return plane;
}

} // namespace

TEST(LargeBuffer, BlockFreedAfterTheKeptBlocksAreGoneGoesStraightBack) {
    std::thread([] {
        early_plane();
        Block a = take(6 * MiB), b = take(6 * MiB);
        give(a);
        give(b);
        ASSERT_EQ(mw_large_kept_bytes(), 12 * MiB);
        // Freed while the thread ends, once the kept blocks have been released.
        early_plane().v.resize(20 * MiB);
    }).join();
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

TEST(LargeBuffer, ZeroedBlocksReadZeroEvenWhereADirtyBlockWasFreed) {
    // Each size is taken, checked, written all over and freed twice: the second block may sit
    // where the dirty first one was, and must read zero all the same.
    const size_t sizes[] = {
        0, 1, 4096, MW_LARGE_BUFFER_HUGE - 1, MW_LARGE_BUFFER_HUGE, 10 * MiB + 5, 59 * MiB};
    for (size_t bytes : sizes) {
        for (int round = 0; round < 2; ++round) {
            mw::ZeroedBlock b(bytes);
            ASSERT_NE(b.data(), nullptr) << bytes;
            ASSERT_EQ(b.size(), bytes);
            size_t nonzero = 0;
            for (size_t i = 0; i < bytes; ++i)
                nonzero += b.data()[i] != 0;
            EXPECT_EQ(nonzero, 0u) << bytes << " bytes, round " << round;
            std::memset(b.data(), 0xa5, bytes); // the whole block is ours to write
        }
    }
    // Moved, the block has one owner; freeing an empty one does nothing.
    mw::ZeroedBlock a(MW_LARGE_BUFFER_HUGE);
    a.data()[0] = 1;
    mw::ZeroedBlock b(std::move(a));
    EXPECT_EQ(a.data(), nullptr);
    EXPECT_EQ(b.data()[0], 1);
    mw::ZeroedBlock c;
    c = std::move(b);
    EXPECT_EQ(c.size(), MW_LARGE_BUFFER_HUGE);
    mw_large_free_zeroed(nullptr, 100);
}

namespace {

// The process's address space in bytes (VmSize), read without touching the heap.
size_t address_space_bytes() {
    char text[8192];
    int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return 0;
    text[n] = 0;
    const char *at = strstr(text, "VmSize:");
    unsigned long long kib = 0;
    return at && sscanf(at, "VmSize: %llu kB", &kib) == 1 ? size_t(kib) * 1024 : 0;
}

} // namespace

TEST(LargeBuffer, MappedZeroedBlocksAreAlignedReadZeroAndGiveAllTheirPagesBack) {
    // The way release builds make large zeroed blocks, run here whatever the build: every block
    // starts on a 2 MiB boundary, reads zero where a dirty one was before, and freeing it (with
    // the trimmed ends around it) leaves the address space as it was.
    const size_t sizes[] = {1, MW_LARGE_BUFFER_HUGE, 10 * MiB + 5, 59 * MiB};
    void *warm = mw_large_map_zeroed(MW_LARGE_BUFFER_HUGE); // the first mapping's own costs
    ASSERT_NE(warm, nullptr);
    mw_large_unmap_zeroed(warm, MW_LARGE_BUFFER_HUGE);
    const size_t before = address_space_bytes();
    ASSERT_GT(before, 0u);
    for (int round = 0; round < 10; ++round) {
        for (size_t bytes : sizes) {
            auto *p = static_cast<uint8_t *>(mw_large_map_zeroed(bytes));
            ASSERT_NE(p, nullptr) << bytes;
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % (2 * MiB), 0u) << bytes;
            size_t nonzero = 0;
            for (size_t i = 0; i < bytes; i += 4096)
                nonzero += p[i] != 0;
            nonzero += p[bytes - 1] != 0;
            EXPECT_EQ(nonzero, 0u) << bytes << " bytes, round " << round;
            std::memset(p, 0xa5, bytes);
            mw_large_unmap_zeroed(p, bytes);
        }
    }
    // A block or a trimmed end left behind would be 2 MiB or more for each one made.
    EXPECT_LT(address_space_bytes(), before + 2 * MiB);
    mw_large_unmap_zeroed(nullptr, 100);
}
