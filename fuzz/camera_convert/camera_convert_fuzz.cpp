// The first byte picks the format and the frame's size; the rest is what the device sent.
#include "platform/camera/camera_convert.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    static const uint32_t sides[][2] = {{320, 240}, {64, 48}, {2, 1}, {17, 9}};
    const uint32_t *side = sides[(data[0] >> 1) & 3];
    mw_camera_frame *frame = mw_camera_frame_new(side[0], side[1]);
    if (!frame) return 0;
    if (data[0] & 1)
        mw_camera_mjpeg_to_i420(data + 1, size - 1, frame);
    else
        mw_camera_yuyv_to_i420(data + 1, size - 1, size_t(side[0]) * 2, frame);
    mw_camera_frame_release(frame);
    return 0;
}
