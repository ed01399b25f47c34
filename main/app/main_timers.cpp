/*
 * Runs closures later on the main queue and lets their holder take them back. A queued block holds
 * its token weakly; cancelling sets the flag to false and drops it, so a block that still comes
 * due finds nothing to do and returns. The frame source chains both timers: a one-shot waits out
 * the delay, then starts the repeating one.
 */
#include "main/app/main_timers.h"

#include "platform/dispatch/main_queue.h"

#include <cmath>

namespace corvex {

namespace {

// Negative, infinite and NaN delays become 0; 0.25 s gives 250000000.
int64_t nanoseconds(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) return 0;
    return static_cast<int64_t>(std::llround(seconds * 1e9));
}

} // namespace

void MainDeferred::schedule(mw_main_queue *queue, double seconds, std::function<void()> work) {
    cancel();
    if (!queue) return;
    token_ = std::make_shared<bool>(true);
    std::weak_ptr<bool> token = token_;
    mw_main_queue_after(queue, nanoseconds(seconds), [this, token, work = std::move(work)] {
        std::shared_ptr<bool> live = token.lock();
        if (!live || !*live) return;
        // Dropped first, so the work may schedule a new task here without its token being reset
        // afterwards.
        token_.reset();
        work();
    });
}

void MainDeferred::cancel() {
    if (token_) *token_ = false;
    token_.reset();
}

struct MainRepeating::Run {
    mw_main_queue *queue;
    double interval;
    std::function<void()> fire;
    std::weak_ptr<bool> token;
};

void MainRepeating::arm(const std::shared_ptr<Run> &run) {
    mw_main_queue_after(run->queue, nanoseconds(run->interval), [run] {
        std::shared_ptr<bool> live = run->token.lock();
        if (!live || !*live) return;
        // A copy: the work may invalidate this timer and drop what it holds.
        std::function<void()> fire = run->fire;
        fire();
        // The next wait begins after the work returns, so the work's own running time adds to the
        // period.
        if (std::shared_ptr<bool> still = run->token.lock(); still && *still) arm(run);
    });
}

void MainRepeating::start(mw_main_queue *queue, double interval, std::function<void()> fire) {
    invalidate();
    // Written as a negation so that NaN is turned away too.
    if (!queue || !(interval > 0)) return;
    token_ = std::make_shared<bool>(true);
    arm(std::make_shared<Run>(Run{queue, interval, std::move(fire), token_}));
}

void MainRepeating::invalidate() {
    if (token_) *token_ = false;
    token_.reset();
}

void MainQueueFrameSource::start(double delay, Tick tick) {
    stop();
    first_.schedule(queue_, delay, [this, tick = std::move(tick)] {
        timer_.start(queue_, CorVexLimits::frameInterval, tick);
    });
}

void MainQueueFrameSource::stop() {
    first_.cancel();
    timer_.invalidate();
}

} // namespace corvex
