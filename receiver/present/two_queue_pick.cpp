/*
 * Chooses which ready frame one refresh shows, or none, and counts those passed over. The playout
 * pick carries state between calls: it holds back until the queue has filled, then takes the
 * oldest frame, or the second-oldest when the queue stays too long. The de-jitter pick keeps no
 * state and takes the newest frame that is due.
 */
#include "receiver/present/two_queue_pick.h"

#include "receiver/present/present_mode.h"

#include <cmath>

namespace {

// The oldest and second-oldest candidates by ready ticket.
void oldest_two(const mw_snapshot_candidate *c, size_t n, int *first, int *second) {
    *first = *second = -1;
    for (size_t i = 0; i < n; ++i) {
        const int k = int(i);
        if (*first < 0 || c[i].ticket < c[*first].ticket) {
            *second = *first;
            *first = k;
        } else if (*second < 0 || c[i].ticket < c[*second].ticket) {
            *second = k;
        }
    }
}

} // namespace

mw_two_queue_pick mw_playout_pick(mw_playout_state *st, const mw_snapshot_candidate *c, size_t n,
                                  int depth, bool automatic, bool timed, double estimate,
                                  double target, double period, double now) {
    mw_two_queue_pick r;
    if (depth < 1 || depth > 3) depth = 1;
    if (n == 0 || !c) {
        st->since = 0;
        if (st->primed) {
            // A few empty refreshes repeat the last picture; a longer gap starts over.
            if (st->empty_runs < 5) r.repeats = 1;
            // Empty calls one to five repeat; the sixth unprimes, so the queue has to fill again
            // before anything shows.
            if (++st->empty_runs >= 6) {
                st->primed = false;
                st->empty_runs = 0;
            }
        }
        return r;
    }
    int oldest, second;
    oldest_two(c, n, &oldest, &second);
    if (st->since == 0) st->since = now;
    if (!st->primed) {
        // Starts once depth frames wait or depth periods less 1 ms have passed: depth 2 at 60 Hz
        // means two frames or about 32.3 ms.
        if (n < size_t(depth) && now - st->since < depth * period - 0.001) return r;
        st->primed = true;
    }
    st->empty_runs = 0;
    if (timed && !mw_present_playout_due(c[oldest].capture_media, estimate, target)) {
        st->over_depth = 0;
        return r;
    }
    int chosen = oldest;
    if (n > size_t(depth)) {
        st->over_depth++;
        // Without automatic, a frame goes only when the count reaches 30, and the count then
        // restarts.
        const bool drop = automatic ? mw_present_playout_drop_early(c[oldest].entries, st->over_depth)
                                    : st->over_depth >= 30;
        if (drop && second >= 0) {
            st->over_depth = 0;
            chosen = second;
            r.drops = 1;
            r.skipped = 1;
        }
    } else {
        st->over_depth = 0;
    }
    st->since = n >= 2 ? now : 0;
    r.index = chosen;
    return r;
}

mw_two_queue_pick mw_dejitter_pick(const mw_snapshot_candidate *c, size_t n, double delay,
                                   double wake) {
    mw_two_queue_pick r;
    uint32_t due = 0;
    for (size_t i = 0; i < n && c; ++i) {
        // With a delay of 0.020 and a wake at 10.000, a capture at 9.975 is due and one at 9.985
        // is not.
        if (!std::isnan(delay) && !(c[i].capture_media + delay <= wake)) continue;
        ++due;
        if (r.index < 0 || c[i].ticket > c[r.index].ticket) r.index = int(i);
    }
    r.skipped = due > 0 ? due - 1 : 0;
    return r;
}
