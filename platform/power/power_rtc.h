// The scheduled wake of a nap: the real-time clock's wake alarm ("wakealarm" under
// /sys/class/rtc/rtc0, a settable root so tests use a folder of their own). It is absolute
// wall-clock seconds and outlives the program that set it, as a scheduled power event does.
#pragma once

#include <cstddef>
#include <cstdint>

#define MW_RTC_DEFAULT_ROOT "/sys/class/rtc/rtc0"

// 0 when the alarm now holds `at` (written, then read back), else -errno. An alarm already set
// is refused by the kernel, so the caller cancels first.
int mw_power_wake_schedule(const char *rtc_root, int64_t at);
// Clears the alarm only while it holds `at`: 0 cleared, -ENOENT when it holds something else or
// nothing (not found), other -errno on failure.
int mw_power_wake_cancel(const char *rtc_root, int64_t at);
// The alarm's time, 0 when none, -errno when it cannot be read.
int64_t mw_power_wake_read(const char *rtc_root);
