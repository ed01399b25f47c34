/*
 * Lists running programs that lie in application bundles by resolving the exe link of each numeric
 * folder under a proc root. The scan passes each link's target to the bundle search, then asks the
 * caller's reader for the identifier. Lookup by pid goes through the same entry point as the full
 * list, so an installed function replaces both. That function and its context are one pair,
 * guarded by the lock.
 */
#include "platform/process/running_apps.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <unistd.h>

namespace {

constexpr size_t kMaxProcesses = 65536;

std::mutex g_lock;
mw_running_apps_fn g_fn = nullptr;
void *g_ctx = nullptr;

bool pid_name(const char *name, int *pid) {
    if (!*name) return false;
    char *end = nullptr;
    errno = 0;
    long v = strtol(name, &end, 10);
    // Refuses entries that are not processes: "self" stops at its first letter, "12a" at the "a".
    if (*end || errno || v <= 0 || v > INT_MAX) return false;
    *pid = static_cast<int>(v);
    return true;
}

} // namespace

std::string mw_bundle_around(const std::string &exe) {
    std::string path = exe;
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() &&
        path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    // The innermost folder named "*.app" that holds the program (not the program itself).
    size_t end = path.rfind('/');
    // Walks from right to left, so the innermost match wins: "/a/X.app/Contents/x" tries
    // "Contents", then "X.app", and gives "/a/X.app".
    while (end != std::string::npos && end > 0) {
        size_t start = path.rfind('/', end - 1);
        size_t from = start == std::string::npos ? 0 : start + 1;
        std::string_view name(path.data() + from, end - from);
        // A folder named just ".app" does not count.
        if (name.size() > 4 && name.substr(name.size() - 4) == ".app") return path.substr(0, end);
        if (start == std::string::npos) break;
        end = start;
    }
    return {};
}

std::vector<mw_running_app> mw_running_apps_scan(const char *proc_root, mw_bundle_id_fn id_of) {
    std::vector<mw_running_app> out;
    std::string root = proc_root ? proc_root : "/proc";
    DIR *dir = opendir(root.c_str());
    if (!dir) return out;
    size_t seen = 0;
    while (dirent *e = readdir(dir)) {
        int pid = 0;
        if (!pid_name(e->d_name, &pid)) continue;
        if (++seen > kMaxProcesses) break;
        std::string link = root + "/" + e->d_name + "/exe";
        char target[PATH_MAX];
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        // The process may have ended since readdir, or its link may be unreadable; either way it
        // is skipped.
        if (n <= 0) continue;
        target[n] = '\0';
        std::string bundle = mw_bundle_around(target);
        if (bundle.empty()) continue;
        mw_running_app app;
        app.pid = pid;
        app.bundle = bundle;
        // Drops whatever a failing reader left behind, so empty keeps meaning no identifier.
        if (id_of && !id_of(bundle.c_str(), &app.bundle_id)) app.bundle_id.clear();
        out.push_back(std::move(app));
    }
    closedir(dir);
    std::sort(out.begin(), out.end(),
              [](const mw_running_app &a, const mw_running_app &b) { return a.pid < b.pid; });
    return out;
}

std::vector<mw_running_app> mw_running_apps(mw_bundle_id_fn id_of) {
    mw_running_apps_fn fn;
    void *ctx;
    {
        // The pair is copied under the lock and called outside it, so an installed function may
        // itself call mw_running_apps_use. A replaced context must stay valid until calls already
        // under way return.
        std::lock_guard<std::mutex> hold(g_lock);
        fn = g_fn;
        ctx = g_ctx;
    }
    return fn ? fn(ctx) : mw_running_apps_scan(nullptr, id_of);
}

void mw_running_apps_use(mw_running_apps_fn fn, void *ctx) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_fn = fn;
    g_ctx = ctx;
}

bool mw_running_app_of_pid(int pid, mw_bundle_id_fn id_of, mw_running_app *out) {
    for (mw_running_app &app : mw_running_apps(id_of))
        if (app.pid == pid) {
            if (out) *out = std::move(app);
            return true;
        }
    return false;
}
