// The offscreen tile probe: how long this receiver needs for one whole 5K frame of LZ4 tiles in
// a given tile format, through the same decoding, writer kernel, gain texture and warmth the
// presenter uses, but into textures of its own. Nothing is shown and neither the frame store
// nor the presenter's queue is touched. The pair probe asks for it when a Mac measures the link.
#pragma once

#include "receiver/base/neighbour_ops.h"

#include <cstdint>

struct mw_tile_intake;
struct mw_clock;

// One pass of a measurement fills a sample; 0, or -1 when the pass failed.
using mw_probe_pass_fn = int (*)(void *context, mw_pair_probe_split *sample);

struct mw_probe_measurement {
    double median_ms, p90_ms;
    int32_t warmup_passes;
    mw_pair_probe_split split;
};

// Runs passes until the settle time (decode + upload + completion) of two passes in a row
// differs by under a tenth (at most 10 warm-up passes), then 7 measured passes ordered by their
// time T (decode + upload + GPU + GPU wait): the median is the 4th, p90 the 7th. -1 without a
// pass or an out record, or at the first bad sample.
int mw_probe_measure_stable(mw_probe_pass_fn pass, void *context, mw_probe_measurement *out);

// Starts the probe for tile format 1 to 4 and copy mode 0 to 2 with the intake's writer
// pipelines, gain texture, warmth and depth, on a worker of the intake's dispatch; `done` is
// called once with `job` from that worker. Without an intake or its dispatch, with another
// format, while the intake's previous probe still runs or once the intake is going, it is called
// at once, on this thread, with an all-zero record. The intake's end stops a running probe at its
// next pass. The deadline is on the media clock (`clock`, null: the real one), in seconds: a
// measurement that does not end before it gives the all-zero record, and a probe that starts
// after it allocates nothing.
void mw_tile_probe_run(mw_tile_intake *intake, int format, int copy_mode,
                       mw_tile_probe_done_fn done, void *job, double deadline_s,
                       const mw_clock *clock = nullptr);
