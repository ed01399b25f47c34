// Screen recording for this copy of the app: when to ask, the texts of the ask, the check child
// ("--screen-capture-check", exit 0 allowed, 1 not) the app starts again and again while it
// waits for a grant, the opener of the settings, and the reopen after the settings quit the app.
//
// Access is the platform's screen-capture answer (granted wherever the X display opens; the
// file double in tests). The settings pane has no counterpart here, so opening it only logs. The
// sender of a quit is the process that sent the signal asking for it, read from /proc.
#pragma once

#include "main/probes/child_processes.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace corvex::ScreenCaptureAsk {

inline constexpr std::string_view checkArgument = "--screen-capture-check";
// Seconds between checks while the app waits for a grant.
inline constexpr double checkInterval = 2.0;
// Seconds the app waits after Open; also how long after a grant a quit from the settings
// counts as caused by it.
inline constexpr double giveUpAfter = 600.0;
inline constexpr std::string_view settingsURL =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture";
// A process path holding any of these belongs to the system settings.
inline constexpr std::array<std::string_view, 5> settingsMarkers = {
    "/System Preferences.app/", "/System Settings.app/", "/Security.prefPane/",
    "com.apple.preference.security.remoteservice", "/PrivacySecurity"};
// Run by /bin/sh with "$1" the quitting app's pid and "$2" its executable: nothing of either is
// ever put into the shell text.
inline constexpr std::string_view reopenShellLine =
    "while /bin/kill -0 \"$1\" 2>/dev/null; do /bin/sleep 0.2; done; exec \"$2\"";

// The app's situation at one moment.
struct Moment {
    bool affected = false;         // a built-in display of a model the correction is for
    bool correctionShows = false;  // the receiver does not cover the screen and no probe runs
    bool needsVerdict = false;     // no stored or built-in verdict for this Mac
    bool captureAllowed = false;   // known to be allowed
    bool busy = false;             // a flow, test screen, card or probe is under way
    bool askedThisSession = false; // the window was shown, or the app waits for a grant
    bool operator==(const Moment &) const = default;

    bool shouldAsk() const {
        return affected && correctionShows && needsVerdict && !captureAllowed && !busy &&
               !askedThisSession;
    }
    bool offersCapture() const {
        return affected && correctionShows && needsVerdict && !captureAllowed;
    }
};

// The texts of the ask.
struct Copy {
    std::string title;
    std::vector<std::string> lines;
    std::string notNow;
    std::string open;
    bool operator==(const Copy &) const = default;
};

Copy makeCopy(bool macOS13OrLater);
// Whether a product version such as "13.0.1" is 13 or later; false when it does not start
// with a number.
bool isMacOS13OrLater(std::string_view productVersion);
// The same for this system's "kern.osproductversion".
bool isMacOS13OrLater();

// Some argument equals the check argument exactly.
bool isCheckRequested(std::span<const std::string> arguments);
// 0 when capture is allowed now, else 1.
int checkStatus();
// Exits with checkStatus(); shows and writes nothing.
[[noreturn]] void runCheck();

// This process's own program as it runs ("/proc/self/exe"), for its children; none when it
// cannot be run.
std::optional<std::string> executableURL();
// The program's path ("/proc/self/exe" resolved), for a process that outlives this one; none
// when it cannot be read.
std::optional<std::string> bundleURL();
// Starts `executable --screen-capture-check` with its output to /dev/null. `completion` runs
// once on the main loop when it ends: allowed only for a normal exit with status 0 (a signal
// counts as not allowed). Null when there is no executable or it cannot start; the completion
// then never runs.
std::shared_ptr<ChildProcess> launchCheck(const std::optional<std::string> &executable,
                                          std::function<void(bool allowed)> completion,
                                          ChildProcesses &children);

// Asks for access (the same answer as the check here), logs the answer and the opening of the
// Screen Recording list, which has nothing to open here.
void openScreenRecordingSettings();

// The program of the process that asked this one to quit ("/proc/PID/exe"); none for a pid of
// 0 or less, this process, or one whose program cannot be read.
std::optional<std::string> senderPath(pid_t sender);
// recent and a path holding one of the settings markers.
bool quitBySystemSettings(bool recent, const std::optional<std::string> &senderPath);
// Starts the reopen shell for `executable`, to run once `pid` is gone, and logs the outcome.
// True when the shell started. The shell is left to run on its own.
bool arrangeReopen(const std::string &executable, pid_t pid);

} // namespace corvex::ScreenCaptureAsk
