/*
 * Checks the scene operations table that does nothing, first as raw memory for empty slots, then
 * by calling members, mostly with null arguments, to pin what each refusal returns. An empty slot
 * is thus reported before a call could crash on it.
 */
#include "receiver/present/tile_scene_ops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

// Callers call the none table's members without checking them, so none may be missing.
TEST(TileSceneOpsNone, EveryMemberIsThereAndRefuses) {
    const mw_tile_scene_ops *s = mw_tile_scene_ops_none();
    ASSERT_NE(s, nullptr);
    constexpr size_t kMembers = sizeof(mw_tile_scene_ops) / sizeof(void *) - 1; // less ctx
    void *slots[kMembers + 1];
    static_assert(sizeof slots == sizeof(mw_tile_scene_ops));
    memcpy(slots, s, sizeof slots);
    // The loop stops one slot short to leave out ctx, so ctx must stay the last member.
    for (size_t i = 0; i < kMembers; ++i) EXPECT_NE(slots[i], nullptr) << "member " << i;

    EXPECT_EQ(s->backdrop_up(s->ctx, nullptr, 2.0), nullptr);
    EXPECT_EQ(s->backdrop_state(s->ctx), 0);
    EXPECT_EQ(s->backdrop_hold_elapsed(s->ctx), 1) << "no backdrop holds anything back";
    EXPECT_EQ(s->relight_gpu_begin(s->ctx, nullptr, nullptr, 1, 0, 3, 0), nullptr);
    EXPECT_EQ(s->relight_build_layers(s->ctx, nullptr, nullptr, 1, 0, 0, 3, 0), nullptr);
    EXPECT_EQ(s->sheet_fade_layers(s->ctx, nullptr, nullptr, 0x102030, 0), nullptr);
    EXPECT_EQ(s->rise_over(s->ctx, nullptr, nullptr, 0, 3, 0x102030, "x", 2, 0), nullptr);
    EXPECT_TRUE(std::isinf(s->rise_end(s->ctx, nullptr)));
    EXPECT_EQ(s->hud_make(s->ctx, 1, 100, 100), nullptr);
    uint32_t colour = 7;
    EXPECT_EQ(s->cover_colour(s->ctx, 1, &colour), -1);
    // A refusal leaves the caller's colour as it was.
    EXPECT_EQ(colour, 7u);
}

} // namespace
