/*
 * Opens and reads small regular files under a size limit given by the caller. The three readers
 * all open through mw_support_open, which tests the open descriptor rather than the path, and they
 * differ only in what they fill: a fixed buffer, a string or a stdio stream.
 */
#include "shared/support_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads until len bytes or the end; the count, or -1 on a read error.
ssize_t read_full(int fd, char *buf, size_t len) {
    size_t got = 0;
    while (got < len) {
        ssize_t n = read(fd, buf + got, len - got);
        // An interrupted read has delivered nothing and is simply repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

} // namespace

int mw_support_open(const char *path, size_t max_bytes) {
    if (!path || !*path) {
        errno = EINVAL;
        return -1;
    }
    // O_NONBLOCK avoids waiting on a FIFO, which the regular-file test then turns away.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    int err = 0;
    if (fstat(fd, &st) != 0)
        err = errno;
    else if (!S_ISREG(st.st_mode))
        err = EINVAL;
    else if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > max_bytes)
        err = EFBIG;
    if (err) {
        // close may change errno, so the saved reason is put back afterwards.
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

ssize_t mw_support_read(const char *path, char *buf, size_t size, size_t max_bytes) {
    if (!buf || size == 0) return -1;
    buf[0] = '\0';
    int fd = mw_support_open(path, max_bytes);
    if (fd < 0) return -1;
    // One byte is kept for the terminator; a file longer than size - 1 is cut without an error.
    ssize_t n = read_full(fd, buf, size - 1);
    int err = errno;
    close(fd);
    if (n < 0) {
        errno = err;
        return -1;
    }
    buf[n] = '\0';
    return n;
}

int mw_support_read_all(const char *path, size_t min_bytes, size_t max_bytes, std::string *out) {
    if (!out) return -1;
    out->clear();
    int fd = mw_support_open(path, max_bytes);
    if (fd < 0) return -1;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) >= min_bytes;
    if (ok) {
        out->resize(static_cast<size_t>(st.st_size));
        // Fewer bytes than fstat promised counts as failure, and the partial text is cleared
        // below.
        ok = read_full(fd, out->data(), out->size()) == static_cast<ssize_t>(out->size());
    }
    close(fd);
    if (!ok) out->clear();
    return ok ? 0 : -1;
}

FILE *mw_support_fopen(const char *path, size_t max_bytes) {
    int fd = mw_support_open(path, max_bytes);
    if (fd < 0) return nullptr;
    FILE *f = fdopen(fd, "re");
    // On success the stream owns the descriptor and fclose closes it; on failure it must be closed
    // here.
    if (!f) {
        int err = errno;
        close(fd);
        errno = err;
    }
    return f;
}
