// The pool's switch files in the receiver's support folder: the latency probe ("latency-probe"
// exists: on) and the open-frame guard ("open-guard" beginning with "all": every present).
// Read on the packet thread at every native allocation; presentation reads the flags.
#pragma once

struct mw_tile_intake;

// Both switch files; a change of either is logged. Nothing without a non-empty HOME.
void mw_pool_read_switches(mw_tile_intake *in);
// The latency-probe file alone (a new frame size re-reads it). MW_RECEIVER_LATENCY_PROBE set
// to exactly "1" or "0" leaves the flag to the presenter's own setting.
void mw_pool_read_latency_switch(mw_tile_intake *in);
