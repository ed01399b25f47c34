/*
 * Reduces probe round trips to one clock report, trusting the quickest ones most, and prints such
 * a report as the JSON payload of the clock packet.
 */
#include "tests/support/macpeer/mac_clock.h"

#include <algorithm>
#include <cstdio>

namespace macpeer {

ClockReport estimate_clock(const std::vector<ClockSample> &all) {
    ClockReport r;
    if (all.empty()) return r;
    std::vector<ClockSample> s = all;
    auto rtt = [](const ClockSample &c) { return (c.t4 - c.t1) - (c.t3 - c.t2); };
    std::sort(s.begin(), s.end(),
              [&](const ClockSample &a, const ClockSample &b) { return rtt(a) < rtt(b); });
    // Rounds up, so one sample is kept of one, and three of five.
    s.resize((s.size() + 1) / 2);
    std::vector<double> offsets;
    // With t1=100, t2=155, t3=157, t4=112 the offset is (55 + 45) / 2 = 50 and the round trip 12 -
    // 2 = 10.
    for (const auto &c : s)
        offsets.push_back(((c.t2 - c.t1) + (c.t3 - c.t4)) / 2);
    std::vector<double> sorted = offsets;
    std::sort(sorted.begin(), sorted.end());
    // For an even count this is the upper of the middle two.
    r.offset_ms = sorted[sorted.size() / 2];
    r.rtt_ms = rtt(s.front());
    r.spread_ms = sorted.back() - sorted.front();
    r.samples = static_cast<int>(all.size());
    if (s.size() >= 2) {
        double mx = 0, my = 0;
        for (size_t i = 0; i < s.size(); i++) {
            mx += s[i].t1;
            my += offsets[i];
        }
        mx /= s.size();
        my /= s.size();
        double num = 0, den = 0;
        for (size_t i = 0; i < s.size(); i++) {
            num += (s[i].t1 - mx) * (offsets[i] - my);
            den += (s[i].t1 - mx) * (s[i].t1 - mx);
        }
        // The slope is in ms per ms, so 0.00002 becomes 20 ppm. If the kept samples share one t1,
        // den is 0 and the drift stays 0.
        if (den > 0) r.drift_ppm = num / den * 1e6;
    }
    return r;
}

std::string clock_packet_json(const ClockReport &r, double age_ms, bool with_drift) {
    char buf[512];
    int n = snprintf(buf, sizeof buf,
                     "{\"clockOffset\":{\"version\":1,\"offsetMs\":%.6f,\"rttMs\":%.6f,"
                     "\"spreadMs\":%.6f,\"samples\":%d,\"ageMs\":%.3f",
                     r.offset_ms, r.rtt_ms, r.spread_ms, r.samples, age_ms);
    std::string out(buf, static_cast<size_t>(n));
    if (with_drift) {
        snprintf(buf, sizeof buf, ",\"driftPpm\":%.3f", r.drift_ppm);
        out += buf;
    }
    // The first brace closes clockOffset, which puts driftPpm inside it.
    return out + "},\"displaysAsleep\":false}";
}

} // namespace macpeer
