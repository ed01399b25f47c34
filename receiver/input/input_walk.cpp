/*
 * Computes a timed pointer path around a rectangle's centre and consumes the request files that
 * start and stop it. After a successful init, each call for the next step works out from the clock
 * which step is current, so a slow caller loses steps but keeps the pace. The step count and
 * previous position stored in the walk carry the state between calls. The file functions never
 * touch a walk; they only report what they found.
 */
#include "receiver/input/input_walk.h"
#include "shared/support_file.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Waypoints in units of the rectangle's size, around its centre.
constexpr double kPath[5][2] = {{0, 0}, {0.3, -0.2}, {-0.3, -0.2}, {-0.3, 0.2}, {0, 0}};

int open_regular(const char *path, struct stat *st) {
    int fd = mw_support_open(path, MW_SUPPORT_FILE_MAX);
    // Only a missing file counts as absent; errno is read at once, before another call can change
    // it.
    if (fd < 0) return errno == ENOENT ? -1 : -2;
    if (fstat(fd, st) != 0) {
        close(fd);
        return -2;
    }
    return fd;
}

} // namespace

int mw_input_walk_init(mw_input_walk *w, unsigned seconds, uint64_t start_ns, double x, double y,
                       double width, double height) {
    if (!w) return 0;
    *w = mw_input_walk{};
    if (seconds < 1 || seconds > 600) return 0;
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) ||
        !std::isfinite(height) || !(width > 0) || !(height > 0))
        return 0;
    uint64_t span = static_cast<uint64_t>(seconds) * 1000000000ull;
    // At most 600 x 125 = 75000 steps of 8 ms fill exactly this span, so no later due time can
    // wrap.
    if (start_ns > UINT64_MAX - span) return 0;
    w->start_ns = start_ns;
    w->total = static_cast<uint64_t>(seconds) * kMwWalkRateHz;
    w->cx = x + width / 2;
    w->cy = y + height / 2;
    w->w = width;
    w->h = height;
    w->px = w->cx;
    w->py = w->cy;
    return 1;
}

uint64_t mw_input_walk_due(const mw_input_walk *w) {
    return w->start_ns + w->done * kMwWalkStepNs;
}

int mw_input_walk_next(mw_input_walk *w, uint64_t now_ns, mw_input_walk_step *out) {
    if (!w || w->total == 0 || w->done >= w->total) return -1;
    uint64_t due = mw_input_walk_due(w);
    // Past this test now is not before the start, so the unsigned subtraction below cannot wrap.
    if (now_ns < due) return 0;
    uint64_t k = (now_ns - w->start_ns) / kMwWalkStepNs;
    if (k >= w->total) {
        w->skipped += w->total - w->done;
        w->done = w->total;
        return -1;
    }
    // With done at 5 and now 80 ms after the start, k is 10: steps 5 to 9 count as skipped and
    // done becomes 11.
    w->skipped += k - w->done;
    w->done = k + 1;
    // A lap is 1000 steps, four legs of 2 s. Step 300 gives phase 2.4, so leg 1 at t 0.4; from t
    // 1.5 the pointer rests at the waypoint.
    double phase = static_cast<double>(k % 1000) / kMwWalkRateHz; // 0 to 8
    int e = static_cast<int>(phase / 2);
    if (e > 3) e = 3;
    double t = phase - 2 * e;
    bool hold = t >= 1.5;
    double s = hold ? 1 : t / 1.5;
    // Speed and acceleration are zero at both ends of this curve, so legs join without a jerk.
    double ease = ((6 * s - 15) * s + 10) * s * s * s;
    double x = w->cx + w->w * (kPath[e][0] + ease * (kPath[e + 1][0] - kPath[e][0]));
    double y = w->cy + w->h * (kPath[e][1] + ease * (kPath[e + 1][1] - kPath[e][1]));
    // The delta runs from the last step handed out, so it also covers the distance of skipped
    // steps.
    if (out) *out = {w->start_ns + k * kMwWalkStepNs, x, y, x - w->px, y - w->py, hold};
    w->px = x;
    w->py = y;
    return 1;
}

int mw_input_walk_take_request(const char *path, unsigned *seconds) {
    struct stat st;
    int fd = open_regular(path, &st);
    if (fd == -1) return 0;
    if (fd < 0) return -2;
    char text[64];
    ssize_t got = -1;
    // 63 bytes leave room in the buffer for the terminating zero.
    bool size_ok = st.st_size >= 1 && st.st_size <= 63;
    if (size_ok) {
        do {
            got = read(fd, text, static_cast<size_t>(st.st_size));
        } while (got < 0 && errno == EINTR);
    }
    close(fd);
    // Removed before it is judged: a bad request never comes back every second.
    if (unlink(path) != 0) return -2;
    if (!size_ok) return -1;
    if (got != st.st_size) return -2;
    text[got] = 0;
    const char *p = text;
    while (isspace(static_cast<unsigned char>(*p))) p++;
    if (!isdigit(static_cast<unsigned char>(*p))) return -1;
    unsigned long v = 0;
    while (isdigit(static_cast<unsigned char>(*p))) {
        v = v * 10 + static_cast<unsigned long>(*p - '0');
        // Checked at each digit, so a long number is refused before v can overflow.
        if (v > 600) return -1;
        p++;
    }
    while (isspace(static_cast<unsigned char>(*p))) p++;
    // A zero byte inside the file stops the scan early; the length comparison then rejects it.
    if (*p || static_cast<ssize_t>(p - text) != got || v < 1) return -1;
    if (seconds) *seconds = static_cast<unsigned>(v);
    return 1;
}

int mw_input_walk_take_stop(const char *path) {
    struct stat st;
    int fd = open_regular(path, &st);
    if (fd == -1) return 0;
    if (fd < 0) return -2;
    close(fd);
    return unlink(path) == 0 ? 1 : -2;
}

bool mw_input_walk_counts(uint32_t event_type, bool ours) {
    if (!ours) return true;
    return (event_type >= 1 && event_type <= 4) || event_type == 25 || event_type == 26 ||
           (event_type >= 10 && event_type <= 12);
}
