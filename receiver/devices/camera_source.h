// The camera the Mac borrows, as the relay opens and closes it: the first capture device by
// name that offers 1280 x 720 at 30 frames a second, streamed in that mode. Each frame reaches
// the relay as a lent `mw_camera_frame` (platform/camera); a device that goes away reaches it
// once as null.
#pragma once

#include "platform/camera/camera.h"
#include "receiver/link/relay_session.h"

#define MW_CAMERA_LEND_WIDTH 1280u
#define MW_CAMERA_LEND_HEIGHT 720u
#define MW_CAMERA_LEND_FPS 30u

struct mw_camera_lender {
    mw_camera_backend backend;
};

// The device and mode to stream: 0, or -1 when no device offers the size at that rate. YUYV
// is taken before MJPEG on one device (no decode, no loss).
int mw_camera_lend_choose(const mw_camera_backend *backend, mw_camera_device *device,
                          mw_camera_mode *mode);

// The relay's source table over the lender, which must outlive it.
mw_camera_source_ops mw_camera_source_table(mw_camera_lender *lender);
