// Work for later on the main queue, on its clock: a deferred task that runs once and can be
// cancelled, a repeating timer, and a frame source for the app's fades. Each holds its work
// through a token that cancelling (or destroying the holder) kills, so work never runs after
// its owner is gone.
#pragma once

#include "main/foundation/animator.h"

#include <functional>
#include <memory>

struct mw_main_queue;

namespace corvex {

class MainDeferred {
  public:
    MainDeferred() = default;
    ~MainDeferred() { cancel(); }
    MainDeferred(const MainDeferred &) = delete;
    MainDeferred &operator=(const MainDeferred &) = delete;

    // Replaces a pending task. The task is forgotten (not pending) before its work runs.
    void schedule(mw_main_queue *queue, double seconds, std::function<void()> work);
    void cancel();
    bool pending() const { return static_cast<bool>(token_); }

  private:
    std::shared_ptr<bool> token_;
};

class MainRepeating {
  public:
    MainRepeating() = default;
    ~MainRepeating() { invalidate(); }
    MainRepeating(const MainRepeating &) = delete;
    MainRepeating &operator=(const MainRepeating &) = delete;

    // First fires `interval` seconds from now, then every `interval` seconds.
    void start(mw_main_queue *queue, double interval, std::function<void()> fire);
    void invalidate();
    bool valid() const { return static_cast<bool>(token_); }

  private:
    struct Run;
    static void arm(const std::shared_ptr<Run> &run);
    std::shared_ptr<bool> token_;
};

// Ticks every 1/60 s on the main queue, the first one a frame after the delay.
class MainQueueFrameSource final : public CorVexFrameSource {
  public:
    explicit MainQueueFrameSource(mw_main_queue *queue) : queue_(queue) {}
    ~MainQueueFrameSource() override { stop(); }

    using CorVexFrameSource::start;
    void start(double delay, Tick tick) override;
    void stop() override;

  private:
    mw_main_queue *queue_;
    MainDeferred first_;
    MainRepeating timer_;
};

} // namespace corvex
