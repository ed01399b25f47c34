// The pattern camera: a capture device without hardware, for tests and benchmarks. It streams a
// moving picture as YUYV or MJPEG through the same conversion and stream thread as a real node,
// and fails on demand (no device, refused access, a refused open, a device that goes away, cut
// MJPEG pictures).
#pragma once

#include "platform/camera/camera.h"

#include <cstdint>
#include <vector>

struct mw_camera_pattern_config {
    int format = MW_CAMERA_YUYV;
    uint32_t width = 1280, height = 720;
    uint32_t fps = 30;
    bool paced = true;          // pictures at fps in real time, else one at each take
    bool absent = false;        // no device: an empty list, access "none"
    bool refused = false;       // a device this user may not open: access "refused", open fails
    uint32_t vanish_after = 0;  // pictures handed out before the device goes away (0 never)
    uint32_t corrupt_every = 0; // every Nth MJPEG picture is cut short (0 never)
};

struct mw_camera_pattern;

mw_camera_pattern *mw_camera_pattern_new(const mw_camera_pattern_config *config);
void mw_camera_pattern_free(mw_camera_pattern *pattern); // after every stream of it closed
// A backend over the pattern: one device, path "pattern", named "Pattern Camera", offering
// its size and 640 x 480 at its frame rate in its format.
mw_camera_backend mw_camera_pattern_backend(mw_camera_pattern *pattern);

// Picture `index` as the device sends it: YUYV rows of width * 2 bytes, or one JPEG (4:2:2).
// False when the width is odd or a side is 0 or above 8192.
bool mw_camera_pattern_render(int format, uint32_t width, uint32_t height, uint32_t index,
                              std::vector<uint8_t> &out);
