/*
 * Checks the heap census, which counts live blocks by class and by size and logs what grew since
 * the census before. FakeHeap stands in for the allocator through a table of callbacks, so each
 * test decides which blocks exist and whether they can be walked. The previous counts live in the
 * mw_census passed to each run, so the order of runs on one state matters. The fixture installs
 * the fake heap and a fixed footprint, and removes both before the heap object is destroyed.
 */
#include "platform/sysinfo/heap_stats.h"
#include "platform/sysinfo/sysinfo.h"
#include "receiver/base/leak_census.h"
#include "tests/receiver/base/config/config_test_env.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using std::string;

struct Block {
    size_t size;
    // What the block's first machine word holds; when it names a known class, the block counts as
    // an instance of it.
    uintptr_t first_word;
};

// A heap of the test's making, with a class runtime of two classes.
struct FakeHeap {
    std::vector<Block> blocks;
    std::map<uintptr_t, const char *> classes = {{0x1000, "MWView"}, {0x2000, "MWString"}};
    bool walkable = true;

    void install() {
        // The four entries list the classes, name one class, walk the blocks and give the bytes in
        // malloc. The lambdas capture nothing so that they convert to plain function pointers; the
        // heap reaches them as ctx. The table is static, so it outlives this call.
        static const mw_heap_ops ops = {
            [](void *ctx, uintptr_t *addrs, size_t cap) -> long {
                auto *h = static_cast<FakeHeap *>(ctx);
                size_t i = 0;
                for (auto &[addr, name] : h->classes) {
                    // No more than cap addresses are written, yet the full number is returned, so
                    // a caller can tell that its array was too small.
                    if (i < cap) addrs[i] = addr;
                    ++i;
                }
                return static_cast<long>(h->classes.size());
            },
            [](void *ctx, uintptr_t cls) -> const char * {
                auto *h = static_cast<FakeHeap *>(ctx);
                auto it = h->classes.find(cls);
                return it == h->classes.end() ? nullptr : it->second;
            },
            [](void *ctx, mw_heap_visit visit, void *user) {
                auto *h = static_cast<FakeHeap *>(ctx);
                // Fails before the first visit, so no partial count is handed over.
                if (!h->walkable) return -1;
                uintptr_t addr = 0x100000;
                for (const Block &b : h->blocks) {
                    visit(user, addr, b.size, b.first_word);
                    // The gap of 16 keeps the made-up addresses apart, even for a block of size 0.
                    addr += b.size + 16;
                }
                return 0;
            },
            [](void *, uint64_t *bytes) {
                *bytes = 5 * 1048576;
                return 0;
            },
        };
        mw_heap_use(&ops, this);
    }
    void add(size_t count, size_t size, uintptr_t first_word = 0) {
        for (size_t i = 0; i < count; ++i)
            blocks.push_back({size, first_word});
    }
};

using Report = mwtest::MemStream;

class LeakCensus : public ::testing::Test {
  protected:
    void SetUp() override {
        mw_sysinfo_override_number("task.phys_footprint", 200LL * 1048576);
        heap.install();
    }
    void TearDown() override {
        mw_heap_use(nullptr, nullptr);
        mw_sysinfo_override_reset();
    }
    FakeHeap heap;
    mw_census state;
};

TEST_F(LeakCensus, FirstCensusCountsEverythingAndTheNextOnlyWhatGrew) {
    heap.add(3, 64, 0x1000);                      // MWView instances
    heap.add(1, 48, 0x8000000000002000ull | 0x3); // MWString, tag bits outside the pointer
    heap.add(2, 8, 0x1000);                       // too small to be an instance: bucket 0
    heap.add(1, 4096 + 100);                      // bucket 256
    heap.add(4, 100);                             // bucket 6
    Report first;
    // 3 + 1 + 2 + 1 + 4 = 11 blocks. Instances are listed by class and left out of the size rows.
    // The size rows go by bytes, not by blocks: 4196, then 4 * 100 = 400, then 2 * 8 = 16.
    EXPECT_EQ(mw_leak_census_run(&state, first.stream()), 11u);
    EXPECT_EQ(first.text(), "[leak] census: 11 blocks, 0.0 MB in malloc; footprint 200.0 MB\n"
                            "[leak]   MWView 3 (now 3, 0.00 MB)\n"
                            "[leak]   MWString 1 (now 1, 0.00 MB)\n"
                            "[leak]   size 4096+ bytes: 0.00 MB, 1 blocks (now 1 blocks, 0.0 MB)\n"
                            "[leak]   size 96+ bytes: 0.00 MB, 4 blocks (now 4 blocks, 0.0 MB)\n"
                            "[leak]   size 0+ bytes: 0.00 MB, 2 blocks (now 2 blocks, 0.0 MB)\n");

    heap.add(2, 64, 0x1000);
    heap.add(1, 1 << 20);
    Report second;
    // Three blocks more make 14. MWView goes from 3 to 5 and shows +2, the new block opens the
    // bucket at 1048576, and rows that did not grow are left out.
    EXPECT_EQ(mw_leak_census_run(&state, second.stream()), 14u);
    EXPECT_EQ(second.text(),
              "[leak] census: 14 blocks, 1.0 MB in malloc; footprint 200.0 MB\n"
              "[leak]   MWView +2 (now 5, 0.00 MB)\n"
              "[leak]   size 1048576+ bytes: +1.00 MB, +1 blocks (now 1 blocks, 1.0 MB)\n");

    Report third;
    EXPECT_EQ(mw_leak_census_run(&state, third.stream()), 14u);
    EXPECT_EQ(third.text(), "[leak] census: 14 blocks, 1.0 MB in malloc; footprint 200.0 MB\n");
}

