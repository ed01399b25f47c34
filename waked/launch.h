// Finding the receiver the way the user's own launch agent starts it, telling whether it runs,
// and what the launcher is given to start it for the console user.
#pragma once

#include "shared/app_trust.h"
#include "waked/waked_env.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#define MW_WAKED_BUNDLE_ID "app.marlowave.MarlowaveDisplay"

struct mw_waked_app_cache {
    char bundle_id[256];
    char app_path[1024]; // empty after a miss
    int64_t miss_time;   // wall-clock seconds, 0 = none
    uint32_t app_user;   // who besides root may own the cached application (0: nobody)
};

// Where applications are looked for, and who besides root may own what is started from there.
struct mw_waked_app_folder {
    const char *path;
    uint32_t user; // MW_APP_ROOT_ONLY for the system's folder, the console user's uid for theirs
};

// Told of each application with the wanted identifier that is passed over for who owns it or
// who may write to it (the application, why).
struct mw_waked_refusals {
    void (*note)(void *ctx, const char *app, const char *why);
    void *ctx;
};

// What the launcher starts: the executable, its arguments and its whole environment, as the
// console user.
struct mw_waked_launch_req {
    uint32_t uid = 0;
    uint32_t gid = 0;
    std::string user, home, exe;
    std::vector<std::string> argv, envp;
};

// 1 with an application path ("-a"), 2 with a bundle identifier ("-b"), 0 with nothing.
int mw_waked_app_from_agent_args(const std::vector<std::string> &args, char *out, size_t size);
// The launch agent's ProgramArguments (at most 16, a non-string counts as empty); false when
// the file is missing, unacceptable or not as expected.
bool mw_waked_agent_args(const char *home, uint32_t uid, std::vector<std::string> *args);
// The bundle the user's autostart entry starts ("<home>/.config/autostart/" MW_WAKED_ENTRY_NAME,
// written by the receiver): a regular file of the user's or root's of at most 64 KiB, a key
// file not hidden, whose Exec program is "<bundle>.app/Contents/MacOS/<name>" of a bundle with
// the receiver's identifier. 0 with the bundle, -1 when there is no entry, -2 when there is one
// that is refused (why says so).
#define MW_WAKED_ENTRY_NAME MW_WAKED_BUNDLE_ID ".desktop"
int mw_waked_entry_app(const char *home, uint32_t uid, char *app, size_t size, std::string *why);
// MW_APP_PROGRAM_TRUSTED when the application may be started for `user` (the rule of
// shared/app_trust.h, for the bundle and for its program); MW_APP_PROGRAM_MISSING when the
// bundle passes but names no program or its program is not there (nothing to start);
// MW_APP_PROGRAM_REFUSED otherwise. program gets the program's path (through a bundle that is a
// link, where it leads), why the reason.
int mw_waked_app_check(const char *app, uint32_t user, std::string *program, std::string *why);
// 0 with the first application in name order, folder by folder, that has the identifier and may
// be started (user: who besides root may own it); the others with the identifier are told to
// `refused` (may be null) and passed over. -1 when none.
int mw_waked_find_app(const mw_waked_app_folder *folders, int count, const char *bundle_id,
                      const mw_waked_refusals *refused, char *out, size_t size, uint32_t *user);
int mw_waked_find_app_cached(mw_waked_app_cache *cache, const mw_waked_app_folder *folders,
                             int count, const char *bundle_id, int64_t now, int64_t retry_s,
                             const mw_waked_refusals *refused, char *out, size_t size,
                             uint32_t *user);
// Whether a process of `uid` runs an executable from "<app>/Contents/MacOS/" (/proc/<pid>/exe,
// the real uid of /proc/<pid>/status): another user's copy does not keep the console user's
// from starting.
bool mw_waked_app_running(const char *proc_root, const char *app, uint32_t uid);
// Fills the request for the console user; false when the application may not be started for
// `user` (why says so), or the executable or the user cannot be found (why empty).
bool mw_waked_launch_build(const mw_waked_env *env, uint32_t uid, const char *home, const char *app,
                           uint32_t user, bool watch, bool windowed, mw_waked_launch_req *req,
                           std::string *why);
