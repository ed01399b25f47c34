/*
 * Writes the new bytes to a uniquely named sibling, sets its mode, flushes and closes it, and only
 * then renames it over the target. Renaming before the flush could let a crash leave the final
 * name on incomplete data. A failure up to the rename removes the sibling and reports its errno;
 * the optional folder flush comes last, when the old file is already replaced.
 */
#include "receiver/base/atomic_write.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kPathMax = 1024;

// Flush to the medium itself, not only to the drive's cache, where the system can.
int full_sync(int fd) {
#ifdef F_FULLFSYNC
    if (fcntl(fd, F_FULLFSYNC) == 0) return 0;
#endif
    return fsync(fd);
}

int write_all(int fd, const unsigned char *data, size_t len) {
    while (len > 0) {
        ssize_t n = write(fd, data, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) {
            // A zero return sets no errno, so the caller gets EIO here instead of a loop that
            // never advances.
            errno = EIO;
            return -1;
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
    return 0;
}

void discard_temp(const char *tmp, int err) {
    unlink(tmp);
    // unlink may overwrite errno, so the original failure's code is put back after it.
    errno = err;
}

int sync_folder_of(const char *path) {
    char dir[kPathMax];
    const char *slash = strrchr(path, '/');
    if (!slash) {
        strcpy(dir, ".");
    } else if (slash == path) {
        strcpy(dir, "/");
    } else {
        // For "/a/b" the slash is at index 2, so n is 2 and the folder is "/a".
        size_t n = static_cast<size_t>(slash - path);
        if (n >= kPathMax) {
            errno = ENAMETOOLONG;
            return -1;
        }
        memcpy(dir, path, n);
        dir[n] = '\0';
    }
    int fd = open(dir, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    int rc = full_sync(fd);
    int err = errno;
    close(fd);
    errno = err;
    return rc;
}

} // namespace

int mw_atomic_write(const char *path, const void *data, size_t len, mode_t mode, int flags) {
    if (!path || !*path || (!data && len > 0)) {
        errno = EINVAL;
        return -1;
    }
    char tmp[kPathMax];
    int n = snprintf(tmp, sizeof tmp, "%s.tmp-XXXXXX", path);
    if (n < 0 || static_cast<size_t>(n) >= sizeof tmp) {
        errno = ENAMETOOLONG;
        return -1;
    }
    if (flags & MW_ATOMIC_KEEP_MODE) {
        struct stat st;
        if (stat(path, &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 0777;
    }
    int fd = mkostemp(tmp, O_CLOEXEC);
    if (fd < 0) return -1;
    // mkostemp creates the file with mode 0600; fchmod sets the wanted bits without the umask
    // cutting them.
    if (fchmod(fd, mode) != 0 ||
        write_all(fd, static_cast<const unsigned char *>(data), len) != 0 || full_sync(fd) != 0) {
        int err = errno;
        close(fd);
        discard_temp(tmp, err);
        return -1;
    }
    if (close(fd) != 0) {
        discard_temp(tmp, errno);
        return -1;
    }
    if (rename(tmp, path) != 0) {
        discard_temp(tmp, errno);
        return -1;
    }
    if ((flags & MW_ATOMIC_SYNC_DIR) && sync_folder_of(path) != 0) return -1;
    return 0;
}
