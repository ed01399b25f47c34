// Step aside, the ribbon alone and show on iMac joined to this receiver: the hosts they act
// through (the picture window, the presenter's picture, the busy flags, the relay, the packet
// sender, the workspace) and the members of the windows table that reach them. One set for the
// process, started once the display and its window layer exist. Main thread only.
#pragma once

#include "receiver/base/neighbour_ops.h"

// A copy of `base` (may be null) with the step-aside, ribbon and show-on-iMac members filled
// in; the table lives as long as the process.
const mw_windows_ops *mw_windows_with_step_aside(const mw_windows_ops *base);
// The windows table's start: the flows get their hosts and the layer's window server.
void mw_step_aside_wire_start(mw_receiver *r, void *window_layer);
// Before the window layer goes: the flows' windows go first.
void mw_step_aside_wire_stop(void);