TEST_F(LeakCensus, AtMostTenClassesAndEightSizes) {
    for (uintptr_t c = 1; c <= 12; ++c) {
        // Class c gets c instances, so the ten largest are 12 down to 3, and 2 and 1 fall off the
        // list. All share one name, which lets a single search count the rows.
        heap.classes[c * 0x100000] = "MWMany";
        heap.add(static_cast<size_t>(c), 32, c * 0x100000);
    }
    for (size_t b = 1; b <= 10; ++b)
        heap.add(b, b * 16);
    Report r;
    mw_leak_census_run(&state, r.stream());
    const string text = r.text();
    size_t classes = 0, sizes = 0;
    for (size_t at = 0; (at = text.find("MWMany ", at)) != string::npos; ++at)
        ++classes;
    for (size_t at = 0; (at = text.find("[leak]   size ", at)) != string::npos; ++at)
        ++sizes;
    EXPECT_EQ(classes, 10u);
    EXPECT_EQ(sizes, 8u);
    EXPECT_NE(text.find("[leak]   MWMany 12 (now 12, 0.00 MB)\n[leak]   MWMany 11 "), string::npos);
    // The space before the 2 keeps the row of 12 from matching.
    EXPECT_EQ(text.find("MWMany 2 "), string::npos);
}

TEST_F(LeakCensus, AHeapThatCannotBeWalkedIsSaidSoAndKeepsThePreviousCensus) {
    heap.add(1, 64, 0x1000);
    // Without a stream the census prints nothing but still stores its counts, which serve as the
    // baseline here.
    mw_leak_census_run(&state, nullptr);
    heap.walkable = false;
    Report r;
    EXPECT_EQ(mw_leak_census_run(&state, r.stream()), 0u);
    EXPECT_EQ(r.text(), "[leak] census: live blocks cannot be counted here (the allocator lists "
                        "none); 5.0 MB in malloc; footprint 200.0 MB\n");
    heap.walkable = true;
    heap.add(1, 64, 0x1000);
    Report after;
    mw_leak_census_run(&state, after.stream());
    // +1 (now 2) measures against the census before the failed one. Had the failure cleared the
    // state, the row would read as a first census, without the plus sign.
    EXPECT_NE(after.text().find("[leak]   MWView +1 (now 2, 0.00 MB)\n"), string::npos)
        << after.text();
}

TEST_F(LeakCensus, ThisProcessReportsWhatItCan) {
    // Both fakes are removed, so this runs against the real process; the fixture removes them once
    // more afterwards.
    mw_heap_use(nullptr, nullptr);
    mw_sysinfo_override_reset();
    Report r;
    EXPECT_EQ(mw_leak_census(r.stream()), 0u);
    // rfind from position 0 tests that the text begins with these words.
    EXPECT_EQ(r.text().rfind("[leak] census: live blocks cannot be counted here", 0), 0u)
        << r.text();
    EXPECT_EQ(r.text().find("footprint -1"), string::npos) << r.text();
}

TEST(CensusBuckets, SizesAndLowerBounds) {
    // Below 4096 a bucket spans 16 bytes, so 4095 / 16 = 255. From 4096 on there is one bucket per
    // doubling: 4096 to 8191 is 256 and 8192 starts 257. 128 MB is 2^27, fifteen doublings above
    // 2^12, which gives 256 + 15 = 271, the last bucket, where larger sizes also go.
    const std::pair<size_t, size_t> cases[] = {
        {0, 0},
        {15, 0},
        {16, 1},
        {4095, 255},
        {4096, 256},
        {8191, 256},
        {8192, 257},
        {(size_t{128} << 20) - 1, 270},
        {size_t{128} << 20, 271},
        {SIZE_MAX, 271},
    };
    for (auto [size, bucket] : cases)
        EXPECT_EQ(mw_census_bucket(size), bucket) << size;
    // The floor is the smallest size in a bucket: 255 * 16 = 4080, and 4096 for the first doubling
    // bucket.
    EXPECT_EQ(mw_census_bucket_floor(255), 4080u);
    EXPECT_EQ(mw_census_bucket_floor(256), 4096u);
    EXPECT_EQ(mw_census_bucket_floor(271), size_t{128} << 20);
}

TEST(TaskFootprint, FromTheSystemOrUnknown) {
    mw_sysinfo_override_number("task.phys_footprint", 3LL * 1048576);
    EXPECT_DOUBLE_EQ(mw_task_footprint_mb(), 3.0);
    // A footprint that cannot be read is reported as -1, so callers must check for it before
    // printing a size.
    mw_sysinfo_override_unreadable("task.phys_footprint");
    EXPECT_EQ(mw_task_footprint_mb(), -1);
    mw_sysinfo_override_reset();
    EXPECT_GT(mw_task_footprint_mb(), 0);
}

} // namespace
