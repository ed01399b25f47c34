/*
 * Drives a value from 0 to 1 by timer ticks. CorVexTimerSource wraps one repeating timer and a
 * stored tick; CorVexAnimator reads the clock on a tick, turns the elapsed time into progress and
 * passes it to the apply closure. start() either jumps to the end when the motion mode isn't full,
 * or notes the start time and hands frame() to the source, which carries the motion until the
 * duration has passed. running_ and started_ are set together and cleared together, before the
 * finish closure runs.
 */
#include "main/foundation/animator.h"

#include "main/foundation/theme.h"
#include "platform/clock/clock.h"
#include "platform/dispatch/dispatch.h"

#include <cmath>

namespace corvex {

CorVexTimerSource::CorVexTimerSource(mw_queue *mainQueue) : queue_(mainQueue) {}

CorVexTimerSource::~CorVexTimerSource() {
    stop();
}

// Restarting replaces the earlier timer and tick, because stop() runs first; tick is passed by
// value, so clearing frame_ doesn't touch it. Without a queue the tick is kept but nothing fires.
void CorVexTimerSource::start(double delay, Tick tick) {
    stop();
    frame_ = std::move(tick);
    if (!queue_) return;
    // Written as a negation so that NaN lands on 0 too, like negative and infinite delays.
    if (!(delay > 0) || !std::isfinite(delay)) delay = 0;
    double first = delay + CorVexLimits::frameInterval;
    timer_ = mw_timer_create(queue_, [this] {
        // A copy: the tick may end the animator, and this source with it.
        Tick f = frame_;
        if (f) f();
    });
    if (!timer_) return;
    auto ns = [](double s) { return static_cast<int64_t>(std::llround(s * 1e9)); };
    mw_timer_start(timer_, ns(first), ns(CorVexLimits::frameInterval));
}

void CorVexTimerSource::stop() {
    if (timer_) {
        mw_timer_destroy(timer_);
        timer_ = nullptr;
    }
    frame_ = nullptr;
}

CorVexAnimator::CorVexAnimator(std::unique_ptr<CorVexFrameSource> source, Clock now,
                               double duration, double delay, std::optional<CorVexCurve> curve,
                               std::optional<bool> reduceMotion, Apply apply, Finish finish)
    : source_(std::move(source)), now_(std::move(now)), duration_(duration), delay_(delay),
      curve_(curve), reduceMotion_(reduceMotion), apply_(std::move(apply)),
      finish_(std::move(finish)) {}

CorVexAnimator::~CorVexAnimator() {
    if (source_) source_->stop();
}

std::unique_ptr<CorVexAnimator> CorVexAnimator::make(const CorVexTiming &timing,
                                                     std::unique_ptr<CorVexFrameSource> source,
                                                     Clock clock, Apply apply, Finish finish) {
    // The explicit false keeps start() from asking Theme. Apply is first called inside make,
    // before the caller holds the returned pointer.
    auto a = std::make_unique<CorVexAnimator>(std::move(source), std::move(clock), timing.duration,
                                              timing.delay, timing.curve, false, std::move(apply),
                                              std::move(finish));
    a->start();
    return a;
}

CorVexAnimator::Clock CorVexAnimator::systemUptime() {
    return [] { return static_cast<double>(mw_clock_monotonic_ns()) / 1e9; };
}

double CorVexAnimator::easedProgress(double elapsed, double duration) {
    if (!(duration > 0)) return 1;
    double x = elapsed / duration;
    if (!(x > 0)) x = 0;
    return CorVexMotion::easeOut(std::min(1.0, x));
}

void CorVexAnimator::start() {
    if (running_) return;
    bool reduce = reduceMotion_ ? *reduceMotion_ : Theme::reduceMotion();
    if (motionModeFor(reduce, false) != CorVexMotionMode::full) {
        // Copies: finish may end the animator.
        Apply apply = apply_;
        Finish finish = finish_;
        if (apply) apply(1.0);
        if (finish) finish();
        return;
    }
    running_ = true;
    // Sampled once per start, so a setting changed midway can't make the progress jump.
    rate_ = CorVexMotion::rate();
    started_ = now_ ? now_() : 0.0;
    if (apply_) apply_(0.0);
    if (!source_) return;
    // The source counts real seconds: at rate 0.5 a delay of 0.2 waits 0.4 s, and frame() then
    // finds 0.4 × 0.5 − 0.2 = 0.
    source_->start(delay_ / rate_, [this] { frame(); });
}

void CorVexAnimator::frame() {
    if (!running_ || !started_) return;
    double elapsed = ((now_ ? now_() : 0.0) - *started_) * rate_ - delay_;
    if (elapsed < 0) return;
    double progress;
    if (!curve_) {
        progress = easedProgress(elapsed, duration_);
    } else {
        progress = curve_->solve(duration_ > 0 ? elapsed / duration_ : 1.0);
    }
    if (!std::isfinite(progress)) progress = 1;
    if (apply_) apply_(progress);
    if (elapsed >= duration_ || !std::isfinite(elapsed)) {
        // Cleared before finish so that the closure sees a stopped animator and may call start()
        // again.
        started_.reset();
        running_ = false;
        if (source_) source_->stop();
        Finish finish = finish_;
        if (finish) finish(); // may end this animator: nothing after it
    }
}

void CorVexAnimator::stop() {
    if (!running_) return;
    started_.reset();
    running_ = false;
    if (source_) source_->stop();
}

} // namespace corvex
