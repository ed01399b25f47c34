/*
 * Walks the system's window list for one at least as large as the given screen, then resolves that
 * window's process to a bundle identifier and looks it up in a fixed set.
 */
#include "main/correction/receiver_identity.h"

#include "platform/display/window_list.h"
#include "platform/process/running_apps.h"
#include "shared/bundle_info.h"

#include <vector>

namespace corvex::ReceiverIdentity {

namespace {
constexpr int kMaxWindows = 1024;
}

const std::set<std::string> &bundleIdentifiers() {
    static const std::set<std::string> ids{"app.marlowave.MarlowaveDisplay"};
    return ids;
}

bool contains(const std::optional<std::string> &bundleID) {
    return bundleID && bundleIdentifiers().count(*bundleID) != 0;
}

bool coversScreen(const mw::ui::Screen &screen) {
    std::vector<mw_window_info> windows(kMaxWindows);
    int n = mw_window_list(windows.data(), kMaxWindows, nullptr, nullptr);
    if (n < 0) return false;
    // The second bound keeps the index inside the buffer should the reported count exceed its 1024
    // entries.
    for (int i = 0; i < n && i < kMaxWindows; ++i) {
        const mw_window_info &w = windows[size_t(i)];
        if (!(screen.frame.size.width <= w.width)) continue;
        if (!(screen.frame.size.height <= w.height)) continue;
        // Size and pid are tested first, so the process lookup runs only for windows that could
        // match.
        if (w.pid <= 0) continue;
        mw_running_app app;
        if (!mw_running_app_of_pid(w.pid, mw_bundle_id_read, &app)) continue;
        if (contains(app.bundle_id)) return true;
    }
    return false;
}

} // namespace corvex::ReceiverIdentity
