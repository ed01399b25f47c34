// How far apart the sender's frames go. A Mac does not queue frames faster than the receiver
// shows them: four times a second the receiver reports (0x39) how long its frames took from
// capture to glass. The least of those over the last ten seconds is the receiver's own pipeline;
// what a report has above that is frames queueing on the way (socket buffers, the receiver's
// reader). While that queue stays under two refreshes the sender keeps its rate; above it, or
// above a quarter of a second in all, the sender spaces its frames out until the queue is gone,
// then gives the rate back step by step. So the time stamps it sends measure the receiver, not
// a backlog.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>

namespace sender_pace {

class FramePacer {
  public:
    explicit FramePacer(double fps);

    // A frame statistics text from the receiver; one without "captureToGlassMs" changes nothing.
    void on_report(const std::string &json);
    void on_capture_to_glass(double ms);

    // The time from one frame to the next now: the asked rate's period or longer.
    std::chrono::microseconds interval() const;
    double interval_ms() const { return interval_ms_; }
    // Least capture to glass of the recent reports (NaN before the first).
    double floor_ms() const;

  private:
    double base_ms_;
    double interval_ms_;
    std::deque<double> recent_; // the last reports' capture to glass, oldest first
};

// "captureToGlassMs" of a frame statistics text; NaN when it has none.
double capture_to_glass_ms(const std::string &json);

} // namespace sender_pace
