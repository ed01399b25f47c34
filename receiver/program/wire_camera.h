// The camera lent to the Mac, wired into the input table: the relay's source and encoder, and
// the camera status the core sends as packet 0x58. Capture nodes under /dev, or the pattern
// camera when MW_RECEIVER_TEST_CAMERA is "pattern" ("pattern-mjpeg": the same as MJPEG).
#pragma once

#include "receiver/base/neighbour_ops.h"

// The base table's members plus the camera's (the status thread's start and stop among them);
// made once, kept for the program's life.
const mw_input_ops *mw_wire_camera_input(const mw_input_ops *base);
