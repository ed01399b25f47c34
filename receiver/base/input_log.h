// Input-path log lines: kept in a 64 KiB ring of whole lines that the Mac may ask for, and,
// while a marker file asks for it, mirrored to standard error and a rotated input debug log.
// Lines logged inside the global event tap's callback wait in a queue of the calling
// thread until the main loop flushes it, so the callback never touches a file or the lock.
#pragma once

#include <cstddef>

constexpr size_t MW_INPUT_RING_SIZE = 65536;
constexpr size_t MW_INPUT_LINE_MAX = 2048;
constexpr int MW_INPUT_TAP_QUEUE = 64;
constexpr size_t MW_INPUT_TAP_LINE = 512;
constexpr long long MW_INPUT_DEBUG_LOG_LIMIT = 5242880; // 5 MiB

void mw_input_log(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Copies the ring's whole lines, oldest first, while they fit in size - 1 bytes; ends with a
// zero byte and returns the bytes copied (0 for a null buf or size 0).
size_t mw_input_log_copy(char *buf, size_t size);

void mw_input_tap_enter(void);
void mw_input_tap_leave(void);
// Logs the calling thread's queued lines once it is outside the tap callback.
void mw_input_log_flush_tap(void);
