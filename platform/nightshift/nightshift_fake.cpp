/*
 * Answers Night Shift reads from fields that a test sets, counting and logging each read. A change
 * played by advanceTo goes through set, which stores the new state before it runs the block, so
 * the block reads the new values. The two static builders only produce change lists, which take
 * effect once play queues them and advanceTo reaches their times.
 */
#include "platform/nightshift/nightshift_fake.h"

#include <algorithm>

namespace mw {

bool FakeNightShiftClient::supported() {
    ++calls_.supported;
    log_.emplace_back("supported");
    return supported_ && !unreadable_;
}

bool FakeNightShiftClient::isEnabled() {
    ++calls_.isEnabled;
    log_.emplace_back("isEnabled");
    // Support is not consulted here: after setSupported(false) this still answers enabled_.
    return !unreadable_ && enabled_;
}

double FakeNightShiftClient::strength() {
    ++calls_.strength;
    log_.emplace_back("strength");
    return unreadable_ ? 0 : strength_;
}

void FakeNightShiftClient::setNotificationBlock(std::function<void()> block) {
    ++calls_.setNotificationBlock;
    log_.emplace_back("setNotificationBlock");
    block_ = std::move(block);
}

void FakeNightShiftClient::set(bool enabled, double strength) {
    setQuietly(enabled, strength);
    notify();
}

void FakeNightShiftClient::setQuietly(bool enabled, double strength) {
    enabled_ = enabled;
    strength_ = strength;
}

void FakeNightShiftClient::notify() {
    // A copy: the block may replace itself while it runs.
    if (auto block = block_) block();
}

void FakeNightShiftClient::play(std::vector<Change> schedule) {
    schedule_.insert(schedule_.end(), schedule.begin(), schedule.end());
    // Stable, so changes with equal times play in the order they were queued, across separate play
    // calls too.
    std::stable_sort(schedule_.begin(), schedule_.end(),
                     [](const Change &a, const Change &b) { return a.at < b.at; });
}

void FakeNightShiftClient::advanceTo(double seconds) {
    if (seconds < now_) return;
    while (!schedule_.empty() && schedule_.front().at <= seconds) {
        // Copied and taken off the queue before the block runs, since the block may call play and
        // reorder the vector.
        Change next = schedule_.front();
        schedule_.erase(schedule_.begin());
        // A change queued for a time already past does not turn the clock back: with now_ at 50,
        // one due at 10 plays at 50.
        now_ = std::max(now_, next.at);
        set(next.enabled, next.strength);
    }
    now_ = seconds;
}

std::vector<FakeNightShiftClient::Change>
FakeNightShiftClient::sunsetToSunrise(double sunset, double sunrise, double strength, int days) {
    constexpr double kDay = 24 * 3600;
    std::vector<Change> out;
    for (int d = 0; d < days; ++d) {
        double on = d * kDay + sunset;
        // On day 0, sunset 72000 and sunrise 21600 give on at 72000 and off at 21600 + 86400 =
        // 108000.
        double off = d * kDay + sunrise + (sunrise <= sunset ? kDay : 0);
        out.push_back({on, true, strength});
        out.push_back({off, false, strength});
    }
    return out;
}

std::vector<FakeNightShiftClient::Change> FakeNightShiftClient::strengthRamp(double start,
                                                                             double from, double to,
                                                                             int steps,
                                                                             double duration) {
    std::vector<Change> out;
    if (steps < 1) return out;
    // Starts at 1, so from itself is not emitted: 0 to 1 in 4 steps over 8 seconds gives 0.25 at
    // start + 2 and 1 at start + 8. The last step uses to itself, free of rounding.
    for (int i = 1; i <= steps; ++i) {
        double t = static_cast<double>(i) / steps;
        out.push_back({start + duration * t, true, i == steps ? to : from + (to - from) * t});
    }
    return out;
}

} // namespace mw
