// Presentation scenarios: frames enter as tile packets through the intake at virtual arrival
// times (capture + network delay + optional jitter), each labelled in its pixel (0, 0), on the
// display simulator with a chosen present mode, panel and GPU cost. The result is the flip log
// (which frame on which vblank) and the presenter's counters.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace presentscenes {

struct Fixture {
    const char *name = "";
    double fps = 60;
    int frames = 60;
    double delay_ms = 3;    // capture to arrival
    double jitter_ms = 0;   // arrivals move uniformly within +-jitter (seeded)
    const char *mode = nullptr; // present-mode text; nullptr: the default mode
    double period_s = 1.0 / 60;
    double gpu_ms = 2;          // per command buffer
    bool suppress_presented = false; // presented handlers lost (the watchdog)
    uint32_t drop_ticks_at_frame = 0, drop_ticks = 0; // hitches: link ticks lost
    std::map<std::string, std::string> env;
    // Present-mode texts applied just before frame n's packet enters (n counts from 0).
    std::vector<std::pair<int, std::string>> modes_at;
};

struct Flip {
    uint64_t vblank = 0;
    int64_t vblank_ns = 0;
    uint32_t frame = 0; // the label: frame number + 1
};

struct Result {
    std::vector<Flip> flips;           // flipped drawables in order
    std::vector<int64_t> capture_ns;   // virtual capture time of frame i
    std::vector<int64_t> arrival_ns;   // virtual arrival time of frame i
    std::vector<double> latency;       // capture to glass of each first flip, in refreshes
    uint32_t superseded = 0;
    uint32_t hitches = 0;
    uint64_t presents_issued = 0;
    uint32_t watchdog_fires = 0;
    int32_t in_flight_end = 0;
    uint32_t park_bounds_hit = 0; // parked waits nobody woke, up to the presenter's destroy
    std::string log;
};

Result run(const Fixture &fixture);
// Latency percentile (0..100) of a result, in refreshes.
double percentile(std::vector<double> values, double pct);

} // namespace presentscenes
