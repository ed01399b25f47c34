// The menu panel's lines: which text for which state.
#include "main/foundation/dates.h"
#include "main/foundation/system_version.h"
#include "main/foundation/words.h"

#include <mutex>

namespace corvex {

const Words::Args &Words::noArgs() {
    static const Args none;
    return none;
}

std::string Words::menuStatus(MenuState::Status status) {
    // The four status keys stand together in the key table, in the order of the statuses.
    auto first = static_cast<size_t>(Key::statusCorrecting);
    // Adds the status value to the first key's index, so value 2 gives statusPaused and value 3
    // gives off. Inserting or reordering keys within this group would show the wrong text without
    // a compile error.
    return text(static_cast<Key>(first + static_cast<size_t>(status)), noArgs());
}

std::string Words::menuCalibrationNote(const MenuState &state) {
    // The order of these tests matters: a paused state hides even the note about an unaffected
    // display.
    if (state.status == MenuState::Status::paused) return text(Key::pausedUsesCalibration);
    if (!state.displayAffected) return text(Key::unaffectedDisplay);
    // This text comes ready-made from the state and bypasses the language table.
    if (state.calibrated) return state.calibrationDetail;
    if (state.enabled && !state.holdsBlack) return text(Key::roughCorrectionOn);
    return text(Key::correctionOff);
}

std::string Words::menuCareNote(const MenuState &state) {
    // Tests whether a count is present, not its size, so a running rest with 0 minutes left still
    // takes precedence and reads "0 minutes left".
    if (state.careMinutesLeft) {
        int64_t n = *state.careMinutesLeft;
        return text(n == 1 ? Key::careRunningOne : Key::careRunningMany,
                    {{"count", std::to_string(n)}});
    }
    if (state.care) return text(Key::careNext, {{"count", std::to_string(state.awayMinutes)}});
    return text(Key::careIdle);
}

std::string Words::menuSettingsTitle(bool macOS13OrLater) {
    return text(macOS13OrLater ? Key::settingsMenu : Key::preferencesMenu);
}

std::string Words::menuSettingsTitle() {
    return menuSettingsTitle(isMacOS13OrLater());
}

const DateFormatter &Words::shortDateFormatter() {
    static std::once_flag once;
    static std::optional<DateFormatter> f;
    // The locale is read during the first call only, so a later change of locale does not reach
    // this formatter.
    std::call_once(once, [] { f.emplace(DateFormatter::fromTemplate("d MMM", Dates::locale())); });
    return *f;
}

const DateFormatter &Words::longDateFormatter() {
    static std::once_flag once;
    static std::optional<DateFormatter> f;
    std::call_once(once, [] { f.emplace(DateFormatter::fromTemplate("d MMMM", Dates::locale())); });
    return *f;
}

} // namespace corvex
