/*
 * Collects trace lines from any thread in memory and writes them to a CSV file from a single
 * writer, so callers never wait for the disk. A line is formatted on the caller's stack and
 * appended to one of two buffers; each writer pass swaps the buffers and writes out the filled
 * one. Turning the trace on or off only sets a wish, and the next pass opens or closes the file
 * and switches the writing flag that callers check. mw_trace_start or mw_trace_start_with must
 * come first, since without buffers a pass does nothing.
 */
#include "receiver/present/trace_csv.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace {

constexpr int64_t kPassNs = 100 * MW_NS_PER_MS;
// How long a closing pass waits for callers that saw the writing flag still set.
constexpr int64_t kFinishNs = 20 * MW_NS_PER_MS;

// The file descriptor, its size and the dropped count last reported belong to whoever holds
// writer_mu; the ring has its own mutex. The configuration and home are set before the thread
// starts and read by it without start_mu.
struct Trace {
    std::mutex start_mu; // start and reset
    bool started = false;
    mw_trace_config config;
    std::string home;
    mw_clock media{};
    mw_clock wall{};
    mw_trace_ring ring;
    std::atomic<bool> wanted{false};
    std::atomic<bool> writing{false};
    // Writer side (the writer thread, or a test calling passes).
    std::mutex writer_mu;
    int fd = -1;
    uint64_t file_bytes = 0;
    uint64_t dropped_seen = 0;
    std::thread thread;
    std::atomic<bool> stop{false};
};

// If it were destroyed at exit with its thread still joinable, std::thread would end the process
// through std::terminate.
Trace &trace() {
    static Trace *t = new Trace; // lives until the process ends, as its writer thread does
    return *t;
}

void sleep_ns(int64_t ns) {
    struct timespec ts {
        time_t(ns / MW_NS_PER_SEC), long(ns % MW_NS_PER_SEC)
    };
    // nanosleep leaves the remaining time in ts, so a signal does not shorten the pause or start
    // it over.
    while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
    }
}

// An empty result means there is no home directory; the callers then open no file and return no
// path.
std::string logs_dir(const Trace &t) {
    if (t.home.empty()) return {};
    return t.home + "/Library/Logs";
}

// Results are ignored because the directories usually exist already; a real failure shows when the
// file is opened.
void make_dirs(const std::string &home) {
    const std::string lib = home + "/Library";
    mkdir(lib.c_str(), 0700);
    mkdir((lib + "/Logs").c_str(), 0700);
}

int open_trace(Trace &t, const std::string &path) {
    make_dirs(t.home);
    // Appending keeps the lines of earlier runs. O_NOFOLLOW refuses a symbolic link as the file
    // itself, and the check below accepts only a regular file.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    // Starting from the existing size makes rotation count what earlier runs wrote.
    t.file_bytes = uint64_t(st.st_size);
    return fd;
}

// Continues after short writes and interruptions. Any other error gives up the rest of this block.
void write_all(int fd, const char *p, size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += w;
        n -= size_t(w);
    }
}

void write_out(Trace &t, const char *bytes, size_t n) {
    if (t.fd < 0 || n == 0) return;
    // Rotates before the write, so a block is never split between files. With a limit of 1000, 900
    // bytes in the file and 200 to add, the old file is moved away first. An empty file takes a
    // block of any size, since rotating it would gain nothing.
    if (t.config.rotate_bytes > 0 && t.file_bytes > 0 && t.file_bytes + n > t.config.rotate_bytes) {
        const std::string path = logs_dir(t) + "/MarlowaveDisplay.trace.csv";
        const std::string old = logs_dir(t) + "/MarlowaveDisplay.trace.1.csv";
        close(t.fd);
        t.fd = -1;
        // The rename replaces the previous old file, so one is kept at most. If it fails, the same
        // file is opened again and grows on.
        if (rename(path.c_str(), old.c_str()) == 0)
            std::fprintf(stderr, "[tile] trace file rotated at %llu MiB\n",
                         (unsigned long long)(t.config.rotate_bytes >> 20));
        t.fd = open_trace(t, path);
        // This block is lost, but with fd at -1 the next pass tries to open the file again while
        // the trace is wanted.
        if (t.fd < 0) {
            t.writing.store(false);
            return;
        }
    }
    write_all(t.fd, bytes, n);
    t.file_bytes += n;
}

