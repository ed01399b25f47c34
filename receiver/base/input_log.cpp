/*
 * Formats each log line and sends it one of two ways, chosen by a per-thread depth counter.
 * Outside the tap callback the line goes straight into the shared ring and, when wanted, to the
 * mirror, all under the ring's mutex. Inside the callback it is only stored in the thread's own
 * queue, and a later flush on that same thread feeds the queue through the normal path. Enter and
 * leave must therefore be paired, and the flush has to run on the thread that queued the lines.
 */
#include "receiver/base/input_log.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "receiver/base/clocks.h"
#include "receiver/base/private_log.h"
#include "shared/support_paths.h"

namespace {

struct InputRing {
    std::mutex lock;
    char bytes[MW_INPUT_RING_SIZE];
    uint16_t start = 0; // wraps with the ring: the ring is exactly 2^16 bytes
    size_t count = 0;
    // Mirror decision cache.
    char home[1024] = {0};
    uint64_t checked_ms = 0;
    bool mirror = false;
};

static_assert(MW_INPUT_RING_SIZE == 65536, "the start index wraps at 16 bits");

InputRing &ring() {
    static InputRing r;
    return r;
}

struct TapQueue {
    char lines[MW_INPUT_TAP_QUEUE][MW_INPUT_TAP_LINE];
    int queued = 0;
    size_t dropped = 0;
};

// Counts nested enters, so queueing ends only with the outermost leave.
thread_local int t_tap_depth = 0;
thread_local std::unique_ptr<TapQueue> t_tap_queue;

// Moves the start past the first line feed. A logged text with a line feed inside it counts as two
// lines here, and its halves are dropped separately.
void drop_oldest_line(InputRing &r) {
    for (size_t i = 0; i < r.count; ++i) {
        if (r.bytes[static_cast<uint16_t>(r.start + i)] == '\n') {
            r.start = static_cast<uint16_t>(r.start + i + 1);
            r.count -= i + 1;
            return;
        }
    }
    r.count = 0; // no line end left: nothing whole to keep
}

// Needs len + 1 to be no more than the ring size; log_line passes at most 2047 bytes. With 65530
// bytes held and a 10-byte line, 11 are needed, so whole old lines go until at most 65525 remain.
void ring_append(InputRing &r, const char *line, size_t len) {
    size_t need = len + 1;
    if (r.count + len > MW_INPUT_RING_SIZE - 1) {
        while (r.count > 0 && r.count + need > MW_INPUT_RING_SIZE)
            drop_oldest_line(r);
    }
    // The cast does the wrapping: start 65000 and count 1000 give 66000, which becomes index 464.
    uint16_t at = static_cast<uint16_t>(r.start + r.count);
    for (size_t i = 0; i < len; ++i)
        r.bytes[static_cast<uint16_t>(at + i)] = line[i];
    r.bytes[static_cast<uint16_t>(at + len)] = '\n';
    r.count += need;
}

bool file_exists_fmt(const char *format, const char *home) {
    char path[1024];
    int n = std::snprintf(path, sizeof path, format, home);
    return n >= 0 && static_cast<size_t>(n) < sizeof path && access(path, F_OK) == 0;
}

bool mirror_wanted(InputRing &r, const char *home) {
    uint64_t now = mw_now_ms();
    // The marker files are looked up at most about once a second for the same home, not for each
    // line, so adding or removing one shows with a short delay. A changed HOME or a clock value
    // below the stored one forces a new look.
    if (std::strcmp(r.home, home) == 0 && now >= r.checked_ms && now - r.checked_ms < 1000)
        return r.mirror;
    bool on = file_exists_fmt("%s/Library/Logs/MarlowaveDisplay.inputlog.on", home) ||
              file_exists_fmt("%s/Library/Logs/MarlowaveDisplay.stats.on", home);
    int n = std::snprintf(r.home, sizeof r.home, "%s", home);
    if (n < 0 || static_cast<size_t>(n) >= sizeof r.home) r.home[0] = '\0'; // never matches
    r.checked_ms = now;
    r.mirror = on;
    return on;
}

// Runs with the ring's mutex held, which keeps threads of this process from rotating or appending
// at the same time. Standard error gets the line even when a later step gives up on the file.
void mirror_line(const char *home, const char *line) {
    std::fprintf(stderr, "%s\n", line);

    char dir[1024];
    char path[1024];
    char rotated[1024];
    mw_cfg_make_support_dir(home);
    if (mw_cfg_support_path(home, "Logs", dir, sizeof dir) != 0) return;
    if (mw_private_dir(dir) != 0) return;
    int n1 = std::snprintf(path, sizeof path, "%s/input-debug.log", dir);
    int n2 = std::snprintf(rotated, sizeof rotated, "%s/input-debug.1.log", dir);
    if (n1 < 0 || n2 < 0 || static_cast<size_t>(n1) >= sizeof path ||
        static_cast<size_t>(n2) >= sizeof rotated)
        return;

    struct stat st {};
    // The size is tested before the write, so a file one byte under the limit still takes one more
    // full line. Just one older file is kept; the previous one is removed first.
    if (lstat(path, &st) == 0 && st.st_size >= MW_INPUT_DEBUG_LOG_LIMIT) {
        unlink(rotated);
        if (rename(path, rotated) != 0) return;
    }
    if (lstat(path, &st) == 0 && st.st_size >= MW_INPUT_DEBUG_LOG_LIMIT) return;
    int fd = mw_private_log_open(path);
    if (fd < 0) return;
    // The time of mirroring: a line queued in the tap callback gets the time of its flush, not of
    // the event.
    time_t secs = static_cast<time_t>(mw_perf_wall_ms() / 1000);
    struct tm tm_local {};
    char stamp[64] = {0};
    if (localtime_r(&secs, &tm_local))
        std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S%z", &tm_local);
    dprintf(fd, "%s %s\n", stamp, line);
    close(fd);
}

void log_line(const char *line, size_t len) {
    InputRing &r = ring();
    std::lock_guard<std::mutex> g(r.lock);
    ring_append(r, line, len);
    const char *home = std::getenv("HOME");
    if (home && home[0] && mirror_wanted(r, home)) mirror_line(home, line);
}

void input_log_v(const char *format, va_list ap) {
    if (t_tap_depth > 0) {
        if (!t_tap_queue) t_tap_queue = std::make_unique<TapQueue>();
        TapQueue &q = *t_tap_queue;
        // A full queue keeps its oldest lines and counts the new ones: of 70 lines, 64 stay and 6
        // are dropped.
        if (q.queued >= MW_INPUT_TAP_QUEUE) {
            ++q.dropped;
            return;
        }
        // Formatted at once, because the arguments may no longer be valid at flush time; longer
        // text is cut to 511 bytes.
        std::vsnprintf(q.lines[q.queued], MW_INPUT_TAP_LINE, format, ap);
        ++q.queued;
        return;
    }
    char line[MW_INPUT_LINE_MAX];
    int n = std::vsnprintf(line, sizeof line, format, ap);
    if (n < 0) return;
    // vsnprintf returns the length it wanted, not what it wrote: a 3000-byte line gives 3000 but
    // holds 2047.
    size_t len = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
    log_line(line, len);
}

} // namespace

