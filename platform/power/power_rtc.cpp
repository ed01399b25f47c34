/*
 * Sets, reads and cancels the wake-up time kept as text in the clock's wakealarm attribute.
 * Schedule and cancel both write through write_text and then read the value back, so success means
 * the attribute holds what was asked for. Errors come back as negative errno values, and 0 from a
 * read means no alarm.
 */
#include "platform/power/power_rtc.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

int alarm_path(const char *root, char *buf, size_t size) {
    if (!root || !*root) root = MW_RTC_DEFAULT_ROOT;
    int n = snprintf(buf, size, "%s/wakealarm", root);
    // snprintf returns the length it wanted, so a cut path is refused rather than opened.
    return n < 0 || static_cast<size_t>(n) >= size ? -ENAMETOOLONG : 0;
}

int write_text(const char *root, const char *text) {
    char path[1024];
    if (int r = alarm_path(root, path, sizeof path)) return r;
    // Not O_CREAT: the attribute exists or there is no alarm to set. O_TRUNC lets a plain file
    // stand in for it.
    int fd = open(path, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -errno;
    size_t len = strlen(text);
    ssize_t n;
    do {
        n = write(fd, text, len);
    } while (n < 0 && errno == EINTR);
    // A short write counts as EIO, since part of a number would be another time.
    int err = n < 0 ? errno : (static_cast<size_t>(n) != len ? EIO : 0);
    if (close(fd) != 0 && !err) err = errno;
    return -err;
}

} // namespace

int64_t mw_power_wake_read(const char *rtc_root) {
    char path[1024];
    if (int r = alarm_path(rtc_root, path, sizeof path)) return r;
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -errno;
    char buf[32];
    ssize_t n;
    do {
        n = read(fd, buf, sizeof buf - 1);
    } while (n < 0 && errno == EINTR);
    // Kept now because close() may change errno.
    int err = errno;
    close(fd);
    if (n < 0) return -err;
    buf[n] = '\0';
    // An empty attribute means no alarm.
    char *end = nullptr;
    errno = 0;
    long long v = strtoll(buf, &end, 10);
    if (end == buf) return 0;
    // The digits may end at a newline: "1700000000\n" passes, "17x" does not.
    if (errno || v < 0 || (*end && *end != '\n')) return -EINVAL;
    return v;
}

int mw_power_wake_schedule(const char *rtc_root, int64_t at) {
    if (at <= 0) return -EINVAL;
    char text[32];
    snprintf(text, sizeof text, "%" PRId64 "\n", at);
    if (int r = write_text(rtc_root, text)) return r;
    int64_t back = mw_power_wake_read(rtc_root);
    if (back < 0) return static_cast<int>(back);
    return back == at ? 0 : -EIO;
}

int mw_power_wake_cancel(const char *rtc_root, int64_t at) {
    int64_t now = mw_power_wake_read(rtc_root);
    if (now < 0) return static_cast<int>(now);
    // The test for 0 keeps an at of 0 from matching a clock with no alarm, and an alarm set to
    // another time is left alone.
    if (now == 0 || now != at) return -ENOENT;
    if (int r = write_text(rtc_root, "0\n")) return r;
    int64_t back = mw_power_wake_read(rtc_root);
    return back == 0 ? 0 : (back < 0 ? static_cast<int>(back) : -EIO);
}
