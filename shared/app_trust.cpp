/*
 * Judges by owner, kind and mode bits whether a bundle, and then one program inside it, may be run
 * for a given user. The bundle check tidies the path, resolves a link at its end, and works
 * inwards from the containing folder to Info.plist. The path it hands back is the starting point
 * the program check expects. Both lean on the same test for a single part and report a refusal
 * through a reason string that is emptied first.
 */
#include "shared/app_trust.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace {

// Root passes for every user. With MW_APP_ROOT_ONLY the second half drops out, so owner 501 passes
// for user 501 but not for user 0.
bool owner_ok(uid_t owner, uint32_t user) {
    return owner == 0 || (user != MW_APP_ROOT_ONLY && owner == user);
}

std::string owners(uint32_t user) {
    return user == MW_APP_ROOT_ONLY ? "root" : "root or uid " + std::to_string(user);
}

// The folder a bundle lies in: anybody who may write to it can put a bundle there or take one
// away, whoever owns the bundles.
bool folder_ok(const std::string &bundle, std::string *why) {
    // "Foo.app" gives ".", "/Foo.app" gives "/" and "/opt/Foo.app" gives "/opt".
    size_t slash = bundle.find_last_of('/');
    std::string folder = slash == std::string::npos ? std::string(".")
                         : slash == 0               ? std::string("/")
                                                    : bundle.substr(0, slash);
    struct stat st;
    // stat follows links here, so a folder reached through a link is judged by the folder it leads
    // to.
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *why = "its folder " + folder + " cannot be read";
        return false;
    }
    // Only the write bit for others counts, so a sticky folder of mode 1777 is refused as well.
    if (st.st_mode & S_IWOTH) {
        *why = "its folder " + folder + " is writable by others";
        return false;
    }
    return true;
}

// One part of a bundle, never followed through a link: its kind, owner and modes.
int part_ok(const std::string &path, bool folder, uint32_t user, std::string *why) {
    struct stat st;
    // lstat looks at the entry itself; stat would follow a link and the test for one below could
    // never match.
    if (lstat(path.c_str(), &st) != 0) {
        *why = path + " cannot be read (" + strerror(errno) + ")";
        return errno == ENOENT || errno == ENOTDIR ? MW_APP_PROGRAM_MISSING
                                                   : MW_APP_PROGRAM_REFUSED;
    }
    // The first failing test supplies the reason and falls through to the refusal at the end. Mode
    // 0755 passes, 0775 does not.
    if (S_ISLNK(st.st_mode))
        *why = path + " is a symbolic link";
    else if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
        *why = path + (folder ? " is not a folder" : " is not a regular file");
    else if (!owner_ok(st.st_uid, user))
        *why = path + " belongs to uid " + std::to_string(st.st_uid) + ", not " + owners(user);
    else if (st.st_mode & (S_IWGRP | S_IWOTH))
        *why = path + " is writable by group or others";
    else
        return MW_APP_PROGRAM_TRUSTED;
    return MW_APP_PROGRAM_REFUSED;
}

} // namespace

bool mw_app_bundle_trusted(const char *bundle, uint32_t user, std::string *real, std::string *why) {
    std::string scratch;
    std::string &reason = why ? *why : scratch;
    reason.clear();
    if (!bundle || !*bundle) {
        reason = "no bundle";
        return false;
    }
    std::string path = bundle;
    // With a slash left at the end, lstat would follow a link, and the bundle would be taken for
    // its own folder. A lone "/" is kept.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (!folder_ok(path, &reason)) return false;
    struct stat st;
    // The link is followed only once its own folder has passed. The target lies in a folder of its
    // own, which must then pass too.
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (!realpath(path.c_str(), resolved)) {
            reason = path + " leads nowhere";
            return false;
        }
        path = resolved;
        if (!folder_ok(path, &reason)) return false;
    }
    if (part_ok(path, true, user, &reason) != MW_APP_PROGRAM_TRUSTED ||
        part_ok(path + "/Contents", true, user, &reason) != MW_APP_PROGRAM_TRUSTED ||
        part_ok(path + "/Contents/Info.plist", false, user, &reason) != MW_APP_PROGRAM_TRUSTED)
        return false;
    // Written on success only; after a refusal the caller's string is unchanged.
    if (real) *real = path;
    return true;
}

int mw_app_program_check(const char *real, const char *name, uint32_t user, std::string *why) {
    std::string scratch;
    std::string &reason = why ? *why : scratch;
    reason.clear();
    // A slash, "." or ".." would lead out of Contents/MacOS, so the name must be a single plain
    // component.
    if (!real || !name || !*name || strchr(name, '/') || strcmp(name, ".") == 0 ||
        strcmp(name, "..") == 0) {
        reason = "the bundle names no program";
        return MW_APP_PROGRAM_REFUSED;
    }
    const std::string macos = std::string(real) + "/Contents/MacOS";
    int rc = part_ok(macos, true, user, &reason);
    if (rc != MW_APP_PROGRAM_TRUSTED) return rc;
    return part_ok(macos + "/" + name, false, user, &reason);
}
