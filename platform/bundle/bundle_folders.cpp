#include "platform/bundle/bundle_folders.h"

#include <cerrno>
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
    DIR *d = fdopendir(fd);
    if (!d) {
        close(fd);
        return false;
    }
    std::vector<std::string> names;
    while (dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.emplace_back(e->d_name);
    }
    bool ok = true;
    int dfd = dirfd(d);
    for (const std::string &n : names) {
        struct stat st;
        if (fstatat(dfd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = ok && errno == ENOENT;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            if (st.st_dev != dev) {
                ok = false;
                continue;
            }
            // An unpacked folder may have come without read or write permission for us.
            if ((st.st_mode & 0700) != 0700)
                fchmodat(dfd, n.c_str(), (st.st_mode & 07777) | 0700, AT_SYMLINK_NOFOLLOW);
            int sub = openat(dfd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0 || !empty_folder(sub, dev, depth + 1)) ok = false;
            if (unlinkat(dfd, n.c_str(), AT_REMOVEDIR) != 0) ok = false;
        } else if (unlinkat(dfd, n.c_str(), 0) != 0 && errno != ENOENT) {
            ok = false;
        }
    }
    closedir(d);
    return ok;
}

} // namespace

std::string mw_bundle_parent(const std::string &path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    size_t slash = p.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : p.substr(0, slash);
}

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
        mw_bundle_remove_tree(made);
        return -1;
    }
    *folder = made;
    return 0;
}

int mw_bundle_remove_tree(const std::string &path) {
    struct stat st;
    if (path.empty()) return -1;
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : -1;
    if (!S_ISDIR(st.st_mode)) return unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : -1;
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    bool ok = fd >= 0 && empty_folder(fd, st.st_dev, 0);
    return rmdir(path.c_str()) == 0 && ok ? 0 : -1;
}
