/*
 * Moves bytes from a non-blocking descriptor into a ring buffer on a dedicated thread, so the main
 * thread can take them without touching the descriptor. The thread alone advances w and the main
 * thread alone advances r, so the ring needs no lock. One pipe tells the main thread that data or
 * an end has arrived; the other wakes the thread when space is freed or it must stop. The main
 * thread drains the wake, peeks and consumes until the ring is empty, then takes the end, which is
 * withheld while bytes remain.
 */
#include "receiver/link/reader_thread.h"

#include "receiver/base/clocks.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

// fd is borrowed: the destructor closes the four pipe ends but leaves fd to the caller.
struct mw_net_reader {
    int fd = -1;
    int consumer_pipe[2] = {-1, -1}; // thread -> main thread
    int reader_pipe[2] = {-1, -1};   // main thread -> thread
    pthread_t thread{};
    uint8_t *ring = nullptr;
    uint64_t size = 0;
    // w and r run over 0 to 2 * size - 1, not 0 to size - 1. Equal positions then mean empty and
    // positions size apart mean full, with no byte of the ring sacrificed.
    std::atomic<uint64_t> w{0}; // written only by the thread
    std::atomic<uint64_t> r{0}; // written only by the main thread
    std::atomic<bool> stop{false};
    // 0 while running, 1 at end of stream, a negative errno after a failure. A requested stop
    // leaves it 0.
    std::atomic<int> end_status{0};
    bool end_reported = false; // main thread only
    std::atomic<int> notified{0};
    mw_net_reader_wake_fn callback = nullptr;
    void *user = nullptr;
    std::atomic<uint64_t> bytes_read{0};
    std::atomic<uint64_t> high_water{0};
    std::atomic<uint64_t> times_full{0};
    std::atomic<uint64_t> time_full_us{0};
    std::atomic<uint64_t> full_since_us{0};

    ~mw_net_reader() {
        for (int fd_ : {consumer_pipe[0], consumer_pipe[1], reader_pipe[0], reader_pipe[1]})
            if (fd_ >= 0) close(fd_);
        free(ring);
    }
};

