// Clock sync with the sender: the answer to its UDP clock probes, and the offset between the two
// clocks that the sender measures and reports in its clock packet ("clockOffset"), trusted for a
// few seconds to correct latency figures that mix the two clocks.
#pragma once

#include <cstddef>
#include <cstdint>

#define MW_CLOCK_PROBE_BYTES 16 // "MWT1", 12 opaque bytes echoed back
#define MW_CLOCK_REPLY_BYTES 32 // "MWT2", the echoed bytes, t2 and t3 (big-endian)
#define MW_CLOCK_OFFSET_PAYLOAD_MAX 1023

// The sender's reported offset. All zero means no valid offset.
struct mw_clock_offset {
    double offsetMs;
    double rttMs;
    double spreadMs;
    double driftPpm; // not a number when the report had none
    int32_t samples;
    uint64_t expiry; // monotonic microseconds (the clock of mw_perf_now_us)
};

// Latency figures whose samples mix the sender's clock and ours.
struct mw_latency_acc {
    uint32_t count;
    int64_t total;   // microseconds
    int64_t largest; // microseconds
};

// Fills the 32-byte reply to a 16-byte "MWT1" probe. t2 and t3 are readings of the uptime clock
// in nanoseconds; t3 is held within 100 ms after t2. 0, or -1 for anything but a probe.
int mw_clock_probe_reply(const uint8_t *request, size_t len, uint64_t t2, uint64_t t3,
                         uint8_t out[MW_CLOCK_REPLY_BYTES]);

// Reads the "clockOffset" object of a clock packet's payload. The record is cleared first and
// stays all zero (invalid) on any failure.
bool mw_clock_parse_offset(mw_clock_offset *out, const char *payload, size_t len, uint64_t now_us);
// Checks the values of a report and fills the record (driftPpm not a number); the report is
// trusted until 6 s after the sender measured it. False, with the record cleared, when a value
// is out of range.
bool mw_clock_offset_check(mw_clock_offset *out, double version, int32_t samples, uint64_t now_us,
                           double offsetMs, double rttMs, double spreadMs, double ageMs);
bool mw_clock_offset_valid(const mw_clock_offset *rec, uint64_t now_us);
// Moves the accumulated latencies onto our clock while the offset is valid.
void mw_clock_correct_latency(const mw_clock_offset *rec, uint64_t now_us, mw_latency_acc *acc);
