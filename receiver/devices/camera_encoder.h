// The camera's H.264 encoder for the relay: libx264 through libavcodec, in software (no hardware
// encoder is at hand here). Baseline, no frame reordering and no look-ahead, so each frame's
// bytes come out before encode returns; a key frame at least every 30 frames, 4 Mb/s at 30
// frames a second. The size is fixed by the first frame; a frame of another size is refused.
// Each output passes mw_camera_annexb_check, else the relay hears of a failure (length 0).
#pragma once

#include "receiver/link/relay_session.h"

#define MW_CAMERA_ENCODE_BITRATE 4000000
#define MW_CAMERA_ENCODE_KEY_INTERVAL 30

// The relay's encoder table. Its frames are `mw_camera_frame`s (platform/camera).
mw_camera_encoder_ops mw_camera_encoder_table(void);
