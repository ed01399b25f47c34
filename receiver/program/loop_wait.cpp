/*
 * Chooses how a loop pass ends and carries out the poll kind of wait. mw_wait_choose only turns
 * facts into a kind and a length; acting on the plan is left to the caller. Both socket waits go
 * through one poll helper, so they share its results and its handling of signals.
 */
#include "receiver/program/loop_wait.h"

#include <cerrno>
#include <poll.h>

int mw_wait_poll_timeout(bool stream_active, bool motion_in_flight, bool busy) {
    return (!stream_active || motion_in_flight || busy) ? 1 : 10;
}

int mw_wait_input_busy(bool tap_present, bool tap_thread_running, bool recent_window_input,
                       uint64_t now_ns, uint64_t last_tap_wake_ns) {
    if (recent_window_input || !tap_present || !tap_thread_running) return 1;
    if (last_tap_wake_ns == 0) return 0;
    // Tested before the unsigned subtraction below, which would wrap to a huge age and read as not
    // busy.
    if (now_ns < last_tap_wake_ns) return 1; // the clock went back
    return now_ns - last_tap_wake_ns < 2000000000ull ? 1 : 0;
}

namespace {

int poll_fds(pollfd *fds, int count, int timeout_ms) {
    int wait = timeout_ms > 0 ? timeout_ms : 0;
    for (;;) {
        int n = poll(fds, static_cast<nfds_t>(count), wait);
        // Polls again with the whole timeout, so signals can stretch the wait past timeout_ms.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) return 0;
        // poll counts a closed descriptor as a ready entry, so without this check it would pass
        // for readable.
        for (int i = 0; i < count; i++)
            if (fds[i].revents & POLLNVAL) return -1;
        return 1;
    }
}

} // namespace

int mw_wait_socket(int fd, int timeout_ms) {
    if (fd < 0) return -1;
    pollfd p = {fd, POLLIN, 0};
    return poll_fds(&p, 1, timeout_ms);
}

int mw_wait_socket_or_pipe(int fd, int pipe_fd, int timeout_ms) {
    if (fd < 0 && pipe_fd < 0) return -1;
    // A negative descriptor in a pollfd is skipped by poll itself.
    pollfd p[2] = {{fd, POLLIN, 0}, {pipe_fd, POLLIN, 0}};
    return poll_fds(p, 2, timeout_ms);
}

mw_wait_plan mw_wait_choose(const mw_wait_facts *f) {
    if (f->reader && f->reader_pending) return {MW_WAIT_NONE, 0};
    if (f->socket_open && f->stream_active && f->busy_pass) return {MW_WAIT_NONE, 0};
    int ms = f->requested_ms;
    // The caps only ever shorten. With a socket open, a wish of 50 becomes 4 and a 16 ms frame
    // leaves it there; with no socket, 500 becomes 100, then 16.
    if (f->socket_open && ms > 4) ms = 4;
    if (ms > 100) ms = 100;
    // An animation (a sunset after the session ended) keeps its frames whatever the standby asked.
    if (f->frame_ms > 0 && ms > f->frame_ms) ms = f->frame_ms;
    if (f->motion_in_flight && ms >= 2) ms = 1;
    if (ms >= 2) return {MW_WAIT_EVENT, ms};
    if (!f->socket_open || !f->socket_poll) return {f->reader ? MW_WAIT_EVENT : MW_WAIT_SLEEP, 1};
    return {MW_WAIT_POLL, mw_wait_poll_timeout(f->stream_active, f->motion_in_flight, f->busy)};
}
