#include "receiver/base/clocks.h"

#include "platform/clock/clock.h"

// The receiver's monotonic clock keeps counting while the machine sleeps, so timers measured
// across a sleep see the time that really passed; only input timing uses the clock that stops.

extern "C" int64_t mw_perf_now_us(void) {
    return mw_clock_continuous_ns() / MW_NS_PER_US;
}

extern "C" int64_t mw_perf_wall_ms(void) {
    return mw_clock_wall_ns() / MW_NS_PER_MS;
}

uint64_t mw_now_ms(void) {
    return static_cast<uint64_t>(mw_clock_continuous_ns() / MW_NS_PER_MS);
}

int64_t mw_now_uptime_ns(void) {
    return mw_clock_monotonic_ns();
}
