/*
 * Starts a separate shell that polls until a given process is gone and then turns into the given
 * program. The caller gets its answer as soon as the shell is spawned, so it can go on to exit.
 */
#include "platform/bundle/relaunch.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <unistd.h>

extern char **environ;

// kill -0 sends no signal and only tests for the process, here every 0.2 seconds. exec keeps the
// process id, so the id stored in *child later belongs to the program.
const char *const kMwRelaunchScript =
    "while /bin/kill -0 \"$1\" 2>/dev/null; do /bin/sleep 0.2; done; exec \"$2\"";

int mw_bundle_relaunch(pid_t pid, const std::string &program, pid_t *child) {
    if (pid <= 0 || program.empty()) return EINVAL;
    std::string id = std::to_string(pid);
    // The "sh" after the script becomes $0, which makes the id $1 and the program $2. Passed as
    // arguments, paths with spaces or quotes need no escaping.
    const char *argv[] = {"/bin/sh",       "-c",   kMwRelaunchScript, "sh", id.c_str(),
                          program.c_str(), nullptr};
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t fa;
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&fa);
    // Its own session: closing the terminal this app was started from must not end the wait.
    posix_spawnattr_setflags(&attr,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    // Ignored and blocked signals survive an exec, so without these two settings the new program
    // would inherit ours.
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    pid_t got = 0;
    int rc = posix_spawn(&got, "/bin/sh", &fa, &attr, const_cast<char *const *>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc == 0 && child) *child = got;
    return rc;
}
