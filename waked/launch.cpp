/*
 * Works out which bundle to start and prepares the request the launcher gets. A bundle comes from
 * the launch agent's arguments, from the autostart entry or from a search of folders, with or
 * without a cache. Ownership and write access are judged in mw_waked_app_check, which the search,
 * the cache and mw_waked_launch_build go through. The agent and entry lookups only name a bundle,
 * so what they return has still to pass that check. The only state kept between calls is the cache
 * the caller hands in.
 */
#include "waked/launch.h"

#include "shared/bundle_info.h"
#include "shared/desktop_exec.h"
#include "shared/support_file.h"

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Copies the whole string with its terminator or nothing: a 4-byte buffer takes "abc", while
// "abcd" returns false and leaves out untouched.
bool copy_fits(const char *src, char *out, size_t size) {
    size_t n = strlen(src);
    if (n >= size) return false;
    memcpy(out, src, n + 1);
    return true;
}

} // namespace

// Reads each argument together with the one before it. A "-a" path wins even after a "-b": for
// {"open", "-b", "x.y", "-a", "/A.app"} the loop remembers "x.y", goes on, and returns 1 with
// "/A.app". Of several "-b" values the first counts.
int mw_waked_app_from_agent_args(const std::vector<std::string> &args, char *out, size_t size) {
    std::string bundle;
    for (size_t i = 1; i < args.size(); ++i) {
        // mw_waked_agent_args turns an item it cannot use into an empty string, so an empty value
        // is passed over and the search goes on.
        if (args[i].empty()) continue;
        const std::string &before = args[i - 1];
        // A path too long for out ends in 0 here; it does not fall back to a "-b" found earlier.
        if (before == "-a") return copy_fits(args[i].c_str(), out, size) ? 1 : 0;
        if (before == "-b" && bundle.empty()) bundle = args[i];
    }
    if (!bundle.empty() && copy_fits(bundle.c_str(), out, size)) return 2;
    return 0;
}

bool mw_waked_agent_args(const char *home, uint32_t uid, std::vector<std::string> *args) {
    char path[1200];
    if (!home || !*home ||
        snprintf(path, sizeof path, "%s/Library/LaunchAgents/%s.plist", home, MW_WAKED_BUNDLE_ID) >=
            static_cast<int>(sizeof path))
        return false;
    auto dict = mw_plist_read(path, &uid);
    if (!dict) return false;
    auto it = dict->find("ProgramArguments");
    if (it == dict->end() || !it->second.asArray()) return false;
    // Cleared only once the array is there, so a false return leaves the caller's list as it was.
    args->clear();
    for (const auto &v : *it->second.asArray()) {
        if (args->size() == 16) break;
        const std::string *s = v.asString();
        // A non-string or an item over 1024 bytes keeps its place as an empty string. Dropping it
        // would put a flag next to a value that is not its own.
        args->push_back(s && s->size() <= 1024 ? *s : std::string());
    }
    return true;
}

int mw_waked_app_check(const char *app, uint32_t user, std::string *program, std::string *why) {
    std::string scratch;
    std::string &reason = why ? *why : scratch;
    std::string real;
    // From here on only the resolved path is used, so the property list and the program are looked
    // up in the bundle that was checked, not again through a link.
    if (!mw_app_bundle_trusted(app, user, &real, &reason)) return MW_APP_PROGRAM_REFUSED;
    std::string exe;
    if (!mw_plist_string((real + "/Contents/Info.plist").c_str(), &user, "CFBundleExecutable",
                         &exe) ||
        exe.empty()) {
        reason = real + " names no program";
        return MW_APP_PROGRAM_MISSING;
    }
    int rc = mw_app_program_check(real.c_str(), exe.c_str(), user, &reason);
    // The program is handed out only on the trusted result; otherwise the caller's string stays
    // unchanged.
    if (rc == MW_APP_PROGRAM_TRUSTED && program) *program = real + "/Contents/MacOS/" + exe;
    return rc;
}

