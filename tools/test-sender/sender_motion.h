// The test sender's motion video: the tile stream's pictures between whole tile frames as HEVC
// motion frames (0x27) after one motion parameter packet (0x28), the way a Mac sends a window
// that moves fast. Every motion frame is newer than the tile frame before it, so it is shown.
#pragma once

#include <cstdint>
#include <vector>

namespace sender_motion {

// 0x28: the version byte, then the video parameter payload (its codec byte first, 2 for HEVC).
std::vector<uint8_t> params_payload(const std::vector<uint8_t> &video_params);
// 0x27: version, flags (0x80 on a key frame), sequence and capture time big-endian, then the
// access unit's length-prefixed NAL units.
std::vector<uint8_t> frame_payload(const std::vector<uint8_t> &units, bool key, uint32_t sequence,
                                   uint64_t capture_ns);

} // namespace sender_motion
