/*
 * Chooses planes by comparing stamps only, without waiting or changing state; a caller that gets
 * the wait verdict has to let the plane's readers finish itself. mw_pool_pick_write_plane_among
 * filters the planes and leaves the choice to mw_pool_pick_plane, while the round robin goes by
 * generation alone.
 */
#include "receiver/intake/pool_plane.h"

namespace {

constexpr uint32_t kMaxPlanes = 7;

void set(int *verdict, int v) {
    if (verdict) *verdict = v;
}

} // namespace

int mw_pool_pick_plane(uint32_t count, const uint64_t *ready, const uint64_t *read,
                       uint64_t completed, int *verdict) {
    if (count == 0 || !ready || !read) {
        set(verdict, MW_POOL_PICK_WAIT);
        return 0;
    }
    int oldest = 0;  // smallest ready stamp overall
    int best = -1;   // smallest ready stamp among planes whose reads completed
    int soonest = 0; // smallest read stamp
    for (uint32_t i = 0; i < count; ++i) {
        if (ready[i] < ready[oldest]) oldest = int(i);
        if (read[i] < read[soonest]) soonest = int(i);
        // With ready 5, 3, 9, read 2, 7, 4 and completed 4, plane 1 is oldest but still read, so
        // plane 0 is returned as passed over. Ties keep the lower index.
        if (read[i] <= completed && (best < 0 || ready[i] < ready[best])) best = int(i);
    }
    if (best < 0) {
        set(verdict, MW_POOL_PICK_WAIT);
        return soonest;
    }
    set(verdict, ready[oldest] < ready[best] ? MW_POOL_PICK_PASSED_OVER : MW_POOL_PICK_OLDEST);
    return best;
}

int mw_pool_pick_write_plane_among(const mw_pool_plane_stamps *planes, uint64_t completed,
                                   int *verdict) {
    set(verdict, MW_POOL_PICK_WAIT);
    // The verdict already says wait, so the early returns need not set it.
    if (!planes || !planes->ready_stamp || !planes->claim_stamp) return -1;
    uint64_t ready[kMaxPlanes], read[kMaxPlanes];
    int index[kMaxPlanes];
    uint32_t n = 0;
    for (uint32_t i = 0; i < planes->count && i < kMaxPlanes; ++i) {
        if (int32_t(i) == planes->planned_plane || int32_t(i) == planes->held_plane) continue;
        ready[n] = planes->ready_stamp[i];
        read[n] = planes->claim_stamp[i];
        // Remembers the real plane: with 1 and 2 of four excluded, candidate 1 is plane 3.
        index[n++] = int(i);
    }
    if (n == 0) return -1;
    return index[mw_pool_pick_plane(n, ready, read, completed, verdict)];
}

int mw_pool_pick_round_robin(uint64_t generation, uint32_t count, const uint64_t *read,
                             uint64_t completed, int *verdict) {
    if (count == 0) {
        set(verdict, MW_POOL_PICK_WAIT);
        return 0;
    }
    // Generation 10 over 4 planes gives plane 2, returned even while it is read.
    const int plane = int(generation % count);
    set(verdict, read && read[plane] > completed ? MW_POOL_PICK_PASSED_OVER : MW_POOL_PICK_OLDEST);
    return plane;
}
