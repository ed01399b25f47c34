/*
 * Keeps no state: each rule works from its arguments and the header's constants alone, with times
 * in seconds unless a name says minutes.
 */
#include "main/app/panel_care_rules.h"

#include <algorithm>
#include <cmath>

namespace corvex::panel_care {

RestColour restColour(int index) {
    static constexpr RestColour kTable[kColourCount] = {
        {1, 1, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}};
    return index >= 0 && index < kColourCount ? kTable[index] : kTable[kBlack];
}

double tickStep(double sinceLastTick) {
    if (!(sinceLastTick > 0)) return 0;
    return std::min(kLargestStep, sinceLastTick);
}

int colourIndex(double elapsed) {
    if (!(elapsed > 0)) return 0;
    const double steps = std::trunc(elapsed / kColourLength);
    // At 16 s, trunc(16 / 3) is 5 and 5 mod 5 is 0, so white comes round again.
    return static_cast<int>(std::fmod(steps, kColourCount));
}

int64_t minutesLeft(double elapsed) {
    const double left = std::ceil((kRestLength - std::max(0.0, elapsed)) / 60);
    return std::max<int64_t>(1, static_cast<int64_t>(left));
}

int64_t awayMinutes(double awaySeconds) {
    const double minutes = std::round(awaySeconds / 60);
    if (!(minutes >= 1)) return 1;
    return static_cast<int64_t>(std::min(minutes, 1e9));
}

double awayFromDisplaySleep(std::optional<double> minutes) {
    if (!minutes || !std::isfinite(*minutes)) return kAwayDefault;
    // Sleep after 5 minutes gives (5 - 1) * 60 = 240 s; after 1 minute it gives 0, raised to 60.
    const double d = std::max(kAwayLeast, (*minutes - 1) * 60);
    return *minutes > 0 && d < kAwayDefault ? d : kAwayDefault;
}

std::optional<double> displaySleepMinutes(int seconds) {
    if (seconds < 0) return std::nullopt;
    return std::ceil(seconds / 60.0);
}

double onScreenAfterStop(double onScreen, double elapsed) {
    if (elapsed >= kRestLength) return 0;
    return std::max(0.0, onScreen * (1 - std::max(0.0, elapsed) / kRestLength));
}

bool inputSeen(double idle, double lastIdle) {
    // A drop from 5 s to 3 s means input came between two ticks, though 3 s alone is not short
    // enough to show it.
    return idle < kInputWithin || lastIdle > idle;
}

} // namespace corvex::panel_care
