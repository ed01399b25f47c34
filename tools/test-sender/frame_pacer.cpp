#include "tools/test-sender/frame_pacer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace sender_pace {

namespace {

constexpr size_t kRecent = 40;         // ten seconds of reports
constexpr double kQueuedMs = 2 * 16.7; // two refreshes of a 60 Hz panel: below it, no queue
constexpr double kGrowMs = 16.7 / 2;   // a rise of less than half a refresh is noise
constexpr double kSlowest = 250;       // ms between frames at most: the picture keeps moving
constexpr double kStep = 1.5;          // the same step down as up

// The number after `"key":` in a report; NaN when it is not there.
double number_of(const std::string &json, const char *key) {
    const std::string quoted = std::string("\"") + key + "\":";
    const size_t at = json.find(quoted);
    if (at == std::string::npos) return NAN;
    const char *begin = json.c_str() + at + quoted.size();
    char *end = nullptr;
    const double v = std::strtod(begin, &end);
    return end != begin ? v : NAN;
}

} // namespace

double next_interval_ms(double interval_ms, double base_ms, double before_ms, double last_ms,
                        double now_ms) {
    if (!std::isfinite(now_ms)) return interval_ms;
    const bool rose = std::isfinite(last_ms) && now_ms > last_ms + kGrowMs;
    const bool grows =
        rose && std::isfinite(before_ms) && last_ms > before_ms + kGrowMs && now_ms > kQueuedMs;
    if (grows) return std::min(std::max(kSlowest, base_ms), interval_ms * kStep);
    if (rose) return interval_ms; // once is not yet a trend
    return std::max(base_ms, interval_ms / kStep);
}

FramePacer::FramePacer(double fps)
    : base_ms_(fps > 0 ? 1000 / fps : 1000), interval_ms_(base_ms_) {}

void FramePacer::on_report(const std::string &json) {
    // A quarter second without a frame shown says nothing about the way to the receiver.
    if (frames_shown(json) == 0) return;
    const double ms = capture_to_glass_ms(json);
    if (std::isfinite(ms)) on_capture_to_glass(ms);
}

void FramePacer::on_capture_to_glass(double ms) {
    if (!std::isfinite(ms) || ms < 0) return;
    recent_.push_back(ms);
    if (recent_.size() > kRecent) recent_.pop_front();
    const double queued = ms - floor_ms();
    const double before = reports_ >= 2 ? queued_[0] : NAN;
    const double last = reports_ >= 1 ? queued_[1] : NAN;
    interval_ms_ = next_interval_ms(interval_ms_, base_ms_, before, last, queued);
    queued_[0] = queued_[1];
    queued_[1] = queued;
    reports_++;
}

std::chrono::microseconds FramePacer::interval() const {
    return std::chrono::microseconds(std::llround(interval_ms_ * 1000));
}

double FramePacer::floor_ms() const {
    if (recent_.empty()) return NAN;
    return *std::min_element(recent_.begin(), recent_.end());
}

double capture_to_glass_ms(const std::string &json) {
    return number_of(json, "captureToGlassMs");
}

long frames_shown(const std::string &json) {
    const double v = number_of(json, "frames");
    return std::isfinite(v) && v >= 0 ? long(v) : -1;
}

} // namespace sender_pace