int mw_waked_find_app(const mw_waked_app_folder *folders, int count, const char *bundle_id,
                      const mw_waked_refusals *refused, char *out, size_t size, uint32_t *user) {
    for (int f = 0; f < count; ++f) {
        DIR *dir = opendir(folders[f].path);
        if (!dir) continue;
        std::vector<std::string> names;
        // The limit of 512 counts only names that end in ".app" and applies before the sort.
        while (names.size() < 512) {
            struct dirent *e = readdir(dir);
            if (!e) break;
            size_t n = strlen(e->d_name);
            // Longer than 4, so an entry called just ".app" is no candidate.
            if (n > 4 && strcmp(e->d_name + n - 4, ".app") == 0) names.emplace_back(e->d_name);
        }
        closedir(dir);
        // readdir promises no order; sorting makes the same folder give the same choice each time.
        std::sort(names.begin(), names.end());
        for (const auto &name : names) {
            char path[1024];
            if (snprintf(path, sizeof path, "%s/%s", folders[f].path, name.c_str()) >=
                static_cast<int>(sizeof path))
                continue;
            char id[256];
            // The identifier is compared first, so applications with another one are neither
            // checked nor reported as refused.
            if (mw_bundle_id_of(path, id, sizeof id) != 0 || strcmp(id, bundle_id) != 0) continue;
            std::string why;
            // A bundle without its program is found still: starting it fails, and says so.
            if (mw_waked_app_check(path, folders[f].user, nullptr, &why) ==
                MW_APP_PROGRAM_REFUSED) {
                if (refused && refused->note) refused->note(refused->ctx, path, why.c_str());
                continue;
            }
            // A match that does not fit out ends the search with -1; later candidates are not
            // tried.
            if (!copy_fits(path, out, size)) return -1;
            if (user) *user = folders[f].user;
            return 0;
        }
    }
    return -1;
}

// A remembered path is checked afresh on each call, identifier and ownership both, and a path that
// no longer passes leads to a new search at once. A remembered miss saves the search for retry_s
// seconds: after a miss at 1000 with retry_s 30, a call at 1029 returns -1 and one at 1030
// searches again.
int mw_waked_find_app_cached(mw_waked_app_cache *c, const mw_waked_app_folder *folders, int count,
                             const char *bundle_id, int64_t now, int64_t retry_s,
                             const mw_waked_refusals *refused, char *out, size_t size,
                             uint32_t *user) {
    bool same = strcmp(c->bundle_id, bundle_id) == 0;
    if (same && c->app_path[0]) {
        char id[256];
        if (mw_bundle_id_of(c->app_path, id, sizeof id) == 0 && strcmp(id, bundle_id) == 0 &&
            mw_waked_app_check(c->app_path, c->app_user, nullptr, nullptr) !=
                MW_APP_PROGRAM_REFUSED) {
            if (user) *user = c->app_user;
            return copy_fits(c->app_path, out, size) ? 0 : -1;
        }
    } else if (same && c->miss_time > 0 && c->miss_time <= now && now - c->miss_time < retry_s) {
        // A miss time later than now, as after the clock was set back, does not get here, so it
        // cannot hold off the search.
        return -1;
    }
    // The entry is rewritten before the search, so a failed one leaves no old path behind. An
    // identifier too long for the cache returns -1 without a search.
    if (!copy_fits(bundle_id, c->bundle_id, sizeof c->bundle_id)) return -1;
    c->app_path[0] = '\0';
    c->app_user = MW_APP_ROOT_ONLY;
    char found[1024];
    uint32_t found_user = MW_APP_ROOT_ONLY;
    if (mw_waked_find_app(folders, count, bundle_id, refused, found, sizeof found, &found_user) ==
        0) {
        copy_fits(found, c->app_path, sizeof c->app_path);
        c->app_user = found_user;
        c->miss_time = 0;
        if (user) *user = found_user;
        return copy_fits(found, out, size) ? 0 : -1;
    }
    // 0 means no miss is recorded, so a miss at time 0 is stored as 1.
    c->miss_time = now != 0 ? now : 1;
    return -1;
}

namespace {

// The real uid of a process from "<proc>/<pid>/status" ("Uid:" real, effective, saved, file).
bool process_uid(const char *proc, const char *pid, uint32_t *uid) {
    char path[1200];
    snprintf(path, sizeof path, "%s/%s/status", proc, pid);
    FILE *f = fopen(path, "re");
    // The process may have ended since the folder was read; it then counts as no match.
    if (!f) return false;
    char line[256];
    bool found = false;
    while (!found && fgets(line, sizeof line, f)) {
        unsigned long v = 0;
        // The pattern stops after the first number on the line, which is the real uid.
        if (sscanf(line, "Uid: %lu", &v) == 1 && v <= UINT32_MAX) {
            *uid = static_cast<uint32_t>(v);
            found = true;
        }
    }
    fclose(f);
    return found;
}

} // namespace

