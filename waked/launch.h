// Finding the receiver the way the user's own launch agent starts it, telling whether it runs,
// and what the launcher is given to start it for the console user.
#pragma once

#include "waked/waked_env.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#define MW_WAKED_BUNDLE_ID "app.marlowave.MarlowaveDisplay"
#define MW_WAKED_PLIST_CAP (256 * 1024)

struct mw_waked_app_cache {
    char bundle_id[256];
    char app_path[1024]; // empty after a miss
    int64_t miss_time;   // wall-clock seconds, 0 = none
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
// A property list file read as root: a regular file owned by `owner` or root, within the cap.
bool mw_waked_plist_string(const char *path, uint32_t owner, const char *key, std::string *out);
// 0 with the CFBundleIdentifier of "<app>/Contents/Info.plist", -1 otherwise.
int mw_waked_bundle_id_of(const char *app, char *out, size_t size);
int mw_waked_find_app(const char *const *folders, int count, const char *bundle_id, char *out,
                      size_t size);
int mw_waked_find_app_cached(mw_waked_app_cache *cache, const char *const *folders, int count,
                             const char *bundle_id, int64_t now, int64_t retry_s, char *out,
                             size_t size);
// Whether a process runs an executable from "<app>/Contents/MacOS/" (/proc/<pid>/exe).
bool mw_waked_app_running(const char *proc_root, const char *app);
// Fills the request for the console user; false when the executable or the user cannot be
// found.
bool mw_waked_launch_build(const mw_waked_env *env, uint32_t uid, const char *home, const char *app,
                           bool watch, bool windowed, mw_waked_launch_req *req);
