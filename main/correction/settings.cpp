/*
 * Makes the settings record for a first start and the one after a calibration, and checks that its
 * numbers are finite. The work is done on records in memory, and storing a result is left to the
 * caller. Both forms of forFirstUse end in the same one, which also marks the record as migrated.
 */
#include "main/correction/settings.h"

#include <algorithm>
#include <cmath>

namespace corvex {

Settings Settings::forFirstUse(const std::optional<Settings> &stored,
                               const std::optional<std::string> &model, bool hasBuiltInDisplay) {
    Settings out;
    if (stored) {
        out = *stored;
    } else {
        bool corrected =
            model && std::find(std::begin(kCorrectedModels), std::end(kCorrectedModels), *model) !=
                         std::end(kCorrectedModels);
        out.enabled = hasBuiltInDisplay && corrected;
    }
    out.markKeepBlackMigrated();
    return out;
}

Settings Settings::forFirstUse(const std::optional<Settings> &stored,
                               const MachineFactsSource &machine) {
    // An empty machine source counts as no model and no built-in display, so the defaults come
    // back with the correction off.
    if (stored || !machine) return forFirstUse(stored, std::nullopt, false);
    MachineFacts facts = machine();
    return forFirstUse(stored, facts.model, facts.hasBuiltInDisplay);
}

void Settings::markKeepBlackMigrated() {
    // Unset and false both go on. A record already marked keeps the blend value it has.
    if (keepBlackMigrated == true) return;
    blend = false;
    keepBlackMigrated = true;
}

bool Settings::allFinite() const {
    // encodeSettingsJson relies on this check, so a new double in the record has to be tested here
    // too.
    for (double v : {top, bottom, left, right, lessRed, lessBlue, falloff})
        if (!std::isfinite(v)) return false;
    if (map && !map->allFinite()) return false;
    if (calibratedAt && !std::isfinite(calibratedAt->sinceReference)) return false;
    if (residual && !std::isfinite(*residual)) return false;
    return true;
}

std::optional<Settings> Settings::withCalibrationMap(CorrectionMap newMap, Date now) const {
    if (!newMap.isComplete() || !newMap.allFinite() || !std::isfinite(now.sinceReference))
        return std::nullopt;
    Settings out = *this;
    out.map = std::move(newMap);
    out.lessRed = 0;
    out.lessBlue = 0;
    out.enabled = true;
    out.calibratedAt = now;
    // The old residual was measured under the previous map, so it is cleared until setResidual
    // stores a new one.
    out.residual.reset();
    return out;
}

bool Settings::setResidual(double value) {
    if (!std::isfinite(value)) return false;
    residual = value;
    return true;
}

} // namespace corvex
