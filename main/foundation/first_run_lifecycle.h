// Where the first run stands: whether its card is still owed, whether a calibration started from
// it should open the menu panel when it ends, and whether the receiver's picture hides it now.
#pragma once

#include "platform/defaults/defaults_store.h"

#include <string_view>

namespace corvex {

struct FirstRunLifecycle {
    static constexpr std::string_view seenKey = "corvex.firstRunSeen";

    bool pending = false;
    bool opensPanelAfterCalibration = false;
    bool receiverCovered = false;

    bool shouldShowCard() const { return pending && !receiverCovered; }
    void markSeen(const mw::DefaultsDomain &defaults) {
        pending = false;
        defaults.set(seenKey, mw::DefaultsValue(true));
    }
    void calibrationStarted(const mw::DefaultsDomain &defaults) {
        if (!pending) return;
        pending = false;
        opensPanelAfterCalibration = true;
        defaults.set(seenKey, mw::DefaultsValue(true));
    }
    bool takeOpensPanelAfterCalibration() {
        const bool was = opensPanelAfterCalibration;
        opensPanelAfterCalibration = false;
        return was;
    }
};

} // namespace corvex
