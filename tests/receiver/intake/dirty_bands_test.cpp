// The dirty-band tracker, rectangle coalescing and the pool's plane choice.
#include "receiver/intake/dirty_bands.h"
#include "receiver/intake/pool_plane.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// The tracker is about 33 KiB: keep it off the stack.
std::unique_ptr<mw_dirty_bands> tracker(uint32_t w, uint32_t h, uint32_t band) {
    auto t = std::make_unique<mw_dirty_bands>();
    EXPECT_EQ(mw_dirty_bands_init(t.get(), w, h, band), 0);
    return t;
}

bool same(const mw_dirty_rect &r, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    return r.x == x && r.y == y && r.w == w && r.h == h;
}

} // namespace

TEST(DirtyBands, InitRefusesBadGeometry) {
    mw_dirty_bands t;
    EXPECT_EQ(mw_dirty_bands_init(&t, 65535, 1, 1), 0);
    EXPECT_EQ(mw_dirty_bands_init(&t, 65536, 100, 10), -1);
    EXPECT_EQ(mw_dirty_bands_init(&t, 0, 100, 10), -1);
    EXPECT_EQ(mw_dirty_bands_init(&t, 100, 0, 10), -1);
    EXPECT_EQ(mw_dirty_bands_init(&t, 100, 100, 0), -1);
    EXPECT_EQ(mw_dirty_bands_init(&t, 100, 2560, 10), 0);
    EXPECT_EQ(mw_dirty_bands_init(&t, 100, 2561, 10), -1);
}

TEST(DirtyBands, RectsBetweenFrames) {
    auto t = tracker(1000, 100, 10);
    mw_dirty_rect r[256];
    double fraction = 5;

    // Clipped at the right and bottom; a rectangle that starts outside is ignored.
    mw_dirty_bands_add_rect(t.get(), 900, 95, 500, 500);
    mw_dirty_bands_add_rect(t.get(), 1000, 0, 10, 10);
    mw_dirty_bands_add_rect(t.get(), 0, 100, 10, 10);
    mw_dirty_bands_commit(t.get(), 1);
    ASSERT_EQ(mw_dirty_bands_rects(t.get(), 0, 1, r, 256, &fraction), -1); // 0 names no frame
    // Two bands with identical spans become one rectangle two bands high.
    mw_dirty_bands_add_rect(t.get(), 100, 0, 50, 20);
    mw_dirty_bands_add_rect(t.get(), 120, 20, 10, 5);
    mw_dirty_bands_commit(t.get(), 2);
    ASSERT_EQ(mw_dirty_bands_rects(t.get(), 1, 2, r, 256, &fraction), 2);
    EXPECT_TRUE(same(r[0], 100, 0, 50, 20));
    EXPECT_TRUE(same(r[1], 120, 20, 10, 10));
    EXPECT_DOUBLE_EQ(fraction, (50.0 * 20 + 10 * 10) / 100000);
    ASSERT_EQ(mw_dirty_bands_rects(t.get(), 1, 1, r, 256, &fraction), 0);
    EXPECT_EQ(fraction, 0);
    mw_dirty_bands_commit(t.get(), 3); // a clean frame
    ASSERT_EQ(mw_dirty_bands_rects(t.get(), 2, 3, r, 256, &fraction), 0);
    EXPECT_EQ(fraction, 0);
    // Several frames together: per band the smallest start and the largest end.
    mw_dirty_bands_add_rect(t.get(), 500, 0, 100, 10);
    mw_dirty_bands_commit(t.get(), 4);
    ASSERT_EQ(mw_dirty_bands_rects(t.get(), 1, 4, r, 256, nullptr), 3);
    EXPECT_TRUE(same(r[0], 100, 0, 500, 10));
    EXPECT_TRUE(same(r[1], 100, 10, 50, 10));
    EXPECT_TRUE(same(r[2], 120, 20, 10, 10));
    // They only touch without sharing a side: coalescing keeps all three.
    ASSERT_EQ(mw_dirty_bands_rects_between(t.get(), 1, 4, r, 256), 3);
    // Too little room for the answer.
    EXPECT_EQ(mw_dirty_bands_rects(t.get(), 1, 2, r, 1, nullptr), -1);
    EXPECT_EQ(mw_dirty_bands_rects(t.get(), 0, 2, r, 256, nullptr), -1);
}

// Asked backwards, the history cannot say what changed; "nothing" would leave stale content,
// so the answer is the whole frame.
TEST(DirtyBands, BackwardsMeansTheWholeFrame) {
    auto t = tracker(100, 100, 10);
    mw_dirty_bands_add_rect(t.get(), 0, 0, 10, 10);
    mw_dirty_bands_commit(t.get(), 5);
    mw_dirty_bands_commit(t.get(), 6);
    mw_dirty_rect r[4];
    double fraction = 0;
    EXPECT_EQ(mw_dirty_bands_rects(t.get(), 6, 5, r, 4, &fraction), -1);
    EXPECT_EQ(fraction, -1);
    EXPECT_EQ(mw_dirty_bands_rects_between(t.get(), 6, 5, r, 4), -1);
    EXPECT_EQ(mw_dirty_bands_fraction(t.get(), 6, 5), -1);
    EXPECT_EQ(mw_dirty_bands_rects(t.get(), 5, 6, r, 4, &fraction), 0);
}

