// The stream thread shared by every backend: it takes the newest raw picture from a grabber,
// converts it into an I420 frame and hands it on.
#pragma once

#include "platform/camera/camera.h"

struct mw_camera_raw {
    const uint8_t *bytes;
    size_t size;
    size_t stride; // YUYV row bytes
    int64_t time_ns;
};

struct mw_camera_grabber_ops {
    // Waits at most timeout_ms for pictures and takes the newest, giving older ones back:
    // 1 with raw filled (valid until put), 0 none yet, -1 the device is gone or failed.
    int (*take)(void *grabber, mw_camera_raw *raw, int timeout_ms);
    void (*put)(void *grabber);
    void (*destroy)(void *grabber);
};

// Starts the thread; owns the grabber from here on (destroyed by close, or now on failure).
mw_camera *mw_camera_stream_start(const mw_camera_grabber_ops *ops, void *grabber,
                                  const mw_camera_mode *mode, mw_camera_deliver_fn deliver,
                                  void *deliver_ctx);