namespace {

constexpr size_t kMiB = 1024 * 1024;

// The second branch handles w having wrapped past 2 * size: with size 8, w 2 and rd 14, the fill
// is 2 + 16 - 14 = 4.
uint64_t fill_of(const mw_net_reader *r, uint64_t w, uint64_t rd) {
    return w >= rd ? w - rd : w + 2 * r->size - rd;
}

uint64_t now_us() {
    int64_t t = mw_perf_now_us();
    return t > 0 ? static_cast<uint64_t>(t) : 1; // 0 means "not full"
}

void write_wake(int fd) {
    const uint8_t byte = 1;
    // Only EINTR is retried. A full pipe fails with EAGAIN, which is harmless because the bytes
    // already in it wake the other side.
    while (write(fd, &byte, 1) < 0 && errno == EINTR) {
    }
}

void drain_pipe(int fd) {
    uint8_t sink[128];
    for (;;) {
        ssize_t n = read(fd, sink, sizeof sink);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        break;
    }
}

// At most one byte and one callback per drain: further calls return early until
// mw_net_reader_drain_wake clears the flag. The callback runs on the reader thread.
void notify(mw_net_reader *r) {
    if (r->notified.exchange(1) != 0) return;
    write_wake(r->consumer_pipe[1]);
    if (r->callback) r->callback(r->user);
}

// One pass over a ring that has room; false when the loop ends.
bool read_once(mw_net_reader *r, uint64_t fill) {
    pollfd pf[2] = {{r->fd, POLLIN, 0}, {r->reader_pipe[0], POLLIN, 0}};
    if (poll(pf, 2, -1) < 0) {
        if (errno == EINTR) return true;
        r->end_status.store(-errno);
        return false;
    }
    if (pf[1].revents) drain_pipe(r->reader_pipe[0]);
    if (r->stop.load()) return false;
    if (pf[0].revents & POLLNVAL) {
        r->end_status.store(-EBADF);
        return false;
    }
    // POLLHUP and POLLERR also go on to read, which delivers any remaining bytes before it reports
    // the end or the errno.
    if (!(pf[0].revents & (POLLIN | POLLHUP | POLLERR))) return true;

    uint64_t w = r->w.load(std::memory_order_relaxed);
    uint64_t at = w % r->size;
    // fill was taken before the poll. The main thread can only have lowered it since, so room may
    // be too small but never too large.
    uint64_t room = r->size - fill;
    // One read stops at the physical end of the ring. With size 8, w 14 and fill 3, at is 6 and
    // room is 5, so max is 2; the next pass continues at index 0.
    uint64_t max = r->size - at < room ? r->size - at : room;
    ssize_t n = read(r->fd, r->ring + at, max);
    if (n == 0) {
        r->end_status.store(1);
        return false;
    }
    if (n < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return true;
        r->end_status.store(-errno);
        return false;
    }
    // Published after the bytes are in place, so a reader of w never sees positions that are still
    // unwritten.
    r->w.store((w + static_cast<uint64_t>(n)) % (2 * r->size));
    r->bytes_read.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
    uint64_t now_fill = fill + static_cast<uint64_t>(n);
    if (now_fill > r->high_water.load(std::memory_order_relaxed))
        r->high_water.store(now_fill, std::memory_order_relaxed);
    notify(r);
    return true;
}

void *reader_main(void *arg) {
    auto *r = static_cast<mw_net_reader *>(arg);
    while (!r->stop.load()) {
        uint64_t fill = fill_of(r, r->w.load(std::memory_order_relaxed), r->r.load());
        if (fill >= r->size) {
            // Full: sleep on the wake pipe alone, so the kernel buffer and TCP flow control
            // hold the backlog until the main thread frees space.
            if (r->full_since_us.load() == 0) {
                // Counted once per stall: a wake that frees no space finds full_since_us already
                // set.
                r->times_full.fetch_add(1);
                r->full_since_us.store(now_us());
            }
            pollfd pf = {r->reader_pipe[0], POLLIN, 0};
            if (poll(&pf, 1, -1) < 0 && errno != EINTR) {
                r->end_status.store(-errno);
                break;
            }
            drain_pipe(r->reader_pipe[0]);
            continue;
        }
        uint64_t since = r->full_since_us.exchange(0);
        if (since) r->time_full_us.fetch_add(now_us() - since);
        if (!read_once(r, fill)) break;
    }
    // Runs after end_status is stored, so a woken main thread can see the end. A plain stop
    // notifies nobody.
    if (r->end_status.load() != 0) notify(r);
    return nullptr;
}

bool make_pipe(int fds[2]) {
    return pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0;
}

} // namespace

mw_net_reader *mw_net_reader_create(int fd, size_t ring_size, mw_net_reader_wake_fn callback,
                                    void *user) {
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return nullptr;
    // A blocking descriptor could hold the thread inside read, where the wake pipe cannot reach it
    // and mw_net_reader_free would wait in the join.
    if (!(flags & O_NONBLOCK) || ring_size < 1) {
        errno = EINVAL;
        return nullptr;
    }
    auto r = std::make_unique<mw_net_reader>();
    r->fd = fd;
    r->size = ring_size;
    r->callback = callback;
    r->user = user;
    r->ring = static_cast<uint8_t *>(malloc(ring_size));
    if (!r->ring) {
        errno = ENOMEM;
        return nullptr;
    }
    int err = 0;
    if (!make_pipe(r->consumer_pipe) || !make_pipe(r->reader_pipe))
        err = errno;
    else
        err = pthread_create(&r->thread, nullptr, reader_main, r.get());
    if (err != 0) {
        r.reset(); // closes what was made
        // Set after the reset, since closing and freeing may overwrite errno.
        errno = err;
        return nullptr;
    }
    return r.release();
}

// Returns only the contiguous part, so data that wraps takes a second peek after consuming the
// first. The bytes stay untouched by the thread until they are consumed.
const uint8_t *mw_net_reader_peek(mw_net_reader *r, size_t *out_len) {
    if (out_len) *out_len = 0;
    if (!r) return nullptr;
    uint64_t rd = r->r.load(std::memory_order_relaxed);
    uint64_t fill = fill_of(r, r->w.load(), rd);
    uint64_t at = rd % r->size;
    uint64_t span = r->size - at < fill ? r->size - at : fill;
    if (out_len) *out_len = static_cast<size_t>(span);
    return r->ring + at;
}

