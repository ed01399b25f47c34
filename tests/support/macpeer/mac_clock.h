// The Mac's side of clock sync: from probe round trips (t1 sent and t4 received on the Mac's
// clock, t2 and t3 from the receiver's reply) to the offset report of its clock packet.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace macpeer {

struct ClockSample {
    double t1, t2, t3, t4; // milliseconds
};

struct ClockReport {
    double offset_ms = 0; // receiver's clock minus the Mac's
    double rtt_ms = 0;
    double spread_ms = 0;
    double drift_ppm = 0;
    int samples = 0;
};

// Uses the half of the samples with the shortest round trips: the median of their offsets, the
// smallest round trip, the spread of those offsets, and the drift as the slope of the offsets.
ClockReport estimate_clock(const std::vector<ClockSample> &samples);
// The clock packet's payload: {"clockOffset":{...},"displaysAsleep":false}.
std::string clock_packet_json(const ClockReport &r, double age_ms, bool with_drift = true);

} // namespace macpeer
