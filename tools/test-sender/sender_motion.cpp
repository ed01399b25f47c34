#include "tools/test-sender/sender_motion.h"

#include <algorithm>

namespace sender_motion {

std::vector<uint8_t> params_payload(const std::vector<uint8_t> &video_params) {
    // Sized first: growing a one-byte vector by insert trips GCC 12's bounds warning at -O3.
    std::vector<uint8_t> p(1 + video_params.size());
    p[0] = 1;
    std::copy(video_params.begin(), video_params.end(), p.begin() + 1);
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
