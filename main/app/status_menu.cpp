/*
 * Builds the context menu as plain values, with no window or callbacks involved. Each item carries
 * its title and an action id, and the caller decides what that id runs.
 */
#include "main/app/status_menu.h"

#include "main/foundation/system_version.h"

namespace corvex {

std::string StatusMenuItem::hint() const {
    if (keyEquivalent.empty()) return {};
    std::string out = "⌘";
    // Only a to z are raised, so "q" shows as "⌘Q" and "," stays as it is.
    for (char c : keyEquivalent)
        out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    return out;
}

std::vector<StatusMenuItem> makeStatusMenu(bool enabled, bool receiverCovers, bool macOS13OrLater) {
    auto item = [](Words::Key key, std::string_view action, std::string keyEquivalent = {},
                   bool on = true) {
        return StatusMenuItem{
            false, key, Words::text(key), std::string(action), std::move(keyEquivalent), on};
    };
    namespace A = StatusMenuAction;
    std::vector<StatusMenuItem> items;
    items.push_back(item(enabled ? Words::Key::turnOff : Words::Key::turnOn, A::toggleEnabled));
    items.push_back(StatusMenuItem::makeSeparator());
    items.push_back(item(Words::Key::calibrateMenu, A::calibrateFromMenu, {}, !receiverCovers));
    // Built by hand because this title depends on the system version and so has no single key to
    // record.
    items.push_back(StatusMenuItem{false, std::nullopt, Words::menuSettingsTitle(macOS13OrLater),
                                   std::string(A::preferencesFromMenu), ",", true});
    items.push_back(StatusMenuItem::makeSeparator());
    items.push_back(item(Words::Key::about, A::showAbout));
    items.push_back(item(Words::Key::quit, A::terminate, "q"));
    return items;
}

// Asks the running system for its version; the three-argument form gives either title on any
// system.
std::vector<StatusMenuItem> makeStatusMenu(bool enabled, bool receiverCovers) {
    return makeStatusMenu(enabled, receiverCovers, isMacOS13OrLater());
}

} // namespace corvex
