/*
 * Judges the wake helper's installation from files under a root and builds the command that
 * installs it. The state comes from two presence checks, and the version file is read when both
 * succeed. Nothing is cached, so each call reflects the disk at that moment.
 */
#include "receiver/upkeep/helper_state.h"

#include "shared/helper_paths.h"
#include "shared/support_file.h"
#include "shared/watch_lease.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace {

bool present(const char *root, const char *path) {
    char joined[MW_HELPER_PATH_MAX];
    struct stat st;
    // A path too long to join counts as missing, as does a link whose target is gone.
    return mw_helper_path_join(joined, sizeof joined, root, path) == 0 && stat(joined, &st) == 0;
}

// The version file's first line (at most 63 characters) as strtol reads it: 2 or more with at
// least one digit.
bool version_current(const char *root) {
    char path[MW_HELPER_PATH_MAX];
    if (mw_helper_path_join(path, sizeof path, root, MW_HELPER_VERSION_PATH) != 0) return false;
    char line[64];
    if (mw_support_read(path, line, sizeof line, 4096) <= 0) return false;
    line[strcspn(line, "\n")] = '\0';
    char *end = nullptr;
    long v = strtol(line, &end, 10);
    // strtol may step over blanks and a sign, so the consumed part is searched for a digit. Text
    // after the number is ignored: 12abc reads as 12.
    bool digits = false;
    for (const char *p = line; p < end; ++p)
        digits = digits || isdigit(static_cast<unsigned char>(*p));
    return digits && v >= MW_HELPER_INSTALL_VERSION;
}

} // namespace

int mw_helper_install_state(const char *root) {
    bool daemon = present(root, mw_waked_installed_path());
    bool unit = present(root, MW_HELPER_UNIT_PATH);
    if (!daemon && !unit) return MW_HELPER_ABSENT;
    // Both missing was handled above, so a difference means exactly one is there.
    if (daemon != unit) return MW_HELPER_OLD;
    return version_current(root) ? MW_HELPER_CURRENT : MW_HELPER_OLD;
}

const char *mw_helper_state_name(int state) {
    switch (state) {
    case MW_HELPER_ABSENT:
        return "absent";
    case MW_HELPER_OLD:
        return "old";
    case MW_HELPER_CURRENT:
        return "current";
    default:
        return "unknown";
    }
}

int mw_helper_state_installed(int state) {
    return state != MW_HELPER_ABSENT ? 1 : 0;
}

bool mw_helper_install_argv(const char *app, std::vector<std::string> *argv) {
    if (!app || app[0] != '/' || !argv) return false;
    std::string trimmed(app);
    // Slashes are trimmed for the suffix check alone; the vector is built from app as given.
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    // Requires a name before the suffix: /.app has 5 characters and is refused, while /a.app has 6
    // and passes.
    if (trimmed.size() <= 5 || trimmed.compare(trimmed.size() - 4, 4, ".app") != 0) return false;
    char installer[MW_HELPER_PATH_MAX];
    if (mw_helper_path_join(installer, sizeof installer, app, MW_HELPER_BUNDLE_INSTALLER) != 0)
        return false;
    *argv = {installer, "install", app};
    return true;
}
