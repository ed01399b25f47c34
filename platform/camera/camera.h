// Cameras as the programs use them: list the capture devices, read the modes each offers, and
// stream one of them. A stream runs on its own thread and hands each picture, as a lent I420
// frame, to one callback; when the program is slower than the camera, older pictures are
// dropped and only the newest is handed on. After close returns no callback of that stream
// runs. A device that goes away (unplugged, an I/O error) calls back once with no frame.
//
// A backend is a table: V4L2 capture nodes under a settable /dev root, or the pattern camera
// of camera_pattern.h.
#pragma once

#include "platform/camera/camera_frame.h"

#include <cstddef>
#include <cstdint>

enum mw_camera_format : int { MW_CAMERA_YUYV = 1, MW_CAMERA_MJPEG = 2 };

struct mw_camera_device {
    char path[256]; // the node ("<root>/video0"), or the backend's own name
    char name[64];  // the driver's card name
};

// One picture size at one frame rate: a frame every interval_num / interval_den seconds.
struct mw_camera_mode {
    int format; // mw_camera_format
    uint32_t width, height;
    uint32_t interval_num, interval_den;
};

// Whether the mode runs at `fps` frames a second (within a thousandth).
bool mw_camera_mode_has_fps(const mw_camera_mode *mode, uint32_t fps);

// Called on the stream's thread: a frame lent for the call (retain it to keep it), or null
// once when the device stopped for good.
using mw_camera_deliver_fn = void (*)(void *ctx, mw_camera_frame *frame);

struct mw_camera;

// What a program may ask of the cameras here.
enum mw_camera_access : int {
    MW_CAMERA_ACCESS_NONE = 0,    // no capture device
    MW_CAMERA_ACCESS_ALLOWED = 1, // some device opens for this user
    MW_CAMERA_ACCESS_REFUSED = 2, // devices exist, every one refuses this user
};

struct mw_camera_backend {
    void *ctx;
    // Capture devices in name order (video2 before video10); how many were written.
    int (*list)(void *ctx, mw_camera_device *out, int max);
    // The device's modes in the formats above; how many were written, -1 when it cannot be read.
    int (*modes)(void *ctx, const char *path, mw_camera_mode *out, int max);
    mw_camera_access (*access)(void *ctx);
    // Starts streaming; null when the device cannot be opened or refuses the mode.
    mw_camera *(*open)(void *ctx, const char *path, const mw_camera_mode *mode,
                       mw_camera_deliver_fn deliver, void *deliver_ctx);
};

// V4L2 capture nodes under dev_root ("/dev" when null); the string must outlive the table's use.
mw_camera_backend mw_camera_v4l2(const char *dev_root);

// Stops the stream, waits for a callback in progress, frees it. Null is allowed. Not from the
// stream's own callback.
void mw_camera_close(mw_camera *camera);
// Pictures the stream dropped as undecodable (a corrupt MJPEG frame, a short buffer).
uint64_t mw_camera_dropped(const mw_camera *camera);
// Pictures handed to the callback.
uint64_t mw_camera_delivered(const mw_camera *camera);
