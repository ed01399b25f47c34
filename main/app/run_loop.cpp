/*
 * Runs the app on one thread in repeated passes. A pass first services every source, then works
 * out how long it may sleep, and polls their descriptors until one is ready or the time is up.
 * Most descriptors only cut the sleep short, and their work is done at the start of the next pass;
 * queue readers, the wake counter and signals are handled right after the poll. quitting_ ends the
 * loop, set by a signal or by quit.
 */
#include "main/app/run_loop.h"

#include "platform/dispatch/main_queue.h"
#include "platform/screen/screen.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>
#include <vector>

namespace corvex {

namespace {

// The window server has no descriptor of its own to wait on: its events are taken this often
// while it shows a window, and the screens' notices at least this often otherwise.
constexpr int kServerPassMs = 16;
constexpr int kIdlePassMs = 250;

// Blocking and the signalfd share this set, because a signal left unblocked would take its default
// action instead of being read.
sigset_t quitSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

void wake(void *ctx) {
    const uint64_t one = 1;
    const int fd = *static_cast<int *>(ctx);
    // The result can be ignored: a write refused because the counter is full means the descriptor
    // is already readable, so the loop wakes anyway.
    if (fd >= 0) (void)!write(fd, &one, sizeof one);
}

} // namespace

void blockQuitSignals() {
    sigset_t set = quitSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

RunLoop::RunLoop(RunLoopSources sources) : s_(std::move(sources)) {
    sigset_t set = quitSignals();
    signalFd_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    // Nothing would read them: they end the process as they would without the loop.
    if (signalFd_ < 0) pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // The queue keeps the address of wakeFd_, so this object must stay where it is; copying is
    // deleted.
    if (s_.queue && wakeFd_ >= 0) mw_main_queue_set_wake(s_.queue, wake, &wakeFd_);
    if (s_.watchScreens) mw_screen_watch_window(0);
}

RunLoop::~RunLoop() {
    // The wake is removed before its descriptor closes, or a late wake could write to a closed or
    // reused number.
    if (s_.queue) mw_main_queue_set_wake(s_.queue, nullptr, nullptr);
    if (signalFd_ >= 0) close(signalFd_);
    if (wakeFd_ >= 0) close(wakeFd_);
}

void RunLoop::run() {
    while (!quitting_) {
        const bool shows = s_.server && !s_.server->orderedWindows().empty();
        pass(shows ? kServerPassMs : kIdlePassMs);
    }
}

void RunLoop::readSignals() {
    signalfd_siginfo info;
    while (read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        // Only the first signal names the sender; one that arrives after quit leaves it 0.
        if (!quitting_) quitSender_ = static_cast<pid_t>(info.ssi_pid);
        quitting_ = true;
    }
}

void RunLoop::pass(int maxWaitMs) {
    if (s_.application) s_.application->fireTimers();
    if (s_.server) s_.server->pump();
    if (s_.queue) mw_main_queue_run(s_.queue);
    if (s_.children) s_.children->service();
    if (s_.tray) s_.tray->process();
    if (s_.instance) s_.instance->step();
    if (s_.watchScreens) {
        bool changed = false;
        mw_screen_event e;
        // All pending notices are drained and lead to a single screensChanged call.
        while (mw_screen_next_event(&e) == 1)
            changed = changed || e.kind == MW_SCREEN_EVENT_SCREEN;
        if (changed && s_.screensChanged) s_.screensChanged();
    }
    // Something serviced above may have called quit, and sleeping now would delay the exit.
    if (quitting_) return;

    int waitMs = maxWaitMs;
    if (s_.queue) waitMs = mw_main_queue_wait_ms(s_.queue, waitMs);
    if (s_.tray && s_.tray->timeoutMs() >= 0) waitMs = std::min(waitMs, s_.tray->timeoutMs());
    if (s_.application)
        if (std::optional<double> due = s_.application->timeUntilNextTimer()) {
            // Compared as a double: a timer weeks away is more milliseconds than an int holds.
            const double ms = std::ceil(*due * 1000);
            // Rounding up avoids waking before the timer is due: 4.2 ms waits 5. An overdue timer
            // gives 0.
            if (!(ms >= waitMs)) waitMs = ms > 0 ? static_cast<int>(ms) : 0;
        }
    if (s_.children && s_.children->needsLooking()) waitMs = std::min(waitMs, 50);
    std::vector<pollfd> fds;
    if (signalFd_ >= 0) fds.push_back({signalFd_, POLLIN, 0});
    if (wakeFd_ >= 0) fds.push_back({wakeFd_, POLLIN, 0});
    if (s_.tray && s_.tray->fd() >= 0) fds.push_back({s_.tray->fd(), s_.tray->events(), 0});
    if (s_.instance && s_.instance->fd() >= 0) fds.push_back({s_.instance->fd(), POLLIN, 0});
    if (s_.children)
        for (int fd : s_.children->pollFds())
            fds.push_back({fd, POLLIN, 0});
    if (s_.queue) mw_main_queue_reader_fds(s_.queue, &fds);
    // A negative timeout would make poll wait without limit, hence the clamp. Timeouts and errors
    // both return, and the next pass tries again.
    if (poll(fds.data(), fds.size(), std::max(0, waitMs)) <= 0) return;
    if (s_.queue) mw_main_queue_run_readers(s_.queue, fds.data(), fds.size());
    if (wakeFd_ >= 0) {
        uint64_t n;
        // Reading resets the counter to zero and the next read fails, ending the loop. Left
        // unread, it would make every later poll return at once.
        while (read(wakeFd_, &n, sizeof n) > 0) {
        }
    }
    if (signalFd_ >= 0) readSignals();
}

} // namespace corvex
