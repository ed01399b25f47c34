// A bounded reader of the sequence parameter set: the cropped picture size, the bit depth
// and the chroma format, without trusting a single field of the input.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/video/nal_units.h"

struct mw_sps_info {
    uint32_t width, height; // after the cropping (conformance) window
    uint32_t bit_depth;     // luma bit depth
    uint32_t chroma_format; // 0 monochrome, 1 4:2:0, 2 4:2:2, 3 4:4:4
};

// unit: one SPS NAL unit with its header, without start code or length. 0 or -1 when the
// unit is not an SPS, is cut short, or holds values out of range (sizes above 16384).
int mw_sps_read(mw_video_codec codec, const uint8_t *unit, size_t length, mw_sps_info *out);
