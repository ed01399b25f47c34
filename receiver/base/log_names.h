// Small helpers of the log writers: the name of a log's previous generation and two pacing
// tests.
#pragma once

#include <cstddef>
#include <cstdint>

// "a.log" -> "a.1.log"; any other path gets ".1" appended. 0, or -1 when an argument is
// missing or the name does not fit.
int mw_log_rotated_name(const char *path, char *buf, size_t size);

// 1 for the first 20 events of a kind and every 100th after that.
int mw_log_sample_due(uint64_t n);

// 1 when forced, never run (last_ms 0), or more than 9,999 ms have passed since last_ms.
int mw_interval_due(int force, uint64_t now_ms, uint64_t last_ms);
