// Present plans queued on a real present queue, inside and outside the pool's lifetime.
#include "receiver/intake/present_glue.h"

#include "platform/dispatch/dispatch.h"
#include "tests/receiver/intake/apply/apply_harness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace {

struct Lifetime {
    std::atomic<bool> open{true};
    std::atomic<int> inside{0}, plans{0}, leaves{0};
};

bool enter(void *ctx) {
    auto *l = static_cast<Lifetime *>(ctx);
    if (!l->open) return false;
    ++l->inside;
    return true;
}
void leave(void *ctx) {
    auto *l = static_cast<Lifetime *>(ctx);
    --l->inside;
    ++l->leaves;
}
void plan(void *ctx) {
    ++static_cast<Lifetime *>(ctx)->plans;
}

} // namespace

TEST(PresentGlue, PlansRunOnThePresentQueueOnlyWhileThePoolLives) {
    applytest::Apply a(2);
    Lifetime life;
    mw_queue *queue = mw_queue_create(a.dispatch, "tb.tile.present");
    a.intake->config.ops.ctx = &life; // the recorder is not needed for these calls
    a.intake->config.ops.present_queue = queue;
    a.intake->config.ops.plan_present = plan;
    a.intake->config.ops.lifetime_enter = enter;
    a.intake->config.ops.lifetime_leave = leave;
    for (int i = 0; i < 3; ++i)
        mw_tile_schedule_plan(a.intake);
    mw_queue_sync(queue, [] {});
    EXPECT_EQ(life.plans.load(), 3);
    EXPECT_EQ(life.leaves.load(), 3);
    life.open = false;
    mw_tile_schedule_plan(a.intake);
    mw_queue_sync(queue, [] {});
    EXPECT_EQ(life.plans.load(), 3) << "a closed lifetime admits nothing";
    // The lifetime is left also when the block throws.
    life.open = true;
    auto guarded = mw_tile_guarded_block(a.intake, [] { throw std::runtime_error("planner"); });
    EXPECT_THROW(guarded(), std::runtime_error);
    EXPECT_EQ(life.inside.load(), 0);
    // Without a lifetime the block runs as it is.
    a.intake->config.ops.lifetime_enter = nullptr;
    int ran = 0;
    mw_tile_guarded_block(a.intake, [&] { ++ran; })();
    EXPECT_EQ(ran, 1);
    mw_queue_destroy(queue);
    a.intake->config.ops = a.recorder.ops();
}
