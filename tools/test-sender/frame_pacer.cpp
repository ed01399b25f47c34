#include "tools/test-sender/frame_pacer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace sender_pace {

namespace {

constexpr size_t kRecent = 40;         // ten seconds of reports
constexpr double kQueuedMs = 2 * 16.7; // two refreshes of a 60 Hz panel
constexpr double kClearMs = 16.7;
constexpr double kTooLateMs = 250;
constexpr double kSlowest = 250; // ms between frames at most: the picture keeps moving
constexpr double kSlowDown = 1.5, kSpeedUp = 0.9;

} // namespace

FramePacer::FramePacer(double fps)
    : base_ms_(fps > 0 ? 1000 / fps : 1000), interval_ms_(base_ms_) {}

void FramePacer::on_report(const std::string &json) {
    const double ms = capture_to_glass_ms(json);
    if (std::isfinite(ms)) on_capture_to_glass(ms);
}

void FramePacer::on_capture_to_glass(double ms) {
    if (!std::isfinite(ms) || ms < 0) return;
    recent_.push_back(ms);
    if (recent_.size() > kRecent) recent_.pop_front();
    const double queued = ms - floor_ms();
    if (queued > kQueuedMs || ms > kTooLateMs)
        interval_ms_ = std::min(std::max(kSlowest, base_ms_), interval_ms_ * kSlowDown);
    else if (queued < kClearMs)
        interval_ms_ = std::max(base_ms_, interval_ms_ * kSpeedUp);
}

std::chrono::microseconds FramePacer::interval() const {
    return std::chrono::microseconds(std::llround(interval_ms_ * 1000));
}

double FramePacer::floor_ms() const {
    if (recent_.empty()) return NAN;
    return *std::min_element(recent_.begin(), recent_.end());
}

double capture_to_glass_ms(const std::string &json) {
    static const std::string key = "\"captureToGlassMs\":";
    const size_t at = json.find(key);
    if (at == std::string::npos) return NAN;
    const char *begin = json.c_str() + at + key.size();
    char *end = nullptr;
    const double v = std::strtod(begin, &end);
    return end != begin ? v : NAN;
}

} // namespace sender_pace