void mw_input_log(const char *format, ...) {
    if (!format) return;
    va_list ap;
    va_start(ap, format);
    input_log_v(format, ap);
    va_end(ap);
}

size_t mw_input_log_copy(char *buf, size_t size) {
    if (!buf || size == 0) return 0;
    InputRing &r = ring();
    std::lock_guard<std::mutex> g(r.lock);
    size_t copied = 0;
    size_t pos = 0;
    while (pos < r.count) {
        size_t line_len = 0;
        while (pos + line_len < r.count &&
               r.bytes[static_cast<uint16_t>(r.start + pos + line_len)] != '\n')
            ++line_len;
        if (pos + line_len >= r.count) break; // no line end: not a whole line
        ++line_len;                           // with its line feed
        // Stops at the first line that does not fit, even if a later one would, so the copy has no
        // gaps. With size 10 and lines of 5 and 7 bytes, 5 are copied.
        if (copied + line_len > size - 1) break;
        for (size_t i = 0; i < line_len; ++i)
            buf[copied + i] = r.bytes[static_cast<uint16_t>(r.start + pos + i)];
        copied += line_len;
        pos += line_len;
    }
    buf[copied] = '\0';
    return copied;
}

void mw_input_tap_enter(void) {
    ++t_tap_depth;
}

void mw_input_tap_leave(void) {
    if (t_tap_depth > 0) --t_tap_depth;
}

void mw_input_log_flush_tap(void) {
    // Inside the callback the lines would only be queued again, so the flush waits until the depth
    // is zero.
    if (t_tap_depth > 0 || !t_tap_queue) return;
    TapQueue &q = *t_tap_queue;
    for (int i = 0; i < q.queued; ++i)
        mw_input_log("%s", q.lines[i]);
    q.queued = 0;
    // Reported after the kept lines, where the dropped ones would have stood.
    if (q.dropped > 0) {
        size_t dropped = q.dropped;
        q.dropped = 0;
        mw_input_log("[input] %zu log lines from the tap callback dropped (more than %d between "
                     "two passes)",
                     dropped, MW_INPUT_TAP_QUEUE);
    }
}
