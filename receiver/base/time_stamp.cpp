#include "receiver/base/time_stamp.h"

#include <cstdio>
#include <ctime>

#include "receiver/base/clocks.h"

const char *mw_main_time_stamp(void) {
    // One buffer per thread: lines are formatted on several threads, and a shared buffer
    // could hand one thread the text another is halfway through writing.
    thread_local char buf[16];
    int64_t ms = mw_perf_wall_ms();
    time_t secs = static_cast<time_t>(ms / 1000);
    int millis = static_cast<int>(ms % 1000);
    if (millis < 0) {
        millis += 1000;
        secs -= 1;
    }
    struct tm tm_local {};
    if (!localtime_r(&secs, &tm_local)) {
        std::snprintf(buf, sizeof buf, "00:00:00.000");
        return buf;
    }
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", tm_local.tm_hour, tm_local.tm_min,
                  tm_local.tm_sec, millis);
    return buf;
}
