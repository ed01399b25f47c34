// The queued frame of the paced and smooth kinds: the newest ready frame is drawn into a
// drawable ahead of time and left in the hand-off slot for the pacer thread, which presents it
// at its phase of the refresh. A newer frame that comes before the pacer took the drawable is
// drawn into the same drawable again. Also the schedule delay D of the two-queue thread.
#pragma once

#include <cstdint>

struct mw_tile_presenter;

// Ascending order of two doubles for qsort.
int mw_compare_doubles(const void *a, const void *b);

// One step of the sticky delay D from the capture-to-ready samples (sorted in place): NaN with
// fewer than 16 samples, else the new D (also stored in *delay).
double mw_schedule_delay_step(double *samples, uint32_t count, double percentile, double margin,
                              double *delay);
// A copy of the capture-to-ready samples (the newest 128 at most) with the schedule switch's
// percentile and the margin, taken under the statistics lock.
struct mw_schedule_samples {
    double values[128];
    uint32_t count;
    double percentile;
    double margin;
};
void mw_tile_schedule_samples(mw_tile_presenter *presenter, mw_schedule_samples *out);
// The presenter's D in seconds (NaN with fewer than 16 samples); its ms go to the status.
double mw_tile_schedule_delay(mw_tile_presenter *presenter);

// Draws the newest ready frame into the hand-off slot (called without locks, on the present
// queue or from the ready path).
void mw_tile_queue_for_pacer(mw_tile_presenter *presenter);
// The block the pacer queues on the present queue each refresh.
void mw_tile_queue_block(mw_tile_presenter *presenter);
// Drops the queued drawable (the pool starts over, the kind changed).
void mw_tile_drop_queued(mw_tile_presenter *presenter);