bool mw_waked_app_running(const char *proc_root, const char *app, uint32_t uid) {
    // The process list names executables by their real path.
    char real[PATH_MAX];
    // When the path cannot be resolved, the comparison uses it as given.
    if (!realpath(app, real)) snprintf(real, sizeof real, "%s", app);
    char prefix[PATH_MAX + 32];
    if (snprintf(prefix, sizeof prefix, "%s/Contents/MacOS/", real) >=
        static_cast<int>(sizeof prefix))
        return false;
    size_t plen = strlen(prefix);
    const char *proc = proc_root && *proc_root ? proc_root : "/proc";
    DIR *dir = opendir(proc);
    if (!dir) return false;
    bool running = false;
    while (struct dirent *e = readdir(dir)) {
        // Process folders are named by number and have no leading zero; other entries of /proc are
        // skipped.
        if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
        char link[1200], target[PATH_MAX + 32];
        snprintf(link, sizeof link, "%s/%s/exe", proc, e->d_name);
        ssize_t n = readlink(link, target, sizeof target - 1);
        // The link cannot be read for kernel threads or for processes that have just ended, so
        // these are passed over.
        if (n <= 0) continue;
        target[n] = '\0';
        uint32_t owner = 0;
        // The prefix ends in a slash, so "/A.app/Contents/MacOS2/x" does not match "/A.app". The
        // status file is opened only for processes that match.
        if (strncmp(target, prefix, plen) == 0 && process_uid(proc, e->d_name, &owner) &&
            owner == uid) {
            running = true;
            break;
        }
    }
    closedir(dir);
    return running;
}

namespace {

// lstat does not follow links, so a symbolic link fails the test even when it leads to a file of
// the user's.
bool users_regular_file(const std::string &path, uint32_t uid) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == uid;
}

} // namespace

bool mw_waked_launch_build(const mw_waked_env *env, uint32_t uid, const char *home, const char *app,
                           uint32_t user, bool watch, bool windowed, mw_waked_launch_req *req,
                           std::string *why) {
    std::string program, reason;
    int rc = mw_waked_app_check(app, user, &program, &reason);
    if (rc != MW_APP_PROGRAM_TRUSTED) {
        // Only a refusal carries its reason out; for a missing program why is emptied, which lets
        // the caller tell the two apart.
        if (why) *why = rc == MW_APP_PROGRAM_REFUSED ? reason : std::string();
        return false;
    }
    struct stat st;
    struct passwd pw, *found = nullptr;
    char pwbuf[4096];
    // The strings in pw point into pwbuf, so the request takes copies of them below.
    if (getpwuid_r(uid, &pw, pwbuf, sizeof pwbuf, &found) != 0 || !found) return false;
    *req = mw_waked_launch_req{};
    req->uid = uid;
    req->gid = pw.pw_gid;
    req->user = pw.pw_name;
    req->home = home;
    req->exe = program;
    req->argv = {req->exe};
    if (windowed) req->argv.push_back("--windowed");
    // The environment is built from nothing here, so no variable of the daemon's own is passed on.
    auto &e = req->envp;
    e.push_back("HOME=" + req->home);
    e.push_back("USER=" + req->user);
    e.push_back("LOGNAME=" + req->user);
    e.push_back(std::string("SHELL=") + (pw.pw_shell && *pw.pw_shell ? pw.pw_shell : "/bin/sh"));
    e.push_back("PATH=/usr/local/bin:/usr/bin:/bin");
    mw_logind_session s{};
    // The session's values are added only when the active session on the seat is this user's;
    // otherwise the program would be pointed at someone else's display.
    if (mw_logind_active_session(env->logind, "seat0", &s) == 1 && s.uid == uid) {
        if (s.display[0]) e.push_back(std::string("DISPLAY=") + s.display);
        e.push_back(std::string("XDG_SESSION_ID=") + s.id);
        if (s.type[0]) e.push_back(std::string("XDG_SESSION_TYPE=") + s.type);
    }
    char runtime[512];
    std::string xauth;
    if (mw_logind_user_runtime_path(env->logind, uid, runtime, sizeof runtime) == 0 && runtime[0]) {
        e.push_back(std::string("XDG_RUNTIME_DIR=") + runtime);
        std::string bus = std::string(runtime) + "/bus";
        // The bus address is given only when something of the user's is at that path.
        if (lstat(bus.c_str(), &st) == 0 && st.st_uid == uid)
            e.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + bus);
        std::string gdm = std::string(runtime) + "/gdm/Xauthority";
        if (users_regular_file(gdm, uid)) xauth = gdm;
    }
    std::string own = req->home + "/.Xauthority";
    // The file in the home folder is used only when the runtime folder has none that qualifies.
    if (xauth.empty() && users_regular_file(own, uid)) xauth = own;
    if (!xauth.empty()) e.push_back("XAUTHORITY=" + xauth);
    if (watch) e.push_back("MW_WATCH_ON_IMAC=1");
    return true;
}

