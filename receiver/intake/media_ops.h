// The decoders-and-sound table of the core's neighbours, as far as it needs no receiver
// record: hardware HEVC, volume control, pink-edge availability, the output's volume and
// mute. The members that act on the receiver's own decoders and sound (reset, visibility,
// motion reset, idle close) are filled by whoever keeps those roads in the receiver.
#pragma once

#include "receiver/base/neighbour_ops.h"

void mw_intake_fill_media_ops(mw_media_ops *ops);
