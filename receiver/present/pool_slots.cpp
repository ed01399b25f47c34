/*
 * Clears the presenter's slot records and frees the pool's planes when nothing can still be using
 * them. It stops plane writers by taking the in-flight slots, then locks pool_lock and, inside it,
 * pending_lock; other code that needs both locks must keep that order. The records are reset
 * whether or not the planes can go.
 */
#include "receiver/present/pool_slots.h"

#include "receiver/intake/tile_apply.h"
#include "receiver/intake/tile_pool.h"
#include "receiver/present/frame_claims.h"
#include "receiver/present/tile_present.h"

#include <cstdio>

void mw_tile_release_pool_slots(mw_tile_presenter *p) {
    if (!p || !p->intake) return;
    mw_tile_intake *in = p->intake;
    // The plane writes hold in-flight slots until the GPU is done: holding all of them first
    // (before pool_lock, which the present threads take) means nothing writes the planes.
    int held = 0;
    if (p->fs_pool)
        for (; held < MW_STAGING_SETS; ++held)
            if (mw_semaphore_wait(in->in_flight, in->config.slot_wait_ns) != 0) break;
    bool released = false;
    {
        std::lock_guard<std::mutex> pool_guard(in->pool.pool_lock);
        bool claims_left = false;
        {
            std::lock_guard<std::mutex> lock(in->pool.pending_lock);
            for (auto &s : p->slots) {
                // Settled before the record is overwritten, because the reset on the next line
                // loses the pending present.
                mw_tile_settle_present(p, &s.pending, 0);
                s = mw_tile_slot_data{};
            }
            p->latest_slot = -1;
            p->held_slot = -1;
            p->held_ticket = 0;
            p->planned.slot = -1;
            claims_left = !p->claims.empty();
        }
        // Planes go only when every staging slot was obtained and no claim is left; one timed-out
        // wait or one remaining claim keeps them.
        if (p->fs_pool && held == MW_STAGING_SETS && !claims_left) {
            mw_pool_bands_discard(in);
            mw_pool_release(in);
            std::lock_guard<std::mutex> lock(in->pool.pending_lock);
            in->pool.open_slot = -1;
            in->pool.latest_slot = -1;
            in->pool.has_motion_base = false;
            in->pool.motion_base = mw_fs_view{0, 0, 0, -1};
            in->pool.motion_shown = false;
            in->pool.must_cover = false;
            released = true;
        }
    }
    // Gives back exactly what was taken: if the third wait timed out, held is 2 and two signals
    // follow.
    for (int i = 0; i < held; ++i)
        mw_semaphore_signal(in->in_flight);
    if (p->fs_pool && !released)
        std::fprintf(p->log, "[tile] session clean-up: the pool is still in use; its planes stay "
                             "until the next allocation\n");
}
