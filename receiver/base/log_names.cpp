#include "receiver/base/log_names.h"

#include <cstdio>
#include <cstring>

int mw_log_rotated_name(const char *path, char *buf, size_t size) {
    if (!path || !buf || size == 0) return -1;
    size_t len = std::strlen(path);
    int n;
    if (len > 4 && std::strcmp(path + len - 4, ".log") == 0) {
        n = std::snprintf(buf, size, "%.*s.1.log", static_cast<int>(len - 4), path);
    } else {
        n = std::snprintf(buf, size, "%s.1", path);
    }
    if (n < 0 || static_cast<size_t>(n) >= size) {
        buf[0] = '\0';
        return -1;
    }
    return 0;
}

int mw_log_sample_due(uint64_t n) {
    return (n <= 20 || n % 100 == 0) ? 1 : 0;
}

int mw_interval_due(int force, uint64_t now_ms, uint64_t last_ms) {
    if (force || last_ms == 0) return 1;
    return (now_ms >= last_ms && now_ms - last_ms > 9999) ? 1 : 0;
}