void mw_net_reader_consume(mw_net_reader *r, size_t n) {
    if (!r || n == 0) return;
    uint64_t rd = r->r.load(std::memory_order_relaxed);
    uint64_t fill = fill_of(r, r->w.load(), rd);
    // Clamped so r cannot pass w, which fill_of would read as a nearly full double ring.
    uint64_t step = n < fill ? n : fill;
    r->r.store((rd + step) % (2 * r->size));
    write_wake(r->reader_pipe[1]);
}

void mw_net_reader_drain_wake(mw_net_reader *r) {
    if (!r) return;
    // The pipe is emptied before the flag is cleared. In the other order a fresh byte could be
    // swallowed with the flag left set, and later notifications would be suppressed. A
    // notification arriving between the two steps writes no byte, so the ring and the end must be
    // checked after this call.
    drain_pipe(r->consumer_pipe[0]);
    r->notified.store(0);
}

int mw_net_reader_wake_fd(const mw_net_reader *r) {
    return r ? r->consumer_pipe[0] : -1;
}

bool mw_net_reader_ended(mw_net_reader *r) {
    return r && r->end_status.load() != 0;
}

bool mw_net_reader_pending(mw_net_reader *r) {
    if (!r) return false;
    int end = r->end_status.load();
    if (fill_of(r, r->w.load(), r->r.load(std::memory_order_relaxed)) > 0) return true;
    return end != 0 && !r->end_reported;
}

// Reports the end once: 1 for end of stream, -1 with the errno for a failure, and 0 while running,
// while bytes remain or once already reported.
int mw_net_reader_take_end(mw_net_reader *r, int *out_errno) {
    if (out_errno) *out_errno = 0;
    if (!r || r->end_reported) return 0;
    // The end is read before the write position: every byte before the end is then in view.
    int end = r->end_status.load();
    if (end == 0) return 0;
    if (fill_of(r, r->w.load(), r->r.load(std::memory_order_relaxed)) > 0) return 0;
    r->end_reported = true;
    if (end > 0) return 1;
    if (out_errno) *out_errno = -end;
    return -1;
}

void mw_net_reader_stats(mw_net_reader *r, mw_net_reader_stats_rec *out) {
    if (!out) return;
    *out = {};
    if (!r) return;
    out->bytes_read = r->bytes_read.load(std::memory_order_relaxed);
    out->high_water = r->high_water.load(std::memory_order_relaxed);
    out->times_full = r->times_full.load();
    out->time_full_us = r->time_full_us.load();
    uint64_t since = r->full_since_us.load();
    // Adds the stall still in progress, which the thread books only when it ends.
    if (since) {
        uint64_t now = now_us();
        if (now > since) out->time_full_us += now - since;
    }
}

void mw_net_reader_free(mw_net_reader *r) {
    if (!r) return;
    r->stop.store(true);
    // The thread may be in a poll without timeout, so the stop flag alone would not be noticed.
    // The join must finish before the ring is freed, and it rules out calling this from the wake
    // callback, which runs on that thread.
    write_wake(r->reader_pipe[1]);
    pthread_join(r->thread, nullptr);
    std::unique_ptr<mw_net_reader> owned(r);
}

size_t mw_net_reader_parse_size(const char *text) {
    if (!text) return 0;
    char *end = nullptr;
    errno = 0;
    long mib = strtol(text, &end, 10);
    bool number = end != text;
    for (const char *p = end; number && *p; ++p)
        if (!(*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f'))
            number = false;
    // Text after the number, other than white space, voids it: "12x" gives 8 MiB, "12 " gives 12.
    // Numbers are then held to 2 through 32, so "1" gives 2 MiB; null returned 0 earlier, a size
    // mw_net_reader_create refuses.
    if (!number) mib = 8;
    if (mib < 3) mib = 2;
    if (mib > 32) mib = 32;
    return static_cast<size_t>(mib) * kMiB;
}
