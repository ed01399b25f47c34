// The receiver's clocks. mw_perf_now_us and mw_perf_wall_ms are exported under these plain
// names so every part of the program can call them.
#pragma once

#include <cstdint>

extern "C" {
int64_t mw_perf_now_us(void);  // monotonic microseconds, counting through sleep
int64_t mw_perf_wall_ms(void); // wall-clock milliseconds since 1970
}
uint64_t mw_now_ms(void);       // monotonic milliseconds, counting through sleep: the timer base
int64_t mw_now_uptime_ns(void); // nanoseconds that stop while the machine sleeps (input timing)
