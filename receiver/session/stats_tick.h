// The once-a-second statistics of a live session: the "[stats]" line in the form of the picture
// path in use (tiles, VideoToolbox video, NV12 upload), the picture-rest sample for the nap answer,
// and the two support files that act at once ("audio-mute", "brightness-request").
#pragma once

#include "receiver/session/receiver.h"

#include <cstddef>
#include <cstdint>

void mw_session_stats_tick(mw_receiver *r, uint64_t elapsed_ms);

// Seconds since the picture last moved (-1 before the first sample).
int64_t mw_picture_rest_seconds(const mw_receiver *r, int64_t now_wall_ms);

// The queue time of the socket's unread bytes at the interval's read rate, in ms.
double mw_stats_queue_ms(int64_t queued_bytes, uint64_t received_bytes, double seconds);