void writer_thread() {
    Trace &t = trace();
    while (!t.stop.load()) {
        sleep_ns(kPassNs);
        // Checked again after the sleep so that a stop request does not start another pass.
        if (t.stop.load()) break;
        mw_trace_writer_pass();
    }
}

} // namespace

// Both buffers get their full size here, so appending never allocates. The size is set last: after
// a failed first call it is still 0, and appends are refused.
int mw_trace_ring_init(mw_trace_ring *ring, size_t size) {
    if (!ring || size == 0) return -1;
    std::lock_guard<std::mutex> lock(ring->mutex);
    try {
        ring->buffers[0].assign(size, 0);
        ring->buffers[1].assign(size, 0);
    } catch (...) {
        ring->buffers[0].clear();
        ring->buffers[1].clear();
        return -1;
    }
    ring->size = size;
    ring->fill = 0;
    ring->active = 0;
    ring->dropped = 0;
    return 0;
}

int mw_trace_ring_append(mw_trace_ring *ring, const char *bytes, size_t length) {
    if (!ring || !bytes) return -1;
    std::lock_guard<std::mutex> lock(ring->mutex);
    // Subtracting avoids an overflow in fill plus length. A line goes in whole or not at all: with
    // size 100 and fill 90, 10 bytes fit and 11 are dropped and counted.
    if (ring->size == 0 || length > ring->size - ring->fill) {
        ++ring->dropped;
        return -1;
    }
    std::memcpy(ring->buffers[ring->active].data() + ring->fill, bytes, length);
    ring->fill += length;
    return 0;
}

// Hands the filled buffer to the caller and lets appends go on in the other one. The returned
// bytes stay untouched only until the next swap, so there must be one consumer, and it must finish
// with them first. An empty buffer gives a valid pointer with length 0.
const char *mw_trace_ring_swap(mw_trace_ring *ring, size_t *length) {
    if (length) *length = 0;
    if (!ring) return nullptr;
    std::lock_guard<std::mutex> lock(ring->mutex);
    if (ring->size == 0) return nullptr;
    const char *out = ring->buffers[ring->active].data();
    if (length) *length = ring->fill;
    ring->active ^= 1;
    ring->fill = 0;
    return out;
}

uint64_t mw_trace_ring_dropped(mw_trace_ring *ring) {
    if (!ring) return 0;
    std::lock_guard<std::mutex> lock(ring->mutex);
    return ring->dropped;
}

void mw_trace_start(void) {
    mw_trace_start_with(nullptr);
}

void mw_trace_start_with(const mw_trace_config *config) {
    Trace &t = trace();
    std::lock_guard<std::mutex> lock(t.start_mu);
    if (t.started) return;
    // Set before anything can fail, so later calls do nothing even if the buffers could not be
    // allocated.
    t.started = true;
    t.config = config ? *config : mw_trace_config{};
    const char *home = t.config.home ? t.config.home : std::getenv("HOME");
    t.home = home && *home ? home : "";
    t.media = t.config.media ? *t.config.media : *mw_clock_real_monotonic();
    t.wall = t.config.wall ? *t.config.wall : *mw_clock_real_wall();
    t.config.home = nullptr; // not kept: the caller's text may go
    t.config.media = t.config.wall = nullptr;
    if (mw_trace_ring_init(&t.ring, t.config.buffer_bytes) != 0) return;
    // Without the thread, the caller has to run mw_trace_writer_pass itself.
    if (t.config.start_thread) {
        t.stop.store(false);
        t.thread = std::thread(writer_thread);
    }
}

