// The rules one encoded camera frame keeps before it goes to the Mac: Annex-B start codes
// (00 00 00 01 or 00 00 01) before every unit; a key frame opens with its sequence and then its
// picture parameter set; any other frame carries neither; 1 byte to 1 MiB.
#pragma once

#include <cstddef>
#include <cstdint>

#define MW_CAMERA_FRAME_MAX 1048576u

// 0 when the frame keeps the rules, -1 otherwise.
int mw_camera_annexb_check(const uint8_t *bytes, size_t len, bool key);
