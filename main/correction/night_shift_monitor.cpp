/*
 * Follows the system's Night Shift and eases the applied gains towards each new reading. A
 * notification leads to a refresh, which reports the new status and schedules the first step of a
 * precomputed list; each step applies one entry and schedules the next. A generation counter
 * retires steps of an earlier transition that are still waiting. When transitions are not allowed,
 * the gains jump to the target.
 */
#include "main/correction/night_shift_monitor.h"

#include <algorithm>
#include <cmath>

namespace corvex {

NightShiftMonitor::NightShiftMonitor(Key, std::shared_ptr<mw::NightShiftClientProtocol> client,
                                     ScheduleStep scheduleStep)
    : client_(std::move(client)), scheduleStep_(std::move(scheduleStep)) {}

std::shared_ptr<NightShiftMonitor>
NightShiftMonitor::create(std::shared_ptr<mw::NightShiftClientProtocol> client,
                          ScheduleStep scheduleStep, std::function<bool()> reduceMotion) {
    auto monitor =
        std::make_shared<NightShiftMonitor>(Key{}, std::move(client), std::move(scheduleStep));
    monitor->transitionsAllowed = [reduceMotion = std::move(reduceMotion)] {
        return !(reduceMotion && reduceMotion());
    };
    // The first reading is taken as already applied, so starting up causes no transition. It comes
    // before the notification block is set, so a refresh has a status to compare with.
    monitor->currentStatus_ = monitor->readStatus();
    monitor->appliedGains_ = monitor->currentStatus_.gains;
    // A weak reference keeps the client's block from holding the monitor alive, and a late
    // notification then does nothing.
    std::weak_ptr<NightShiftMonitor> weak = monitor;
    monitor->client_->setNotificationBlock([weak] {
        if (auto m = weak.lock()) m->refresh();
    });
    return monitor;
}

NightShiftStatus NightShiftMonitor::readStatus() {
    bool enabled = client_->isEnabled();
    double strength = client_->strength();
    return NightShiftStatus(enabled, strength);
}

void NightShiftMonitor::refresh() {
    NightShiftStatus status = readStatus();
    bool same = status == currentStatus_;
    currentStatus_ = status;
    if (same) return;

    // Steps already scheduled carry the older number and return without effect when they run.
    std::uint64_t generation = ++transitionGeneration_;
    bool allowed = transitionsAllowed ? transitionsAllowed() : true;
    // Set before the callback, so a listener that reads the applied gains there sees the final
    // ones. In an allowed transition it still sees the old ones.
    if (!allowed) appliedGains_ = status.gains;
    if (onStatusChange) onStatusChange(status);
    if (!allowed) return;
    // A strength changed while Night Shift is off alters the status but not the gains, so there is
    // nothing to ease.
    if (appliedGains_ == status.gains) return;

    // Starts from what is applied now, perhaps halfway through an earlier transition, so a change
    // of direction causes no jump.
    auto list = std::make_shared<const std::vector<NightShiftGains>>(
        transitionSteps(kMinimumSteps, appliedGains_, status.gains));
    // Entry 0 is the gains already in force, so stepping begins at 1.
    if (list->size() >= 2) scheduleStepAt(generation, list, 1);
}

void NightShiftMonitor::scheduleStepAt(std::uint64_t generation,
                                       std::shared_ptr<const std::vector<NightShiftGains>> list,
                                       std::size_t index) {
    if (!scheduleStep_) return;
    std::weak_ptr<NightShiftMonitor> weak = weak_from_this();
    scheduleStep_([weak, generation, list = std::move(list), index] {
        if (auto m = weak.lock()) m->step(generation, list, index);
    });
}

void NightShiftMonitor::step(std::uint64_t generation,
                             const std::shared_ptr<const std::vector<NightShiftGains>> &list,
                             std::size_t index) {
    if (generation != transitionGeneration_ || index >= list->size()) return;
    // Asked again at each step: if motion becomes disallowed midway, this step goes straight to
    // the target and schedules no more.
    bool allowed = transitionsAllowed ? transitionsAllowed() : true;
    appliedGains_ = allowed ? (*list)[index] : currentStatus_.gains;
    if (onGainsChange) onGainsChange();
    if (allowed && index + 1 < list->size()) scheduleStepAt(generation, list, index + 1);
}

NightShiftMonitor::ScheduleStep NightShiftMonitor::defaultScheduleStep(MainQueueAfter after) {
    return [after = std::move(after)](Step step) {
        if (after) after(kStepSeconds, std::move(step));
    };
}

bool NightShiftMonitor::allowsTransitions(bool warmthEnabled, bool reduceMotion,
                                          bool receiverFullScreen) {
    return warmthEnabled && !reduceMotion && !receiverFullScreen;
}

NightShiftMonitor::Compensation NightShiftMonitor::compensation(const NightShiftGains &g) {
    Compensation c;
    // Written as a negation so that a gain that is not a number fails as well. The ratios below
    // need positive gains.
    if (!(g.red > 0 && g.green > 0 && g.blue > 0)) return c;
    c.active = true;
    // Green is the reference and is left alone. Gains of 1, 0.8 and 0.5 give ratios 0.8 for red
    // and 1.6 for blue, which the exponent turns from linear into encoded light.
    c.red = std::pow(g.green / g.red, 1 / kDisplayGamma);
    c.blue = std::pow(g.green / g.blue, 1 / kDisplayGamma);
    return c;
}

Reduction NightShiftMonitor::compensated(double red, double blue, const NightShiftGains &gains) {
    return compensation(gains).apply(red, blue);
}

std::vector<NightShiftGains> NightShiftMonitor::transitionSteps(int count,
                                                                const NightShiftGains &from,
                                                                const NightShiftGains &to) {
    // The curve 1 − exp(−k·t) falls short of 1 at t = 1; dividing by its value there makes it end
    // exactly on the target.
    const double settle = 1 - std::exp(-kEasing);
    double d = std::max({std::fabs(to.red - from.red), std::fabs(to.green - from.green),
                         std::fabs(to.blue - from.blue)});
    // Not finite only with broken gains; then one jump straight to the target.
    double need = std::ceil(d * kEasing / settle / kLargestFirstStep);
    // The limit keeps the cast in range and the list small. The first move is the largest, and
    // this count keeps it within the allowed step.
    long n = std::isfinite(need) && need < 1e6 ? static_cast<long>(need) : 1;
    long steps = std::max<long>(count, n);
    // A count of zero or less still yields a start and an end; the loop below then adds nothing
    // between them.
    if (steps < 2) steps = 1;

    std::vector<NightShiftGains> out;
    out.reserve(static_cast<std::size_t>(steps) + 1);
    out.push_back(from);
    for (long i = 1; i < steps; ++i) {
        double v =
            (1 - std::exp(-kEasing * static_cast<double>(i) / static_cast<double>(steps))) / settle;
        out.push_back({from.red + v * (to.red - from.red), from.green + v * (to.green - from.green),
                       from.blue + v * (to.blue - from.blue)});
    }
    // The target itself is added rather than computed, so rounding cannot keep the applied gains
    // from equalling the status gains exactly.
    out.push_back(to);
    return out;
}

} // namespace corvex