void mw_trace_reset_for_test(void) {
    Trace &t = trace();
    std::lock_guard<std::mutex> lock(t.start_mu);
    t.stop.store(true);
    // The join comes before taking writer_mu: the thread needs that mutex to finish its pass, and
    // holding it here would deadlock.
    if (t.thread.joinable()) t.thread.join();
    std::lock_guard<std::mutex> w(t.writer_mu);
    t.writing.store(false);
    t.wanted.store(false);
    if (t.fd >= 0) close(t.fd);
    t.fd = -1;
    t.file_bytes = 0;
    t.dropped_seen = 0;
    {
        std::lock_guard<std::mutex> r(t.ring.mutex);
        t.ring.buffers[0].clear();
        t.ring.buffers[1].clear();
        t.ring.size = t.ring.fill = 0;
        t.ring.dropped = 0;
    }
    // Lets the next start call set everything up again.
    t.started = false;
}

bool mw_trace_writing(void) {
    // Pairs with the release store in the writer pass.
    return trace().writing.load(std::memory_order_acquire);
}

uint64_t mw_trace_dropped(void) {
    return mw_trace_ring_dropped(&trace().ring);
}

bool mw_trace_wanted(void) {
    return trace().wanted.load();
}

void mw_trace_set_wanted(bool wanted) {
    // Takes effect at the next writer pass, so lines sent before that are still discarded after
    // turning the trace on.
    trace().wanted.store(wanted);
}

void mw_trace_line(const char *format, ...) {
    Trace &t = trace();
    // Leaves before formatting, so a call costs little while the trace is off.
    if (!t.writing.load(std::memory_order_acquire)) return;
    char line[MW_TRACE_LINE_BYTES];
    va_list ap;
    va_start(ap, format);
    // Returns the length the whole line would have needed, which is how a cut is noticed below. In
    // a 256-byte buffer a line of 300 is cut to 254 characters plus the newline, while one of 255
    // fits unchanged.
    const int n = std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    if (n <= 0) return;
    size_t len = size_t(n);
    if (len > MW_TRACE_LINE_BYTES - 1) {
        // A cut line still ends its own line, so it never swallows the next one.
        len = MW_TRACE_LINE_BYTES - 2;
        line[len++] = '\n';
    }
    mw_trace_ring_append(&t.ring, line, len);
}

int mw_trace_path(char *buf, size_t size) {
    const std::string dir = logs_dir(trace());
    if (dir.empty() || !buf) return -1;
    const int n = std::snprintf(buf, size, "%s/MarlowaveDisplay.trace.csv", dir.c_str());
    // A path that does not fit is reported as a failure, although buf then holds a cut version of
    // it.
    return n > 0 && size_t(n) < size ? 0 : -1;
}

int mw_trace_marker_path(char *buf, size_t size) {
    const std::string dir = logs_dir(trace());
    if (dir.empty() || !buf) return -1;
    const int n = std::snprintf(buf, size, "%s/MarlowaveDisplay.trace.on", dir.c_str());
    return n > 0 && size_t(n) < size ? 0 : -1;
}

// One round of the writer: open the file if wanted, write what was collected, close the file if no
// longer wanted, then report drops. writer_mu keeps two passes from swapping buffers under each
// other.
void mw_trace_writer_pass(void) {
    Trace &t = trace();
    std::lock_guard<std::mutex> lock(t.writer_mu);
    if (t.ring.size == 0) return;
    const std::string dir = logs_dir(t);
    if (t.wanted.load() && t.fd < 0 && !dir.empty()) {
        const std::string path = dir + "/MarlowaveDisplay.trace.csv";
        t.fd = open_trace(t, path);
        if (t.fd >= 0) {
            // Set only once the file is open, so callers do not fill the buffer with lines that
            // have nowhere to go.
            t.writing.store(true, std::memory_order_release);
            std::fprintf(stderr, "[tile] trace on: %s\n", path.c_str());
        }
    }
    size_t n = 0;
    // Swaps even without a file, which discards anything left in the buffer.
    const char *bytes = mw_trace_ring_swap(&t.ring, &n);
    if (t.fd >= 0 && n > 0) write_out(t, bytes, n);
    if (!t.wanted.load() && t.fd >= 0) {
        // The flag goes down first, then comes the wait, then a second swap. A caller that passed
        // the check just before can still append its line, and this swap picks it up.
        t.writing.store(false, std::memory_order_release);
        sleep_ns(kFinishNs); // lines being formatted finish
        bytes = mw_trace_ring_swap(&t.ring, &n);
        write_out(t, bytes, n);
        // A rotation in the last write can already have closed the file and failed to open a new
        // one.
        if (t.fd >= 0) close(t.fd);
        t.fd = -1;
        std::fprintf(stderr, "[tile] trace off\n");
    }
    const uint64_t dropped = mw_trace_ring_dropped(&t.ring);
    // The ring's count is a running total, so only the growth is printed: 8 after 5 reports 3
    // lines.
    if (dropped != t.dropped_seen) {
        std::fprintf(stderr, "[tile] trace dropped %llu lines (buffer full)\n",
                     (unsigned long long)(dropped - t.dropped_seen));
        t.dropped_seen = dropped;
    }
}