namespace {

struct KeyFileFree {
    void operator()(GKeyFile *k) const { g_key_file_free(k); }
};

} // namespace

int mw_waked_entry_app(const char *home, uint32_t uid, char *app, size_t size, std::string *why) {
    std::string scratch;
    std::string &reason = why ? *why : scratch;
    if (!home || !*home) return -1;
    std::string path = std::string(home) + "/.config/autostart/" MW_WAKED_ENTRY_NAME;
    struct stat st;
    // lstat also sees a link that leads nowhere, so that counts as an entry that is refused, not
    // as a missing one.
    if (lstat(path.c_str(), &st) != 0) return -1;
    int fd = mw_support_open(path.c_str(), 64 * 1024);
    if (fd < 0) {
        reason = path + ": " + (errno == ELOOP ? "a symbolic link" : strerror(errno));
        return -2;
    }
    std::string text;
    // Ownership is read from the open descriptor, so it holds for the very file whose text is read
    // next, even if the path is replaced meanwhile.
    bool owned = fstat(fd, &st) == 0 && (st.st_uid == uid || st.st_uid == 0);
    char buf[4096];
    for (ssize_t n; owned && (n = read(fd, buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<size_t>(n));
    close(fd);
    if (!owned) {
        reason = path + " belongs to uid " + std::to_string(st.st_uid);
        return -2;
    }
    std::unique_ptr<GKeyFile, KeyFileFree> kf(g_key_file_new());
    if (!g_key_file_load_from_data(kf.get(), text.data(), text.size(), G_KEY_FILE_NONE, nullptr)) {
        reason = path + " is not a desktop entry";
        return -2;
    }
    const char *group = G_KEY_FILE_DESKTOP_GROUP;
    // A missing "Hidden" key reads as false, so an entry without it passes.
    if (g_key_file_get_boolean(kf.get(), group, "Hidden", nullptr)) {
        reason = path + " is hidden";
        return -2;
    }
    gchar *exec = g_key_file_get_string(kf.get(), group, "Exec", nullptr);
    std::string program;
    bool parsed = exec && mw_desktop_exec_program(exec, &program);
    g_free(exec);
    // "<bundle>.app/Contents/MacOS/<name>", the name a plain one.
    const std::string marker = ".app/Contents/MacOS/";
    // The last marker counts, and it is cut after ".app": in "/a/X.app/Contents/MacOS/x" it is
    // found at 4, so the first 8 characters, "/a/X.app", are the bundle and "x" is the name. A
    // name with a further slash is refused.
    size_t at = parsed ? program.rfind(marker) : std::string::npos;
    std::string name = at == std::string::npos ? "" : program.substr(at + marker.size());
    if (program.empty() || program[0] != '/' || name.empty() ||
        name.find('/') != std::string::npos) {
        reason = path + " starts no application's program";
        return -2;
    }
    std::string bundle = program.substr(0, at + 4);
    char id[256];
    if (mw_bundle_id_of(bundle.c_str(), id, sizeof id) != 0 ||
        strcmp(id, MW_WAKED_BUNDLE_ID) != 0) {
        reason = bundle + " is not " MW_WAKED_BUNDLE_ID;
        return -2;
    }
    if (!copy_fits(bundle.c_str(), app, size)) return -2;
    return 0;
}
