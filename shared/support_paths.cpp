#include "shared/support_paths.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *kAppName = "Marlowave Display";
constexpr size_t kMaxDirPath = 1024;

std::atomic<mw_switch_path_hook> g_switch_path_hook{nullptr};

// A path that does not fit is an error; a cut path would name a different file.
int format_fits(int written, size_t size) {
    return (written < 0 || static_cast<size_t>(written) >= size) ? -1 : 0;
}

} // namespace

int mw_cfg_app_support_dir(const char *home, char *buf, size_t size) {
    if (!home || !*home || !buf || size == 0) return -1;
    return format_fits(snprintf(buf, size, "%s/Library/Application Support/%s", home, kAppName),
                       size);
}

int mw_cfg_support_path(const char *home, const char *name, char *buf, size_t size) {
    if (!home || !*home || !name || !buf || size == 0) return -1;
    return format_fits(
        snprintf(buf, size, "%s/Library/Application Support/%s/%s", home, kAppName, name), size);
}

bool mw_cfg_support_marker(const char *home, const char *name) {
    char path[kMaxDirPath + 256];
    return mw_cfg_support_path(home, name, path, sizeof path) == 0 && access(path, F_OK) == 0;
}

int mw_cfg_make_support_dir(const char *home) {
    if (!home || !*home) return 0;
    char path[kMaxDirPath];
    if (mw_cfg_app_support_dir(home, path, sizeof path) != 0) return -1;
    size_t len = strlen(path);
    for (size_t i = 1; i < len; ++i) {
        if (path[i] != '/') continue;
        path[i] = '\0';
        int rc = mkdir(path, 0755);
        int err = errno;
        path[i] = '/';
        if (rc != 0 && err != EEXIST) {
            errno = err;
            return -1;
        }
    }
    // The folder holds the pairing key store: owner only. One made 0755 by an older start-up is
    // narrowed; one that others can write to is left for the key store to refuse.
    if (mkdir(path, 0700) == 0) return 0;
    if (errno != EEXIST) return -1;
    struct stat st;
    if (lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
        (st.st_mode & 022) == 0 && (st.st_mode & 077) != 0)
        chmod(path, 0700);
    return 0;
}

void mw_cfg_set_switch_path_hook(mw_switch_path_hook fn) {
    g_switch_path_hook.exchange(fn);
}

int mw_cfg_switch_file_path(const char *home, const char *knob_id, const char *file_name, char *buf,
                            size_t size) {
    if (!home || !*home || !buf || size == 0) return -1;
    mw_switch_path_hook hook = g_switch_path_hook.load();
    if (hook && knob_id && hook(home, knob_id, buf, size) == 0) return 0;
    if (!file_name) return -1;
    return mw_cfg_support_path(home, file_name, buf, size);
}
