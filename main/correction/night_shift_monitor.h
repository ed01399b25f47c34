// Follows the system's Night Shift: keeps the last status read, moves the gains the correction
// uses towards a new status in eased steps, and tells its owner. Main thread only.
#pragma once

#include "main/correction/correction_types.h"
#include "main/correction/night_shift_gains.h"
#include "platform/nightshift/nightshift_client.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace corvex {

class NightShiftMonitor : public std::enable_shared_from_this<NightShiftMonitor> {
  public:
    using Step = std::function<void()>;
    using ScheduleStep = std::function<void(Step)>;
    // Runs work on the main queue after the given seconds (the dispatch layer's "after").
    using MainQueueAfter = std::function<void(double seconds, Step work)>;

    static constexpr int kMinimumSteps = 30;
    static constexpr double kLargestFirstStep = 0.1;
    static constexpr double kEasing = 5;
    static constexpr double kStepSeconds = 1.0 / 60;
    static constexpr double kDisplayGamma = 2.2;

    // Reads the status once and registers for the client's notifications (holding the monitor
    // weakly). reduceMotion answers the system's reduce-motion setting for the default
    // transitionsAllowed; without one, motion is never reduced.
    static std::shared_ptr<NightShiftMonitor>
    create(std::shared_ptr<mw::NightShiftClientProtocol> client, ScheduleStep scheduleStep,
           std::function<bool()> reduceMotion = {});

    // Told of every real status change.
    std::function<void(const NightShiftStatus &)> onStatusChange;
    // Told after every transition step.
    std::function<void()> onGainsChange;
    // Whether changes may be stepped.
    std::function<bool()> transitionsAllowed;

    const NightShiftStatus &currentStatus() const { return currentStatus_; }
    // The gains the correction uses now.
    const NightShiftGains &appliedGains() const { return appliedGains_; }
    std::uint64_t transitionGeneration() const { return transitionGeneration_; }

    // Reads the client again; on a real change starts a new transition (or jumps, when
    // transitions are not allowed).
    void refresh();

    // Runs each step on the main queue 1/60 s after it is handed over.
    static ScheduleStep defaultScheduleStep(MainQueueAfter after);
    static bool allowsTransitions(bool warmthEnabled, bool reduceMotion, bool receiverFullScreen);
    // The reductions of a cell (0…1) adjusted for panel gains: red and blue relative to green,
    // through the display gamma, clamped to 0…1. Unchanged when a gain is not above 0.
    static Reduction compensated(double red, double blue, const NightShiftGains &gains);
    // count or more eased entries from one gains to another, the first step the steepest and
    // no larger than kLargestFirstStep in any channel; the last entry is exactly to.
    static std::vector<NightShiftGains> transitionSteps(int count, const NightShiftGains &from,
                                                        const NightShiftGains &to);

    // compensated() for many cells with the same gains: the two factors worked out once.
    struct Compensation {
        bool active = false;
        double red = 1;
        double blue = 1;
        // Inline: the field builder calls it for every cell.
        Reduction apply(double r, double b) const {
            if (!active) return {r, b};
            return {unit(1 - red * (1 - r)), unit(1 - blue * (1 - b))};
        }
        // 0 for values not above 0 and for NaN, 1 above 1.
        static double unit(double v) { return std::min(1.0, std::max(0.0, v)); }
    };
    static Compensation compensation(const NightShiftGains &gains);

  private:
    struct Key {};

  public:
    // Made through create() only, which also registers for notifications.
    NightShiftMonitor(Key, std::shared_ptr<mw::NightShiftClientProtocol> client,
                      ScheduleStep scheduleStep);
    NightShiftMonitor(const NightShiftMonitor &) = delete;
    NightShiftMonitor &operator=(const NightShiftMonitor &) = delete;

  private:
    NightShiftStatus readStatus();
    void scheduleStepAt(std::uint64_t generation,
                        std::shared_ptr<const std::vector<NightShiftGains>> list,
                        std::size_t index);
    void step(std::uint64_t generation,
              const std::shared_ptr<const std::vector<NightShiftGains>> &list, std::size_t index);

    NightShiftStatus currentStatus_;
    NightShiftGains appliedGains_;
    std::shared_ptr<mw::NightShiftClientProtocol> client_;
    ScheduleStep scheduleStep_;
    std::uint64_t transitionGeneration_ = 0;
};

} // namespace corvex
