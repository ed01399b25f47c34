// What the receiver knows of the wake helper's installation as a system service: whether the
// installed daemon is absent, old or current, and the argument vector that installs it through
// the administrator's prompt. It runs nothing; every function may be called from any thread.
#pragma once

#include <string>
#include <vector>

enum {
    MW_HELPER_ABSENT = 0,  // neither the daemon nor its unit is there
    MW_HELPER_OLD = 1,     // one of them, or both with no version file of 2 or more
    MW_HELPER_CURRENT = 2, // both, and the version file's first line says 2 or more
};

// The state under root (null or empty: the live system). Reads the file system only and never
// fails: whatever cannot be read lowers the state.
int mw_helper_install_state(const char *root);
// "absent", "old", "current", or "unknown" for any other value.
const char *mw_helper_state_name(int state);
// 1 for old or current, else 0.
int mw_helper_state_installed(int state);

// The installer's vector for the bundle at `app`: "<app>/Contents/MacOS/marlowave-helper-install",
// "install", and `app` itself as given (never through a shell, so no quoting). False for an
// empty or relative path, one that does not end in ".app", or one too long.
bool mw_helper_install_argv(const char *app, std::vector<std::string> *argv);
