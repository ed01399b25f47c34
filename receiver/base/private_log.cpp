/*
 * Prepares a log's folder and descriptor, judging both by what is found on disk after trying to
 * create them.
 */
#include "receiver/base/private_log.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

int mw_private_dir(const char *dir) {
    if (!dir || !*dir) return -1;
    // Only a missing parent is handled here, one level up; other failures, such as an existing
    // dir, are left to the check below.
    if (mkdir(dir, 0700) != 0 && errno == ENOENT) {
        std::string parent(dir);
        size_t slash = parent.find_last_of('/');
        if (slash == std::string::npos || slash == 0) return -1;
        parent.resize(slash);
        mkdir(parent.c_str(), 0700);
        mkdir(dir, 0700);
    }
    struct stat st {};
    // lstat reports a link as itself, so a link to a folder fails S_ISDIR.
    if (lstat(dir, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & 022) != 0)
        return -1;
    return 0;
}

int mw_private_log_open(const char *path) {
    if (!path || !*path) return -1;
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    struct stat st {};
    // Checking the descriptor, not the path, means a rename in between cannot swap the file.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
        ((st.st_mode & 077) != 0 && fchmod(fd, 0600) != 0)) {
        close(fd);
        return -1;
    }
    // Writes to a regular file never wait; the flag was for the open alone.
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}
