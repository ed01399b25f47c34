/*
 * Gives callers pipes clear of the standard descriptors, writes that return EPIPE without the
 * signal, and deadlines that stop at the largest value. The three share no state. Errors travel
 * through errno, so it is saved across cleanup calls that could overwrite it.
 */
#include "platform/process/pipe_io.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace {

// Moves a descriptor above 2, keeping it close-on-exec.
int lift(int fd) {
    // Takes over fd: after a failed duplication the old one is closed too, so -1 leaves the caller
    // nothing to close.
    if (fd > 2) return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    int saved = errno;
    close(fd);
    errno = saved;
    return moved;
}

} // namespace

int mw_pipe_cloexec(int fds[2]) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return -errno;
    p[0] = lift(p[0]);
    p[1] = lift(p[1]);
    if (p[0] < 0 || p[1] < 0) {
        int e = errno;
        if (p[0] >= 0) close(p[0]);
        if (p[1] >= 0) close(p[1]);
        return -e;
    }
    fds[0] = p[0];
    fds[1] = p[1];
    return 0;
}

ssize_t mw_write_nosigpipe(int fd, const void *buf, size_t len) {
    // Block SIGPIPE for this thread only; if the write raised one, take it back before
    // unblocking so it is never delivered.
    sigset_t pipe_set, old;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    bool was_pending = sigismember(&pending, SIGPIPE) == 1;

    ssize_t n = write(fd, buf, len);
    int saved = errno;
    // A SIGPIPE pending before the write belongs to someone else and stays pending.
    if (n < 0 && saved == EPIPE && !was_pending) {
        struct timespec zero = {0, 0};
        while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = saved;
    return n;
}

int64_t mw_deadline_after(int64_t now_ns, int64_t timeout_ns) {
    if (timeout_ns < 0) timeout_ns = 0;
    int64_t r;
    // With the timeout at least 0, the sum can only overflow upwards.
    if (__builtin_add_overflow(now_ns, timeout_ns, &r)) return INT64_MAX;
    return r;
}
