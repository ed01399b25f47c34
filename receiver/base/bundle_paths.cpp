/*
 * Builds the resources path by cutting two components off the executable's path, unless an
 * override folder is set. The override is one process-wide value; its flag and text change under
 * one mutex, so a lookup on another thread sees both old or both new.
 */
#include "receiver/base/bundle_paths.h"

#include "platform/sysinfo/sysinfo.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace {

struct Override {
    std::mutex lock;
    bool set = false;
    std::string dir;
};

Override &override_dir() {
    static Override o;
    return o;
}

// snprintf returns the length it wanted to write, so a result equal to size already means a cut:
// 10 characters need 11 bytes.
int fits(int written, size_t size) {
    return (written < 0 || static_cast<size_t>(written) >= size) ? -1 : 0;
}

} // namespace

int mw_bundle_resources_dir(char *buf, size_t size) {
    if (!buf || size == 0) return -1;
    buf[0] = '\0';
    {
        Override &o = override_dir();
        std::lock_guard<std::mutex> g(o.lock);
        if (o.set) return fits(snprintf(buf, size, "%s", o.dir.c_str()), size);
    }
    char exe[MW_EXEC_PATH_MAX];
    if (mw_sys_executable_path(exe, sizeof exe) != 0) return -1;
    // Drop the program's name and its folder.
    for (int i = 0; i < 2; ++i) {
        char *slash = strrchr(exe, '/');
        if (!slash) return -1;
        *slash = '\0';
    }
    if (fits(snprintf(buf, size, "%s/Resources", exe), size) != 0) {
        buf[0] = '\0';
        return -1;
    }
    return 0;
}

void mw_bundle_set_resources_dir(const char *dir) {
    Override &o = override_dir();
    std::lock_guard<std::mutex> g(o.lock);
    o.set = dir != nullptr;
    o.dir = dir ? dir : "";
}
