/*
 * Works out folder paths around an app and its cache, makes private folders for updates and
 * deletes whole trees. Deletion goes through open folder handles and does not follow links, so it
 * stays inside the tree it was given. Both makers of folders rely on it: one to take back a folder
 * that turned out unusable, the other to clear old downloads before starting again. The path
 * helpers work on text alone and do not look at the disk.
 */
#include "platform/bundle/bundle_folders.h"

#include "platform/crypto/crypto.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Empties the folder open at fd (on device dev), then the caller removes it.
bool empty_folder(int fd, dev_t dev, int depth) {
    if (depth > 512) return false;
    // From here the stream owns fd and closedir closes it; only when this fails must fd be closed
    // by hand.
    DIR *d = fdopendir(fd);
    if (!d) {
        close(fd);
        return false;
    }
    // All names are read before anything is deleted, as deleting during the reading could make
    // entries be missed.
    std::vector<std::string> names;
    while (dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.emplace_back(e->d_name);
    }
    bool ok = true;
    int dfd = dirfd(d);
    for (const std::string &n : names) {
        struct stat st;
        if (fstatat(dfd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // An entry that vanished meanwhile is as good as deleted.
            ok = ok && errno == ENOENT;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            // Another device number means something is mounted here; it is left alone and reported
            // as a failure.
            if (st.st_dev != dev) {
                ok = false;
                continue;
            }
            // An unpacked folder may have come without read or write permission for us.
            if ((st.st_mode & 0700) != 0700)
                fchmodat(dfd, n.c_str(), (st.st_mode & 07777) | 0700, AT_SYMLINK_NOFOLLOW);
            int sub = openat(dfd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0 || !empty_folder(sub, dev, depth + 1)) ok = false;
            // Tried even after a failure inside, and the loop goes on, so as much as possible is
            // removed.
            if (unlinkat(dfd, n.c_str(), AT_REMOVEDIR) != 0) ok = false;
        } else if (unlinkat(dfd, n.c_str(), 0) != 0 && errno != ENOENT) {
            ok = false;
        }
    }
    closedir(d);
    return ok;
}

} // namespace

// Slashes at the end do not count: "/opt/App/" gives "/opt", "/App" gives "/" and "App" gives ".".
std::string mw_bundle_parent(const std::string &path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    size_t slash = p.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : p.substr(0, slash);
}

// "/opt/App/" gives "App", while "/" alone gives an empty name.
std::string mw_bundle_leaf(const std::string &path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

int mw_bundle_unpack_folder(const std::string &bundle, std::string *folder, std::string *why) {
    std::string parent = mw_bundle_parent(bundle);
    std::string tmpl = parent + "/." + mw_bundle_leaf(bundle) + ".update-XXXXXX";
    // mkdtemp writes the chosen letters over the X's, so it needs a writable copy with its own
    // terminator.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) {
        if (why) *why = strerror(errno);
        return -1;
    }
    std::string made(buf.data());
    struct stat a, b;
    if (chmod(made.c_str(), 0700) != 0 || stat(parent.c_str(), &a) != 0 ||
        lstat(made.c_str(), &b) != 0 || a.st_dev != b.st_dev) {
        if (why) *why = "the folder beside the app is not on its file system";
        // On failure the caller is given no path, so the new folder has to be removed here.
        mw_bundle_remove_tree(made);
        return -1;
    }
    *folder = made;
    return 0;
}

int mw_bundle_remove_tree(const std::string &path) {
    struct stat st;
    // An empty path is an error, but one that does not exist counts as removed.
    if (path.empty()) return -1;
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : -1;
    if (!S_ISDIR(st.st_mode)) return unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : -1;
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // empty_folder closes fd.
    bool ok = fd >= 0 && empty_folder(fd, st.st_dev, 0);
    return rmdir(path.c_str()) == 0 && ok ? 0 : -1;
}

std::string mw_bundle_updates_root(const std::string &identifier) {
    // The identifier becomes one step of a path that is later deleted whole, so "..", or a name
    // with a slash, must not lead elsewhere.
    if (identifier.empty() || identifier == "." || identifier == ".." ||
        identifier.find('/') != std::string::npos)
        return {};
    const char *xdg = getenv("XDG_CACHE_HOME");
    const char *home = getenv("HOME");
    // A relative XDG_CACHE_HOME is passed over for HOME: with HOME "/home/u" the result is
    // "/home/u/.cache/<identifier>/Updates".
    std::string caches = xdg && xdg[0] == '/'     ? std::string(xdg)
                         : home && home[0] == '/' ? std::string(home) + "/.cache"
                                                  : std::string();
    if (caches.empty()) return {};
    caches.append("/").append(identifier).append("/Updates");
    return caches;
}

std::string mw_bundle_fresh_folder(const std::string &root) {
    if (root.empty()) return {};
    mw_bundle_remove_tree(root);
    // Makes each level in turn: "/a/b" gives "/a" at 2 and "/a/b" at 4. Starting at 1 skips the
    // leading slash, and levels that exist are kept.
    for (size_t at = 1; at <= root.size(); at++) {
        if (at == root.size() || root[at] == '/') {
            std::string path = root.substr(0, at);
            if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return {};
        }
    }
    uint8_t b[16];
    mw_crypto_random(b, sizeof b);
    // Marks the random bytes as a version 4 UUID: 0xFF becomes 0x4F here and 0xBF in byte 8.
    b[6] = uint8_t((b[6] & 0x0F) | 0x40);
    b[8] = uint8_t((b[8] & 0x3F) | 0x80);
    char uuid[40];
    snprintf(uuid, sizeof uuid,
             "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
             b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
             b[15]);
    std::string work = root;
    work.append("/").append(uuid);
    // Here an existing folder is a failure, so the one returned is new and empty.
    if (mkdir(work.c_str(), 0700) != 0) return {};
    return work;
}
