/*
 * Puts panel care's questions to the platform layers and owns the display-sleep hold. The hold has
 * two independent parts, an idle inhibitor's descriptor and a suspended screen saver. Either can
 * fail alone and is tried again at the next holdDisplaySleep, and release undoes only the parts
 * that were taken.
 */
#include "main/app/panel_care_system.h"

#include "main/app/panel_care_rules.h"
#include "main/correction/corvex_log.h"
#include "platform/logind/logind.h"
#include "platform/power/console.h"
#include "platform/screen/screen.h"

#include <string>
#include <unistd.h>

namespace corvex {

PanelCareSystem::PanelCareSystem(mw_logind *logind) : logind_(logind) {}

PanelCareSystem::~PanelCareSystem() {
    releaseDisplaySleep();
}

mw_logind *PanelCareSystem::logind() const {
    return logind_ ? logind_ : mw_logind_current();
}

std::optional<double> PanelCareSystem::idleSeconds() const {
    int64_t ms = mw_console_x11_idle_ms();
    if (ms < 0) {
        // If this read fails too, ms stays negative and the answer is none.
        mw_console_state state{};
        if (mw_console_read(&state) == 0) ms = state.idle_ms;
    }
    if (ms < 0) return std::nullopt;
    return static_cast<double>(ms) / 1000.0;
}

bool PanelCareSystem::displayAsleep() const {
    return mw_screen_display_asleep() == 1;
}

bool PanelCareSystem::otherDisplaySleepHold() const {
    return mw_logind_idle_blocked(logind()) == 1;
}

bool PanelCareSystem::holdDisplaySleep() {
    if (holdFd_ < 0) {
        const int fd = mw_logind_inhibit(logind(), "idle", "CorVex", "Corvex panel care", "block");
        if (fd >= 0)
            holdFd_ = fd;
        else {
            std::string line = "care: no idle inhibitor, error ";
            // A failure comes back as a negative number, so the sign is turned for the log.
            line.append(std::to_string(-fd));
            corvexLog(line);
        }
    }
    if (!saverSuspended_) saverSuspended_ = mw_screen_saver_suspend(1) == 0;
    return holding();
}

void PanelCareSystem::releaseDisplaySleep() {
    // The login manager ends an inhibitor when its descriptor is closed. Resetting to -1 keeps a
    // second release from closing a number reused since.
    if (holdFd_ >= 0) close(holdFd_);
    holdFd_ = -1;
    if (saverSuspended_) mw_screen_saver_suspend(0);
    saverSuspended_ = false;
}

void PanelCareSystem::hideCursorUntilMouseMoves() {
    mw_screen_hide_cursor_until_mouse_moves();
}

std::optional<double> PanelCareSystem::displaySleepMinutes() {
    return panel_care::displaySleepMinutes(mw_screen_display_sleep_seconds());
}

} // namespace corvex
