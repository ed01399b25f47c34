// The statistics log: when the receiver's standard error goes nowhere useful (it was started
// by the system), standard error is sent through a pipe to a writer thread that appends it
// to ~/Library/Logs/MarlowaveDisplay.stats.log and rotates the file by size.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

constexpr int64_t MW_STATS_LOG_LIMIT = 2097152;         // 2 MiB
constexpr int64_t MW_STATS_LOG_LARGE_LIMIT = 134217728; // 128 MiB, with the ".stats.on" marker
constexpr size_t MW_STATS_WRITER_CHUNK = 8192;

// 0 off, 1 on (rotated at 2 MiB while written), 2 on with the large limit (checked only when
// the log is opened). var and sw may be null.
int mw_stats_log_choice(const char *var, const char *sw, int off_marker, int on_marker,
                        int stderr_useful);

// Evaluates the choice from the environment, the switch file and the markers, and starts,
// keeps or drops the redirection of standard error. Main thread only.
void mw_stats_log_update(void);

// The exit path: flushes standard error, ends the redirection (standard error then goes to
// /dev/null) and waits up to wait_ms for every writer to copy what its pipe still holds, so no
// line written before exit is lost. True when all writers ended in time. A writer whose pipe is
// still held open elsewhere (a child that inherited standard error) is not waited for longer.
bool mw_stats_log_finish(int64_t wait_ms);

// The last size - 1 bytes of the log (the whole log when shorter), zero-terminated; 0 or -1.
int mw_stats_log_tail(char *buf, size_t size, size_t *len);

// The log's path under home; 0 or -1.
int mw_stats_log_path(const char *home, char *buf, size_t size);

// The process-wide rotation limit the writer reads (0 = none).
void mw_stats_log_set_limit(int64_t limit);
int64_t mw_stats_log_limit(void);
// Whether standard error currently goes into the log.
int mw_stats_log_redirected(void);

// The writer's record: owned by the writer thread, which frees it when the pipe ends.
struct mw_stats_writer {
    int read_fd;
    int log_fd;
    int64_t bytes;                     // written to the current file
    char path[1024];                   // the log's path, for rotation
    const std::atomic<int64_t> *limit; // the rotation limit in force
};

// Writes one chunk read from the pipe: rotates first when the limit asks for it, keeping the
// current file's last line whole. Returns the bytes written.
size_t mw_stats_writer_put(mw_stats_writer *w, const char *chunk, size_t len);

// Starts a detached writer thread that reads read_fd until end of file and appends to
// log_fd (the open log at path, of bytes already). limit null means the process-wide limit.
// On success the thread owns both descriptors and closes them at its end; on failure
// (-1) nothing is closed.
int mw_stats_writer_start(int read_fd, int log_fd, const char *path, int64_t bytes,
                          const std::atomic<int64_t> *limit);
