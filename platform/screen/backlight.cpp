// The panel's backlight through sysfs, set through logind when the file is not ours to write.
#include "platform/screen/backlight.h"

#include "platform/logind/logind.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Made on first use: a program may set the root while its own statics are being made.
std::string &root() {
    static std::string r = "/sys";
    return r;
}

// A small sysfs file's first line; false when it cannot be read.
bool read_small(const std::string &path, std::string &out) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    char buf[64];
    ssize_t n;
    do {
        n = read(fd, buf, sizeof buf - 1);
    } while (n < 0 && errno == EINTR);
    close(fd);
    if (n < 0) return false;
    // At most 63 bytes are read, which leaves room for this terminator.
    buf[n] = '\0';
    // Cuts the newline that sysfs ends its values with; read_number would otherwise refuse "120\n"
    // for its trailing character.
    out.assign(buf, strcspn(buf, "\r\n"));
    return true;
}

bool read_number(const std::string &path, long long *out) {
    std::string text;
    if (!read_small(path, text) || text.empty()) return false;
    char *end = nullptr;
    errno = 0;
    long long v = strtoll(text.c_str(), &end, 10);
    // The whole text must be one number: "12x", a negative value and one too large for long long
    // all fail, and *out is then left untouched.
    if (errno || end == text.c_str() || *end || v < 0) return false;
    *out = v;
    return true;
}

std::string class_dir() {
    return root() + "/class/backlight";
}

// Lower is better; 3 marks a type that choose does not accept.
int type_rank(const std::string &type) {
    if (type == "firmware") return 0;
    if (type == "platform") return 1;
    if (type == "raw") return 2;
    return 3;
}

bool choose(std::string &name) {
    DIR *dir = opendir(class_dir().c_str());
    if (!dir) return false;
    int best_rank = 3;
    std::string best;
    while (dirent *e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::string type;
        if (!read_small(class_dir() + "/" + e->d_name + "/type", type)) continue;
        int rank = type_rank(type);
        // Starting from rank 3, an unknown type cannot win. Ties go to the smaller name, so the
        // result does not depend on readdir order: "raw" devices b and a give a, and a "platform"
        // device c then beats both.
        if (rank < best_rank || (rank == best_rank && rank < 3 && e->d_name < best)) {
            best_rank = rank;
            best = e->d_name;
        }
    }
    closedir(dir);
    if (best.empty()) return false;
    name = best;
    return true;
}

} // namespace

void mw_backlight_set_root(const char *dir) {
    root() = dir && *dir ? dir : "/sys";
}

int mw_backlight_device(char *buf, int size) {
    std::string name;
    // The name must fit with its terminator: 15 characters need a size of 16. A name too long is
    // refused, not cut.
    if (!buf || size <= 0 || !choose(name) || name.size() >= static_cast<size_t>(size)) return -1;
    memcpy(buf, name.c_str(), name.size() + 1);
    return 0;
}

double mw_backlight_get(void) {
    std::string name;
    if (!choose(name)) return -1.0;
    long long value = 0, max = 0;
    std::string dir = class_dir() + "/" + name;
    if (!read_number(dir + "/max_brightness", &max) || max == 0) return -1.0;
    if (!read_number(dir + "/brightness", &value)) return -1.0;
    double level = static_cast<double>(value) / static_cast<double>(max);
    // A brightness file reading above its maximum still gives a level within 0 to 1.
    return level > 1.0 ? 1.0 : level;
}

int mw_backlight_set(double level) {
    // Must come before the clamp, which NaN would pass through, since both of its comparisons are
    // false.
    if (!std::isfinite(level)) return -1;
    level = level < 0.0 ? 0.0 : (level > 1.0 ? 1.0 : level);
    std::string name;
    if (!choose(name)) return -1;
    long long max = 0;
    std::string dir = class_dir() + "/" + name;
    // The upper bound keeps the value within uint32_t for the cast below, and so within ten digits
    // for the text buffer.
    if (!read_number(dir + "/max_brightness", &max) || max == 0 || max > 0xFFFFFFFFll) return -1;
    // Rounds to the nearest step, halves upwards: level 0.5 of 255 is 127.5 and becomes 128.
    auto value = static_cast<uint32_t>(std::llround(level * static_cast<double>(max)));
    std::string file = dir + "/brightness";
    if (access(file.c_str(), W_OK) == 0) {
        int fd = open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0) {
            char text[16];
            int n = snprintf(text, sizeof text, "%u", value);
            ssize_t w;
            do {
                w = write(fd, text, static_cast<size_t>(n));
            } while (w < 0 && errno == EINTR);
            close(fd);
            // Only a complete write counts. A failed open, an error or a short write falls through
            // to the login manager, which gets the same raw value rather than the level.
            if (w == n) return 0;
        }
    }
    // The login manager writes the real /sys: a device found under another root (a test's
    // tree) goes there only through a handle installed in place of the system's.
    mw_logind *logind = root() == "/sys" ? mw_logind_current() : mw_logind_installed();
    return mw_logind_set_brightness(logind, "auto", "backlight", name.c_str(), value) == 0 ? 0 : -1;
}
