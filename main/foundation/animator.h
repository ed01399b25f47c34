// Motion without a layer animation: a frame source calls the animator sixty times a second,
// the animator works out the progress from a clock and hands it to a closure that moves
// whatever the caller wants. Honours the motion mode (Reduce Motion skips the motion) and the
// "motionRate" setting (which slows it down). Runs on the app's main queue.
#pragma once

#include "main/foundation/motion_values.h"

#include <functional>
#include <memory>
#include <optional>

struct mw_queue;
struct mw_timer;

namespace corvex {

class CorVexFrameSource {
  public:
    using Tick = std::function<void()>;
    virtual ~CorVexFrameSource() = default;
    virtual void start(Tick tick) { start(0, std::move(tick)); }
    // First tick after the delay plus one frame, then every frame.
    virtual void start(double delay, Tick tick) = 0;
    virtual void stop() = 0;
};

// Ticks from a repeating timer on the main queue, every 1/60 s.
class CorVexTimerSource final : public CorVexFrameSource {
  public:
    explicit CorVexTimerSource(mw_queue *mainQueue);
    ~CorVexTimerSource() override;
    CorVexTimerSource(const CorVexTimerSource &) = delete;
    CorVexTimerSource &operator=(const CorVexTimerSource &) = delete;

    using CorVexFrameSource::start;
    void start(double delay, Tick tick) override;
    void stop() override;
    bool hasTimer() const { return timer_ != nullptr; }

  private:
    mw_queue *queue_;
    mw_timer *timer_ = nullptr;
    Tick frame_;
};

class CorVexAnimator {
  public:
    using Clock = std::function<double()>;
    using Apply = std::function<void(double progress)>;
    using Finish = std::function<void()>;

    CorVexAnimator(std::unique_ptr<CorVexFrameSource> source, Clock now, double duration,
                   double delay, std::optional<CorVexCurve> curve, std::optional<bool> reduceMotion,
                   Apply apply, Finish finish);
    // Stops its source first, so no tick arrives after.
    ~CorVexAnimator();
    CorVexAnimator(const CorVexAnimator &) = delete;
    CorVexAnimator &operator=(const CorVexAnimator &) = delete;

    // An animator with the timing's duration, delay and curve, Reduce Motion off, started at
    // once. Callers pass timings already adjusted to the motion mode.
    static std::unique_ptr<CorVexAnimator> make(const CorVexTiming &timing,
                                                std::unique_ptr<CorVexFrameSource> source,
                                                Clock clock, Apply apply, Finish finish);
    // The process's uptime in seconds.
    static Clock systemUptime();

    void start();
    // Ends a running motion where it is: neither apply nor finish is called.
    void stop();
    bool running() const { return running_; }
    double rate() const { return rate_; }
    std::optional<double> started() const { return started_; }

    // 1 for no duration, else easeOut of elapsed / duration within [0, 1].
    static double easedProgress(double elapsed, double duration);

  private:
    void frame();

    std::unique_ptr<CorVexFrameSource> source_;
    Clock now_;
    double duration_;
    double delay_;
    std::optional<CorVexCurve> curve_;
    std::optional<bool> reduceMotion_;
    Apply apply_;
    Finish finish_;
    std::optional<double> started_;
    bool running_ = false;
    double rate_ = 1.0;
};

} // namespace corvex
