// A Night Shift that tests drive: switches and strength changes made at once, or a schedule of
// them played as the fake's own clock advances. Every change notifies like the system does (the
// block runs at once, on the caller's thread, which stands for the main thread). It records
// what it was asked and can be made unreadable, answering like a system without Night Shift.
#pragma once

#include "platform/nightshift/nightshift_client.h"

#include <cstddef>
#include <string>
#include <vector>

namespace mw {

class FakeNightShiftClient : public NightShiftClientProtocol {
  public:
    // One change of the system's state, at a time in seconds on the fake's clock.
    struct Change {
        double at = 0;
        bool enabled = false;
        double strength = 0;
    };
    struct Calls {
        int supported = 0, isEnabled = 0, strength = 0, setNotificationBlock = 0;
    };

    bool supported() override;
    bool isEnabled() override;
    // The strength as it was set, even outside 0…1 or not finite, so that readers' own
    // checks can be tested.
    double strength() override;
    void setNotificationBlock(std::function<void()> block) override;

    void setSupported(bool on) { supported_ = on; }
    // Reads answer false, false, 0, as without the system's Night Shift; notifications go on.
    void setUnreadable(bool on) { unreadable_ = on; }

    // A switch or a strength change by the user, then the notification.
    void set(bool enabled, double strength);
    // The same change without a notification (one the system did not report).
    void setQuietly(bool enabled, double strength);
    // A notification without a change.
    void notify();

    // Queues changes (kept in time order) to be played by advanceTo.
    void play(std::vector<Change> schedule);
    // Moves the clock to seconds, applying each change due by then, in order, each with its
    // notification. The clock never goes back.
    void advanceTo(double seconds);
    double now() const { return now_; }
    std::size_t pending() const { return schedule_.size(); }

    // The system's daily schedule: on at the given strength at sunset, off at sunrise (seconds
    // into each day; sunrise the next morning when it is not after sunset), for days days.
    static std::vector<Change> sunsetToSunrise(double sunset, double sunrise, double strength,
                                               int days);
    // The strength dragged from one value to another in steps even changes over duration
    // seconds, starting at start, Night Shift on.
    static std::vector<Change> strengthRamp(double start, double from, double to, int steps,
                                            double duration);

    const Calls &calls() const { return calls_; }
    // The names of the operations asked, in order.
    const std::vector<std::string> &callLog() const { return log_; }
    bool hasNotificationBlock() const { return static_cast<bool>(block_); }

  private:
    bool supported_ = true;
    bool unreadable_ = false;
    bool enabled_ = false;
    double strength_ = 0;
    double now_ = 0;
    std::vector<Change> schedule_;
    std::function<void()> block_;
    Calls calls_;
    std::vector<std::string> log_;
};

} // namespace mw
