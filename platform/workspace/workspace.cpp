#include "platform/workspace/workspace.h"

#include "platform/process/process.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr const char *kOpener = "xdg-open";
constexpr const char *kSettings = "gnome-control-center";
// How long a started opener may take to hand the link on before it is left to itself.
constexpr int64_t kOpenerWaitNs = 5 * MW_NS_PER_SEC;

std::mutex g_lock;
std::string g_folder; // empty: the environment's folder, else /usr/bin
std::atomic<const mw_workspace_ops *> g_ops{nullptr};

std::string command_path(const char *name) {
    std::lock_guard<std::mutex> g(g_lock);
    std::string folder = g_folder;
    if (folder.empty()) {
        const char *env = getenv("MW_WORKSPACE_COMMAND_FOLDER");
        folder = env && *env ? env : "/usr/bin";
    }
    return folder + "/" + name;
}

// A command run quietly: its arguments as given, no output kept.
mw_process_options quiet(const std::string &path, const char *const *argv) {
    mw_process_options o;
    o.path = path.c_str();
    o.argv = argv;
    o.capture_output = false;
    o.stderr_mode = MW_PROCESS_STDERR_DISCARD;
    return o;
}

// xdg-open hands the link to the desktop and exits; its status says whether it could.
bool run_opener(const char *url) {
    if (!url || !*url) return false;
    const std::string path = command_path(kOpener);
    const char *argv[] = {path.c_str(), url, nullptr};
    const mw_process_options o = quiet(path, argv);
    mw_process_result res;
    int rc = mw_process_run(&o, kOpenerWaitNs, &res);
    return rc == 0 && res.exited && res.exit_code == 0;
}

// The settings application stays open as long as the user keeps it, so it is not waited for:
// a short wait catches a command that fails at once (no such panel, no display); after that a
// detached thread holds its handle until it ends.
bool run_settings(const char *panel) {
    const std::string path = command_path(kSettings);
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !(st.st_mode & S_IXUSR)) return false;
    const char *argv[] = {path.c_str(), panel, nullptr};
    const mw_process_options o = quiet(path, argv);
    mw_process *p = nullptr;
    if (mw_process_spawn(&o, &p) != 0 || !p) return false;
    // Wait briefly: a command that fails at once (no such panel, no display) says so.
    mw_process_result res;
    int rc = mw_process_wait(p, MW_NS_PER_SEC / 2, &res);
    if (rc == 0) {
        mw_process_destroy(p);
        return res.exited && res.exit_code == 0;
    }
    std::thread([p] {
        mw_process_result done;
        while (mw_process_wait(p, 3600 * MW_NS_PER_SEC, &done) == -ETIMEDOUT) {
        }
        mw_process_destroy(p);
    }).detach();
    return true;
}

bool system_open_url(void *, const char *url) {
    return run_opener(url);
}

bool system_open_pane(void *, int pane) {
    const char *panel = mw_workspace_pane_panel(pane);
    return panel && run_settings(panel);
}

bool system_settings_running(void *) {
    return mw_workspace_process_running(kSettings, nullptr);
}

// GIO reads the user's and the system's mimeapps.list and desktop entries as the desktop does.
bool system_default_browser(void *, char *id, size_t size) {
    if (!id || size == 0) return false;
    id[0] = '\0';
    GAppInfo *app = g_app_info_get_default_for_uri_scheme("https");
    if (!app) return false;
    const char *name = g_app_info_get_id(app);
    bool ok = name && *name && strlen(name) < size;
    if (ok) snprintf(id, size, "%s", name);
    g_object_unref(app);
    return ok;
}

bool system_start_app(void *, const char *id) {
    if (!id || !*id) return false;
    GDesktopAppInfo *app = g_desktop_app_info_new(id);
    if (!app) return false;
    GError *err = nullptr;
    bool ok = g_app_info_launch(G_APP_INFO(app), nullptr, nullptr, &err);
    if (err) g_error_free(err);
    g_object_unref(app);
    return ok;
}

const mw_workspace_ops kSystem = {nullptr,
                                  system_open_url,
                                  system_open_pane,
                                  system_settings_running,
                                  system_default_browser,
                                  system_start_app};

} // namespace

const mw_workspace_ops *mw_workspace(void) {
    const mw_workspace_ops *o = g_ops.load();
    return o ? o : &kSystem;
}

void mw_workspace_use(const mw_workspace_ops *ops) {
    g_ops.store(ops);
}

void mw_workspace_use_command_folder(const char *folder) {
    std::lock_guard<std::mutex> g(g_lock);
    g_folder = folder ? folder : "";
}

const char *mw_workspace_settings_command(void) {
    return kSettings;
}

const char *mw_workspace_pane_panel(int pane) {
    switch (pane) {
    case MW_PANE_FILE_SHARING:
        return "sharing";
    case MW_PANE_CAMERA:
        return "camera";
    default:
        return nullptr; // X grants the input permissions by extension: no pane
    }
}

bool mw_workspace_process_running(const char *name, const char *proc_root) {
    if (!name || !*name) return false;
    const std::string root = proc_root && *proc_root ? proc_root : "/proc";
    DIR *dir = opendir(root.c_str());
    if (!dir) return false;
    const uid_t me = getuid();
    bool found = false;
    while (!found) {
        struct dirent *e = readdir(dir);
        if (!e) break;
        const char *n = e->d_name;
        if (!*n || strspn(n, "0123456789") != strlen(n)) continue;
        const std::string base = root + "/" + n;
        struct stat st;
        if (stat(base.c_str(), &st) != 0 || st.st_uid != me) continue;
        char exe[4096];
        ssize_t len = readlink((base + "/exe").c_str(), exe, sizeof exe - 1);
        if (len <= 0) continue;
        exe[len] = 0;
        // A replaced executable reads "path (deleted)"; it still is that program.
        if (char *del = strstr(exe, " (deleted)"); del && del[10] == 0) *del = 0;
        const char *slash = strrchr(exe, '/');
        found = strcmp(slash ? slash + 1 : exe, name) == 0;
    }
    closedir(dir);
    return found;
}
