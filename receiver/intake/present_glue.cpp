/*
 * Wraps work for the present queue so that each run first enters the pool's lifetime and is
 * skipped when that is refused. The present planner is queued through the same wrapper.
 */
#include "receiver/intake/present_glue.h"

#include "platform/dispatch/dispatch.h"
#include "receiver/intake/tile_apply.h"

std::function<void()> mw_tile_guarded_block(mw_tile_intake *in, std::function<void()> block) {
    if (!in || !in->config.ops.lifetime_enter) return block;
    // The returned block holds its own copy of the ops, so running it later does not read the
    // intake.
    const mw_tile_present_ops ops = in->config.ops;
    return [ops, block = std::move(block)] {
        if (!ops.lifetime_enter(ops.ctx)) return;
        struct Leave {
            const mw_tile_present_ops &ops;
            ~Leave() {
                if (ops.lifetime_leave) ops.lifetime_leave(ops.ctx);
            }
        } leave{ops};
        block();
    };
}

void mw_tile_schedule_plan(mw_tile_intake *in) {
    if (!in || !in->config.ops.present_queue || !in->config.ops.plan_present) return;
    const mw_tile_present_ops ops = in->config.ops;
    mw_queue_async(ops.present_queue,
                   mw_tile_guarded_block(in, [ops] { ops.plan_present(ops.ctx); }));
}
