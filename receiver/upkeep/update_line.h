// The updater's status line on the ready screen: what an update the Mac asked for is doing, or
// that a release is readied. Every change raises serial, so the screen can tell it must redraw.
#pragma once

#include "receiver/base/neighbour_ops.h" // mw_update_line, the record the ready window reads

#include <stdint.h>

enum {
    MW_UPDATE_LINE_NONE = 0,
    MW_UPDATE_LINE_UPDATING = 1, // step 0 downloading (to 0.85), 1 installing, 2 restarting
    MW_UPDATE_LINE_FAILED = 2,   // back to none 600 s later
    MW_UPDATE_LINE_READY = 3,    // version names the readied release
};

// The line with the time it last failed.
struct mw_update_line_keeper {
    mw_update_line line;
    int64_t failed_at;
};

// Sets the line (version cut to 31 bytes); nothing changes when all four values are as they
// are. Turning to FAILED records now.
void mw_update_line_set(mw_update_line_keeper *k, int state, int step, float progress,
                        const char *version, int64_t now);
// UPDATING at a step: progress 0.9 for installing, 1.0 for restarting, else 0.
void mw_update_line_step(mw_update_line_keeper *k, int step, int64_t now);
// While downloading: progress is the whole percentage of 85 reached, so a full download fills
// the bar to 0.85.
void mw_update_line_fetched(mw_update_line_keeper *k, uint64_t received, uint64_t expected,
                            int64_t now);
// The line as it should be shown now (a failure 600 s old is cleared first).
mw_update_line mw_update_line_read(mw_update_line_keeper *k, int64_t now);
