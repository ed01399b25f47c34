// Small helpers of the log writers: the name of a log's previous generation, two pacing tests
// and the escape for texts from the Mac.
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

// text[0..len) made safe for a log line: control bytes (zero included), DEL and the C1 controls
// written as UTF-8 become "\n", "\r", "\t" or "\xHH", a backslash "\\"; everything else is
// copied. A text from the Mac can then neither forge a line nor steer a terminal. Cut to
// size - 1 bytes, never inside an escape; returns the bytes written. Size 0 writes nothing.
size_t mw_log_escape(const char *text, size_t len, char *out, size_t size);

// The zero-terminated text escaped into a buffer of its own, for a log argument.
struct mw_log_text {
    char text[512];
};
mw_log_text mw_log_escaped(const char *text);
