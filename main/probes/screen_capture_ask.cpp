/*
 * Finds out whether the screen may be captured and reopens the app after a quit. The check runs in
 * a fresh process: launchCheck passes the check argument, isCheckRequested recognises it, and
 * runCheck turns the answer into an exit status that the completion receives as a bool. For the
 * reopen, senderPath finds the program behind a quit, quitBySystemSettings judges its path, and
 * arrangeReopen starts a shell that waits for the old process to go.
 */
#include "main/probes/screen_capture_ask.h"

#include "main/foundation/system_version.h"
#include "main/foundation/words.h"
#include "main/probes/diagnostic_log.h"
#include "platform/screencapture/screen_capture.h"
#include "platform/sysinfo/sysinfo.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

extern char **environ;

namespace corvex::ScreenCaptureAsk {

// Only the Open button's text depends on the system version.
Copy makeCopy(bool macOS13OrLater) {
    Copy c;
    c.title = Words::text(Words::Key::captureTitle);
    c.lines = {Words::text(Words::Key::captureBody), Words::text(Words::Key::capturePrivate)};
    c.notNow = Words::text(Words::Key::captureNotNow);
    c.open = Words::text(macOS13OrLater ? Words::Key::captureOpenSystemSettings
                                        : Words::Key::captureOpenSystemPreferences);
    return c;
}

bool isMacOS13OrLater(std::string_view productVersion) {
    return corvex::isMacOS13OrLater(productVersion);
}

bool isMacOS13OrLater() {
    return corvex::isMacOS13OrLater();
}

bool isCheckRequested(std::span<const std::string> arguments) {
    for (const std::string &a : arguments)
        if (a == checkArgument) return true;
    return false;
}

int checkStatus() {
    return mw_screen_capture_allowed(nullptr) ? 0 : 1;
}

void runCheck() {
    std::exit(checkStatus());
}

std::optional<std::string> executableURL() {
    // The link is returned unresolved, so a child that execs it still gets this program even if
    // the file was renamed meanwhile.
    if (access("/proc/self/exe", X_OK) != 0) return std::nullopt;
    return std::string("/proc/self/exe");
}

// The reopen shell needs this resolved path: there "/proc/self/exe" would name the shell itself.
std::optional<std::string> bundleURL() {
    char buf[PATH_MAX];
    if (mw_sys_executable_path(buf, sizeof buf) != 0) return std::nullopt;
    return std::string(buf);
}

std::shared_ptr<ChildProcess> launchCheck(const std::optional<std::string> &executable,
                                          std::function<void(bool allowed)> completion,
                                          ChildProcesses &children) {
    if (!executable || executable->empty()) return nullptr;
    return children.spawn({*executable, std::string(checkArgument)}, false,
                          [completion = std::move(completion)](ChildEnd end) {
                              if (completion) completion(end.exitedWithZero());
                          });
}

void openScreenRecordingSettings() {
    const bool answer = mw_screen_capture_allowed(nullptr);
    DiagnosticLog::write(std::string("[corvex] screen capture: asked macOS for this copy (") +
                         (answer ? "allowed" : "not yet allowed") +
                         "); opening the Screen Recording list");
}

std::optional<std::string> senderPath(pid_t sender) {
    // A pid of 0 or less names no single process, so there is no /proc entry to read.
    if (sender <= 0 || sender == getpid()) return std::nullopt;
    const std::string link = "/proc/" + std::to_string(sender) + "/exe";
    char buf[4096];
    ssize_t n = readlink(link.c_str(), buf, sizeof buf);
    // readlink cuts a long path silently and adds no terminator. A result that fills the buffer
    // may be cut, so it is refused, and the string is built from the returned length.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return std::nullopt;
    return std::string(buf, static_cast<size_t>(n));
}

bool quitBySystemSettings(bool recent, const std::optional<std::string> &path) {
    if (!recent || !path) return false;
    // A marker may stand anywhere in the path: "/Applications/System
    // Settings.app/Contents/MacOS/System Settings" matches the second one.
    for (std::string_view marker : settingsMarkers)
        if (path->find(marker) != std::string::npos) return true;
    return false;
}

namespace {

// The shell on its own session, its output to /dev/null, nothing of ours open in it. It is
// not waited for: it outlives this process.
bool startShell(const std::string &executable, pid_t pid) {
    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    if (posix_spawn_file_actions_init(&fa) != 0) return false;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&fa);
        return false;
    }
    // Blocked and ignored signals survive exec, so without this reset they would pass through the
    // shell into the reopened app. SIGKILL and SIGSTOP are left out because their handling cannot
    // be changed.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigfillset(&defaults);
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    // The chain stops at the first failure, and the shell starts only with every setting in place.
    // Descriptors from 3 up are closed so that the shell does not keep this process's files and
    // sockets open after it exits.
    bool ok = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                                  POSIX_SPAWN_SETSIGDEF) == 0 &&
              posix_spawnattr_setsigmask(&attr, &none) == 0 &&
              posix_spawnattr_setsigdefault(&attr, &defaults) == 0 &&
              posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0) == 0 &&
              posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0) == 0 &&
              posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0) == 0 &&
              posix_spawn_file_actions_addclosefrom_np(&fa, 3) == 0;
    if (ok) {
        const std::string line(reopenShellLine);
        const std::string pidText = std::to_string(pid);
        // The "sh" after the shell line becomes $0, which makes the pid $1 and the executable $2.
        // `line` and `pidText` own the characters and must live until posix_spawn returns.
        const char *argv[] = {"/bin/sh",          "-c",   line.c_str(), "sh", pidText.c_str(),
                              executable.c_str(), nullptr};
        pid_t child = -1;
        ok = posix_spawn(&child, "/bin/sh", &fa, &attr, const_cast<char *const *>(argv), environ) ==
             0;
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    return ok;
}

} // namespace

bool arrangeReopen(const std::string &executable, pid_t pid) {
    // The pid must be positive: `kill -0 0` tests the caller's own process group and always
    // succeeds, so the shell would wait forever.
    const bool ok = !executable.empty() && pid > 0 && startShell(executable, pid);
    DiagnosticLog::write(ok ? "[corvex] screen capture: System Preferences quit CorVex for Screen "
                              "Recording; it opens again"
                            : "[corvex] screen capture: CorVex could not arrange to open again "
                              "after System Preferences quit it");
    return ok;
}

} // namespace corvex::ScreenCaptureAsk