TEST(DirtyBands, HistoryDepth) {
    auto t = tracker(100, 100, 10);
    for (uint64_t id = 1; id <= 40; ++id)
        mw_dirty_bands_commit(t.get(), id);
    mw_dirty_rect r[4];
    // 33 frames apart is too far even when every frame was clean.
    EXPECT_EQ(mw_dirty_bands_rects(t.get(), 7, 40, r, 4, nullptr), -1);
    EXPECT_EQ(mw_dirty_bands_rects(t.get(), 8, 40, r, 4, nullptr), 0);
    // Frame 8 was overwritten by frame 40: a range that needs it is unknown.
    EXPECT_EQ(mw_dirty_bands_rects(t.get(), 7, 9, r, 4, nullptr), -1);
    EXPECT_EQ(mw_dirty_bands_rects(t.get(), 8, 9, r, 4, nullptr), 0);
}

TEST(DirtyBands, SixtyPercentIsTheLimit) {
    mw_dirty_rect r[16];
    double fraction = 0;
    auto u = tracker(100, 100, 10);
    mw_dirty_bands_commit(u.get(), 1);
    mw_dirty_bands_add_rect(u.get(), 0, 0, 100, 60);
    mw_dirty_bands_commit(u.get(), 2);
    EXPECT_EQ(mw_dirty_bands_rects(u.get(), 1, 2, r, 16, &fraction), 1);
    EXPECT_DOUBLE_EQ(fraction, 0.6);
    mw_dirty_bands_add_rect(u.get(), 0, 60, 1, 1);
    mw_dirty_bands_commit(u.get(), 3);
    EXPECT_EQ(mw_dirty_bands_rects(u.get(), 1, 3, r, 16, &fraction), -1);
    EXPECT_GT(fraction, 0.6);
    mw_dirty_bands_add_all(u.get());
    mw_dirty_bands_commit(u.get(), 4);
    EXPECT_EQ(mw_dirty_bands_fraction(u.get(), 3, 4), 1.0);
}

TEST(DirtyRects, Coalesce) {
    struct Case {
        const char *name;
        std::vector<mw_dirty_rect> in, out;
    } cases[] = {
        {"side by side, equal height", {{0, 0, 10, 10}, {10, 0, 5, 10}}, {{0, 0, 15, 10}}},
        {"stacked, equal width",
         {{0, 0, 10, 10}, {0, 12, 10, 4}},
         {{0, 0, 10, 10}, {0, 12, 10, 4}}},
        {"stacked, touching", {{0, 10, 10, 4}, {0, 0, 10, 10}}, {{0, 0, 10, 14}}},
        {"L shape sharing a corner",
         {{0, 0, 10, 10}, {10, 10, 10, 10}},
         {{0, 0, 10, 10}, {10, 10, 10, 10}}},
        {"overlap gives the bounding box", {{0, 0, 10, 10}, {5, 5, 10, 10}}, {{0, 0, 15, 15}}},
        {"contained ones are dropped",
         {{2, 2, 2, 2}, {0, 0, 10, 10}, {0, 0, 10, 10}},
         {{0, 0, 10, 10}}},
        {"a merge enables another",
         {{0, 0, 10, 10}, {20, 0, 10, 10}, {10, 0, 10, 10}},
         {{0, 0, 30, 10}}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<mw_dirty_rect> v = c.in;
        v.resize(mw_dirty_rects_coalesce(v.data(), uint32_t(v.size())));
        ASSERT_EQ(v.size(), c.out.size());
        for (size_t i = 0; i < v.size(); ++i)
            EXPECT_TRUE(same(v[i], c.out[i].x, c.out[i].y, c.out[i].w, c.out[i].h)) << i;
    }
}

TEST(PoolPlane, PickPlane) {
    // Plane 1 is the oldest but still read (claim 9 > completed 5).
    const uint64_t ready[4] = {30, 10, 20, 40};
    const uint64_t read[4] = {1, 9, 2, 3};
    int verdict = -1;
    EXPECT_EQ(mw_pool_pick_plane(4, ready, read, 5, &verdict), 2);
    EXPECT_EQ(verdict, MW_POOL_PICK_PASSED_OVER);
    EXPECT_EQ(mw_pool_pick_plane(4, ready, read, 9, &verdict), 1);
    EXPECT_EQ(verdict, MW_POOL_PICK_OLDEST);
    // Nothing qualifies: the plane whose readers finish first.
    EXPECT_EQ(mw_pool_pick_plane(4, ready, read, 0, &verdict), 0);
    EXPECT_EQ(verdict, MW_POOL_PICK_WAIT);
    EXPECT_EQ(mw_pool_pick_plane(0, ready, read, 0, &verdict), 0);
    EXPECT_EQ(verdict, MW_POOL_PICK_WAIT);
    // Ties go to the lower index.
    const uint64_t same_ready[3] = {7, 7, 7}, none_read[3] = {0, 0, 0};
    EXPECT_EQ(mw_pool_pick_plane(3, same_ready, none_read, 0, &verdict), 0);
    EXPECT_EQ(verdict, MW_POOL_PICK_OLDEST);

    mw_pool_plane_stamps planes{4, ready, read, 2, -1};
    EXPECT_EQ(mw_pool_pick_write_plane_among(&planes, 5, &verdict), 0);
    EXPECT_EQ(verdict, MW_POOL_PICK_PASSED_OVER);
    planes.held_plane = 0;
    EXPECT_EQ(mw_pool_pick_write_plane_among(&planes, 5, &verdict), 3);
    mw_pool_plane_stamps one{1, ready, read, 0, -1};
    EXPECT_EQ(mw_pool_pick_write_plane_among(&one, 5, &verdict), -1);
    EXPECT_EQ(verdict, MW_POOL_PICK_WAIT);

    EXPECT_EQ(mw_pool_pick_round_robin(6, 4, read, 5, &verdict), 2);
    EXPECT_EQ(verdict, MW_POOL_PICK_OLDEST);
    EXPECT_EQ(mw_pool_pick_round_robin(5, 4, read, 5, &verdict), 1);
    EXPECT_EQ(verdict, MW_POOL_PICK_PASSED_OVER);
}