// Monotonic microseconds, or 0 if the clock cannot be read. 5 s and 250000 ns give 5000250.
uint64_t mw_tile_now_us(void) {
    struct timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
    return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

// Converts a media time in seconds to wall time by its age. With media time now at 100.5, a
// media_t of 100.0 lies 500 ms before the current wall time. Zero, negative and NaN inputs give 0.
double mw_trace_wall_ms(double media_t) {
    if (!(media_t > 0)) return 0;
    Trace &t = trace();
    const double media_now = double(mw_clock_now_ns(&t.media)) / 1e9;
    const double wall_ms = double(mw_clock_now_ns(&t.wall)) / 1e6;
    return wall_ms - (media_now - media_t) * 1000.0;
}

// Writes both clocks, read one after the other, in one line, so media times elsewhere in the trace
// can be matched to wall time.
void mw_trace_clock_anchor(void) {
    Trace &t = trace();
    mw_trace_line("O,%.6f,%.3f\n", double(mw_clock_now_ns(&t.media)) / 1e9,
                  double(mw_clock_now_ns(&t.wall)) / 1e6);
}

void mw_trace_motion_frame(uint32_t number, uint64_t arrival_us, uint64_t submitted_us,
                           double decoder_us, uint64_t decoded_us, uint64_t handover_start_us,
                           uint64_t handover_end_us) {
    // Checked here as well as in mw_trace_line to skip the clock reads when the trace is off.
    if (!mw_trace_writing()) return;
    // The times are unsigned, so a missing or earlier end would wrap to a huge span; it gives 0
    // instead.
    auto span = [](uint64_t a, uint64_t b) { return b >= a ? double(b - a) / 1000.0 : 0.0; };
    const double now_us = double(mw_tile_now_us());
    const double wall_now_ms = double(mw_clock_now_ns(&trace().wall)) / 1e6;
    // arrival_us must come from the clock of mw_tile_now_us. An arrival at 4980000 with now at
    // 5000000 lies 20 ms before the current wall time.
    const double arrival_ms = wall_now_ms - (now_us - double(arrival_us)) / 1000.0;
    mw_trace_line("M,%u,%.2f,%.3f,%.3f,%.3f,%.3f,%.3f\n", number, arrival_ms,
                  span(arrival_us, submitted_us), decoder_us > 0 ? decoder_us / 1000.0 : 0.0,
                  span(submitted_us, decoded_us), span(decoded_us, handover_start_us),
                  span(handover_start_us, handover_end_us));
}

void mw_trace_cursor(int x, int y, int size_a, int size_b, char lane, double value,
                     double time_ms) {
    if (!mw_trace_writing()) return;
    const double wall_ms = double(mw_clock_now_ns(&trace().wall)) / 1e6;
    // The value is written before the lane, unlike the parameter order, and without decimals. The
    // first column is the wall time of this call; time_ms goes out as given.
    mw_trace_line("C,%.2f,%d,%d,%d,%d,%.0f,%c,%.3f\n", wall_ms, x, y, size_a, size_b, value, lane,
                  time_ms);
}
