// The disks census wired into the input table: the user's mounted volumes the core sends as
// packet 0x57. The mount table is /proc/self/mountinfo, or the file MW_RECEIVER_TEST_MOUNTINFO
// names (tests).
#pragma once

#include "receiver/base/neighbour_ops.h"

// The base table's members plus the census's (its thread's start and stop among them); made
// once, kept for the program's life.
const mw_input_ops *mw_wire_disks_input(const mw_input_ops *base);
