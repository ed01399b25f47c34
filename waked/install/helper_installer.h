// The installer of the wake helper as a system service, run as root through the administrator's
// prompt with the receiver's bundle as a plain argument (no shell ever sees it). In order: the
// bundle's signed manifest is proven; the version file goes; the folders are made (root, 0755);
// the daemon and its unit are copied through root-owned temporaries whose bytes are checked
// against the proven manifest before they are renamed in, so what runs is what was proven; the
// service is stopped (which may fail), reloaded, enabled and started; the version file is
// written last. A failure part-way leaves no version file, so the receiver reads "old".
#pragma once

#include <functional>
#include <string>

struct mw_helper_installer_opts {
    bool uninstall = false;
    std::string app; // the bundle (install only): absolute, ending ".app"
    // Empty: the live system (root only). Otherwise every path lies under it and systemd is only
    // told `systemctl --root=DIR enable` (or disable): for tests.
    std::string root;
    std::string systemctl = "/usr/bin/systemctl";
    // Runs once the bundle is proven, before anything is copied (tests change the bundle there).
    std::function<void()> after_proof;
};

// 0 when done; otherwise 1 with the reason (one line).
int mw_helper_installer_run(const mw_helper_installer_opts &opts, std::string *reason);

// The command line: "install <app>" or "uninstall", then "--root DIR" and, with it only,
// "--systemctl PATH". False with the reason for anything else (another verb, a relative or
// non-".app" bundle, a missing value).
bool mw_helper_installer_args(int argc, const char *const *argv, mw_helper_installer_opts *opts,
                              std::string *reason);
