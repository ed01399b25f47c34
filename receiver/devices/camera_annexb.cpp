#include "receiver/devices/camera_annexb.h"

#include "platform/video/nal_units.h"

namespace {

// The length of the start code at `at`, 0 when there is none.
size_t start_code(const uint8_t *b, size_t len, size_t at) {
    if (len - at >= 4 && b[at] == 0 && b[at + 1] == 0 && b[at + 2] == 0 && b[at + 3] == 1) return 4;
    if (len - at >= 3 && b[at] == 0 && b[at + 1] == 0 && b[at + 2] == 1) return 3;
    return 0;
}

} // namespace

int mw_camera_annexb_check(const uint8_t *bytes, size_t len, bool key) {
    if (!bytes || len == 0 || len > MW_CAMERA_FRAME_MAX) return -1;
    size_t at = 0;
    int units = 0;
    int first[2] = {-1, -1};
    bool sets = false;
    while (at < len) {
        const size_t sc = start_code(bytes, len, at);
        if (sc == 0) return -1;
        at += sc;
        // The unit runs to the next start code (emulation prevention keeps 00 00 0x out of it).
        size_t end = at;
        while (end < len && start_code(bytes, len, end) == 0)
            ++end;
        if (end == at) return -1;
        const int type = mw_nal_type(MW_VIDEO_H264, bytes + at, end - at);
        if (units < 2) first[units] = type;
        if (mw_nal_is_parameter_set(MW_VIDEO_H264, type)) sets = true;
        ++units;
        at = end;
    }
    if (key) return first[0] == 7 && first[1] == 8 ? 0 : -1;
    return sets ? -1 : 0;
}
