// The running applications, as the workspace lists them: each process of ours whose program
// lies inside an application bundle, with its pid, the bundle (the innermost ".app" folder
// around /proc/<pid>/exe) and the bundle's identifier.
//
// The identifier comes from the bundle's Info.plist through a reader the caller passes
// (shared/bundle_info's `mw_bundle_id_read`); the platform layer does not read property lists
// itself. Processes of other users, whose program cannot be read, are left out.
//
// A test may install its own list. Thread-safe.
#pragma once

#include <string>
#include <vector>

struct mw_running_app {
    int pid = 0;
    std::string bundle;    // "/…/Name.app"
    std::string bundle_id; // empty when the bundle names none
};

// Reads the identifier of a bundle; false when there is none.
using mw_bundle_id_fn = bool (*)(const char *bundle, std::string *id);
using mw_running_apps_fn = std::vector<mw_running_app> (*)(void *ctx);

// The bundle around an executable's path, "" when it lies in none. A path the kernel marks
// " (deleted)" (the program was replaced while it runs) counts as the old path.
std::string mw_bundle_around(const std::string &exe);
// The processes under `proc_root` ("/proc" when null) that run a program inside a bundle, in
// pid order; at most 65536 processes are looked at.
std::vector<mw_running_app> mw_running_apps_scan(const char *proc_root, mw_bundle_id_fn id_of);
// The installed list, else the scan of /proc.
std::vector<mw_running_app> mw_running_apps(mw_bundle_id_fn id_of);
// Installs a list (null: the scan).
void mw_running_apps_use(mw_running_apps_fn fn, void *ctx);
// The application with that pid; false when none runs.
bool mw_running_app_of_pid(int pid, mw_bundle_id_fn id_of, mw_running_app *out);
