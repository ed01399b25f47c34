// The sender's encoder settings, one place for the sender and for tests that encode the same
// pictures in process to know what quality its stream can reach.
#pragma once

#include "tests/support/videostream/videostream.h"

#include <cstdint>

namespace sender_video {

// A fixed quantiser (the picture's quality does not follow the link), a key frame every four
// seconds; HEVC for motion frames, H.264 for --video.
inline mwtest::EncodeOptions encode_options(bool motion, uint32_t fps) {
    mwtest::EncodeOptions o;
    o.codec = motion ? mwtest::Codec::HEVC : mwtest::Codec::H264;
    o.qp = 22;
    o.keyint = static_cast<int>(fps) * 4;
    return o;
}

} // namespace sender_video
