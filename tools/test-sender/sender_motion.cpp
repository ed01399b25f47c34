#include "tools/test-sender/sender_motion.h"

namespace sender_motion {

std::vector<uint8_t> params_payload(const std::vector<uint8_t> &video_params) {
    std::vector<uint8_t> p = {1};
    p.insert(p.end(), video_params.begin(), video_params.end());
    return p;
}

std::vector<uint8_t> frame_payload(const std::vector<uint8_t> &units, bool key, uint32_t sequence,
                                   uint64_t capture_ns) {
    std::vector<uint8_t> p = {1, uint8_t(key ? 0x80 : 0)};
    for (int shift = 24; shift >= 0; shift -= 8) p.push_back(uint8_t(sequence >> shift));
    for (int shift = 56; shift >= 0; shift -= 8) p.push_back(uint8_t(capture_ns >> shift));
    p.insert(p.end(), units.begin(), units.end());
    return p;
}

} // namespace sender_motion
