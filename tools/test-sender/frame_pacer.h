// How far apart the sender's frames go. A Mac does not queue frames faster than the receiver
// shows them: four times a second the receiver reports (0x39) how many frames it showed and how
// long they took from capture to glass. The least of those times over the last ten seconds is
// the receiver's own pipeline; what a report has above that is frames queueing on the way
// (socket buffers, the receiver's reader). Only a queue that grows, report after report, means
// the sender is faster than the receiver: then the frames are spaced out a step; as soon as the
// queue stops growing the rate comes back by the same step. A receiver whose times jump about,
// or stay high, is not slowed down. So the time stamps it sends measure the receiver, not a
// backlog, and the stream stays as smooth as the receiver allows.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>

namespace sender_pace {

// The pacing rule: the next interval between frames (ms) from the current one, the asked rate's
// period, and the queue above the receiver's least in the last three reports, oldest first (NaN
// where there was none yet).
double next_interval_ms(double interval_ms, double base_ms, double before_ms, double last_ms,
                        double now_ms);

class FramePacer {
  public:
    explicit FramePacer(double fps);

    // A frame statistics text from the receiver; one that showed no frame, or has no
    // "captureToGlassMs", changes nothing.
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
    double queued_[2] = {0, 0}; // the queue of the two reports before, oldest first
    size_t reports_ = 0;
};

// "captureToGlassMs" of a frame statistics text; NaN when it has none.
double capture_to_glass_ms(const std::string &json);
// "frames" of a frame statistics text; -1 when it has none.
long frames_shown(const std::string &json);

} // namespace sender_pace
