// Starting an app again once this process has ended: a shell of its own session waits for the
// given process to be gone, then becomes the program.
#pragma once

#include <string>
#include <sys/types.h>

// The script, its two positional parameters being the process id and the program.
extern const char *const kMwRelaunchScript;

// Starts "/bin/sh -c <script> sh <pid> <program>" in a new session, input from /dev/null, the
// environment kept, no descriptor of ours beyond 1 and 2. 0 with the shell's id in *child (when
// not null), else a positive errno value.
int mw_bundle_relaunch(pid_t pid, const std::string &program, pid_t *child);
