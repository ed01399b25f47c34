// Trace CSV: lines of every stage of the picture path, formatted by writers on any thread into
// an in-memory double buffer and moved to ~/Library/Logs/MarlowaveDisplay.trace.csv by a writer
// thread every 100 ms, while the marker file MarlowaveDisplay.trace.on exists beside it.
//
// A line is one kind tag, comma-separated fields and a newline, formatted into 320 bytes; a
// longer line keeps its first 318 bytes and a newline. When the writer cannot keep up, lines
// are dropped (never waited for) and the loss is logged. The file is opened O_APPEND,
// O_NOFOLLOW, O_CLOEXEC, mode 0600; at 256 MiB it is renamed to MarlowaveDisplay.trace.1.csv
// (replacing an older one) and a new file is started. Without HOME nothing is traced.
#pragma once

#include "platform/clock/clock.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

inline constexpr size_t MW_TRACE_BUFFER_BYTES = 4u << 20;
inline constexpr size_t MW_TRACE_LINE_BYTES = 320;

struct mw_trace_ring {
    std::mutex mutex;
    std::vector<char> buffers[2];
    size_t size = 0;
    size_t fill = 0;
    int active = 0;
    uint64_t dropped = 0;
};

int mw_trace_ring_init(mw_trace_ring *ring, size_t size);
// 0, or -1 when the active buffer has no room for the whole line (dropped and counted).
int mw_trace_ring_append(mw_trace_ring *ring, const char *bytes, size_t length);
// Hands out the active buffer and its fill and makes the other one active (writer only).
const char *mw_trace_ring_swap(mw_trace_ring *ring, size_t *length);
uint64_t mw_trace_ring_dropped(mw_trace_ring *ring);

// Where the trace goes; tests point it elsewhere and shrink the limits.
struct mw_trace_config {
    const char *home = nullptr;           // null: $HOME (unset: no trace)
    uint64_t rotate_bytes = 256ull << 20; // the file is rotated when it would pass this
    size_t buffer_bytes = MW_TRACE_BUFFER_BYTES;
    bool start_thread = true;        // false: passes run only by mw_trace_writer_pass
    const mw_clock *media = nullptr; // null: CLOCK_MONOTONIC (copied)
    const mw_clock *wall = nullptr;  // null: CLOCK_REALTIME (copied)
};

// Once per process: sets up the ring and starts the writer thread (a second call does nothing).
void mw_trace_start(void);
// The same with a configuration (first call wins; a test calls mw_trace_reset_for_test first).
void mw_trace_start_with(const mw_trace_config *config);
// Appends one line while trace writing is on; returns at once otherwise.
void mw_trace_line(const char *format, ...) __attribute__((format(printf, 1, 2)));
bool mw_trace_writing(void);
// Lines dropped so far because the buffer was full.
uint64_t mw_trace_dropped(void);
bool mw_trace_wanted(void);
void mw_trace_set_wanted(bool wanted);
// One pass of the writer thread: open, move the buffer, close, rotate, report drops.
void mw_trace_writer_pass(void);
// The trace file's path (empty without HOME).
int mw_trace_path(char *buf, size_t size);
int mw_trace_marker_path(char *buf, size_t size);
// Stops the writer thread, closes the file and forgets the ring (tests only).
void mw_trace_reset_for_test(void);

// Monotonic microseconds (CLOCK_MONOTONIC), 0 when the clock cannot be read.
uint64_t mw_tile_now_us(void);
// Line M for one motion-video frame (monotonic microsecond stamps).
void mw_trace_motion_frame(uint32_t number, uint64_t arrival_us, uint64_t submitted_us,
                           double decoder_us, uint64_t decoded_us, uint64_t handover_start_us,
                           uint64_t handover_end_us);
// Line C for one cursor report.
void mw_trace_cursor(int x, int y, int size_a, int size_b, char lane, double value, double time_ms);
// Line O: the media clock in seconds and the wall clock in ms.
void mw_trace_clock_anchor(void);
// Wall-clock ms of a media time t (s): realtime ms now - (media now - t) * 1000; 0 for t <= 0.
double mw_trace_wall_ms(double media_t);
