// Switch text, copy runs, and the choice of blit or compute for scroll copies.
#include "receiver/intake/copy_runs.h"
#include "receiver/intake/switch_text.h"
#include "receiver/intake/tile_copy_gpu.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

mw_tile_copy tile_copy(uint32_t col, uint32_t row, int32_t dx, int32_t dy, uint32_t tile = 64,
                       uint32_t w = 64, uint32_t h = 64) {
    return mw_tile_copy{col * tile, row * tile, w, h, dx, dy};
}

std::vector<mw_copy_run> build(const std::vector<mw_tile_copy> &copies) {
    std::vector<mw_copy_run> runs(copies.size());
    runs.resize(mw_copy_runs_build(copies.data(), uint32_t(copies.size()), runs.data()));
    return runs;
}

bool same(const mw_copy_run &r, uint32_t x, uint32_t y, uint32_t w, uint32_t h, int32_t dx,
          int32_t dy) {
    return r.x == x && r.y == y && r.w == w && r.h == h && r.dx == dx && r.dy == dy;
}

} // namespace

TEST(SwitchText, OnlyALoneZeroIsOff) {
    struct Case {
        const char *text, *fallback;
        bool on;
    } cases[] = {
        {"0", nullptr, false},
        {" 0 ", nullptr, false},
        {"\t0\n", nullptr, false},
        {nullptr, nullptr, false},
        {"", nullptr, false},
        {nullptr, "", true},
        {"", "", true},
        {"1", nullptr, true},
        {"00", nullptr, true},
        {"0 1", nullptr, true},
        {"   ", nullptr, true},
        {"off", nullptr, true},
        {"", "0", false},
        {"1", "0", true},
        {nullptr, " 0\n", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(mw_switch_text_on(c.text, c.fallback), c.on)
            << (c.text ? c.text : "(none)") << " / " << (c.fallback ? c.fallback : "(none)");
}

TEST(CopyRuns, JoinAlongRowsThenDownColumns) {
    // Two copies side by side with equal offsets, and below them two more as wide together.
    auto runs = build({tile_copy(0, 0, 0, -64), tile_copy(1, 0, 0, -64), tile_copy(0, 1, 0, -64),
                       tile_copy(1, 1, 0, -64)});
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(same(runs[0], 0, 0, 128, 128, 0, -64));
}

TEST(CopyRuns, AnotherOffsetStartsANewRun) {
    auto runs = build({tile_copy(0, 0, 0, -64), tile_copy(1, 0, 0, -32), tile_copy(2, 0, 0, -32)});
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_TRUE(same(runs[0], 0, 0, 64, 64, 0, -64));
    EXPECT_TRUE(same(runs[1], 64, 0, 128, 64, 0, -32));
}

TEST(CopyRuns, RunsJoinOnlyWhatStacksExactly) {
    // Row 0: [0..2); row 1: [0..1) and [1..2) with a gap between them in entry order.
    auto runs = build({tile_copy(0, 0, 5, 0), tile_copy(1, 0, 5, 0), tile_copy(0, 1, 5, 0),
                       tile_copy(3, 1, 5, 0), tile_copy(0, 2, 5, 0), tile_copy(1, 2, 5, 0)});
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_TRUE(same(runs[0], 0, 0, 128, 64, 5, 0));
    EXPECT_TRUE(same(runs[1], 0, 64, 64, 64, 5, 0));
    EXPECT_TRUE(same(runs[2], 192, 64, 64, 64, 5, 0));
    EXPECT_TRUE(same(runs[3], 0, 128, 128, 64, 5, 0));
    // A tall column of single tiles becomes one run.
    std::vector<mw_tile_copy> column;
    for (uint32_t r = 0; r < 20; ++r)
        column.push_back(tile_copy(2, r, -64, 0));
    auto tall = build(column);
    ASSERT_EQ(tall.size(), 1u);
    EXPECT_TRUE(same(tall[0], 128, 0, 64, 1280, -64, 0));
    EXPECT_EQ(mw_copy_runs_build(nullptr, 3, nullptr), 0u);
}

TEST(CopyRuns, ClippedEdgeTilesJoin) {
    // A 1000-pixel-wide frame of 64-pixel tiles: the last column is 40 wide.
    auto runs = build({tile_copy(14, 0, -64, 0), tile_copy(15, 0, -64, 0, 64, 40, 64)});
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(same(runs[0], 896, 0, 104, 64, -64, 0));
}

TEST(CopyPlan, KeepLastPerTile) {
    std::vector<mw_tile_copy> copies = {tile_copy(0, 0, 64, 0), tile_copy(1, 0, 0, 64),
                                        tile_copy(0, 0, 0, 64), tile_copy(5, 5, 0, 64)};
    std::vector<mw_tile_copy> kept(copies.size());
    uint32_t n = 99;
    // (5, 5) lies outside a 4 x 4 grid and is dropped.
    ASSERT_EQ(mw_copy_keep_last_per_tile(copies.data(), 4, 4, 4, 64, kept.data(), &n), 0);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(kept[0].x, 64u);
    EXPECT_EQ(kept[1].x, 0u);
    EXPECT_EQ(kept[1].dy, 64);
    EXPECT_EQ(mw_copy_keep_last_per_tile(copies.data(), 4, 4, 4, 0, kept.data(), &n), -1);
}

TEST(CopyPlan, HybridSplitsAtTheBlitMinimum) {
    // A 2 x 2 block of copies (4 tiles) and a lone copy; a duplicate for (0, 0) comes first.
    std::vector<mw_tile_copy> copies = {tile_copy(0, 0, 0, 128), tile_copy(0, 0, 0, 64),
                                        tile_copy(1, 0, 0, 64),  tile_copy(0, 1, 0, 64),
                                        tile_copy(1, 1, 0, 64),  tile_copy(6, 3, -64, 0)};
    const uint32_t n = uint32_t(copies.size());
    std::vector<mw_copy_run> runs(n);
    std::vector<mw_tile_copy> tiles(n);
    uint32_t nr = 0, nt = 0;

    ASSERT_EQ(
        mw_copy_plan_hybrid(copies.data(), n, 8, 8, 64, 4, runs.data(), &nr, tiles.data(), &nt), 0);
    ASSERT_EQ(nr, 1u);
    EXPECT_TRUE(same(runs[0], 0, 0, 128, 128, 0, 64));
    ASSERT_EQ(nt, 1u);
    EXPECT_EQ(tiles[0].x, 384u);
    EXPECT_EQ(tiles[0].dx, -64);

    // Minimum 1 blits every run.
    ASSERT_EQ(
        mw_copy_plan_hybrid(copies.data(), n, 8, 8, 64, 1, runs.data(), &nr, tiles.data(), &nt), 0);
    EXPECT_EQ(nr, 2u);
    EXPECT_EQ(nt, 0u);

    // Never: every kept copy goes to the compute kernel, the (0, 0) one with the later offset.
    ASSERT_EQ(mw_copy_plan_hybrid(copies.data(), n, 8, 8, 64, MW_POOL_BLIT_NEVER, runs.data(), &nr,
                                  tiles.data(), &nt),
              0);
    EXPECT_EQ(nr, 0u);
    ASSERT_EQ(nt, 5u);
    for (uint32_t i = 0; i < nt; ++i) {
        EXPECT_EQ(tiles[i].w, 64u);
        EXPECT_EQ(tiles[i].h, 64u);
        if (tiles[i].x == 0 && tiles[i].y == 0) {
            EXPECT_EQ(tiles[i].dy, 64);
        }
    }
}

TEST(CopyPlan, HybridCutsEdgeRunsAtTheRunsEdge) {
    // 1000 x 1000 with 64-pixel tiles: the right column and the bottom row are 40 pixels.
    std::vector<mw_tile_copy> copies = {tile_copy(14, 15, -64, 0, 64, 64, 40),
                                        tile_copy(15, 15, -64, 0, 64, 40, 40)};
    std::vector<mw_copy_run> runs(2);
    std::vector<mw_tile_copy> tiles(2);
    uint32_t nr = 0, nt = 0;
    ASSERT_EQ(
        mw_copy_plan_hybrid(copies.data(), 2, 16, 16, 64, 3, runs.data(), &nr, tiles.data(), &nt),
        0);
    EXPECT_EQ(nr, 0u);
    ASSERT_EQ(nt, 2u);
    EXPECT_EQ(tiles[0].x, 896u);
    EXPECT_EQ(tiles[0].w, 64u);
    EXPECT_EQ(tiles[0].h, 40u);
    EXPECT_EQ(tiles[1].x, 960u);
    EXPECT_EQ(tiles[1].w, 40u);
    EXPECT_EQ(tiles[1].h, 40u);
}
