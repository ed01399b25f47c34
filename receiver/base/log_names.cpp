/*
 * Turns caller-owned paths, counters, times and texts into log names, yes-or-no pacing answers and
 * escaped lines. Nothing is remembered between calls, so the counters and last-run times belong to
 * the caller.
 */
#include "receiver/base/log_names.h"

#include <cstdio>
#include <cstring>

int mw_log_rotated_name(const char *path, char *buf, size_t size) {
    if (!path || !buf || size == 0) return -1;
    size_t len = std::strlen(path);
    int n;
    // The length test keeps a bare ".log" out of this branch, so it becomes ".log.1" and not
    // ".1.log".
    if (len > 4 && std::strcmp(path + len - 4, ".log") == 0) {
        n = std::snprintf(buf, size, "%.*s.1.log", static_cast<int>(len - 4), path);
    } else {
        n = std::snprintf(buf, size, "%s.1", path);
    }
    // snprintf returns the length it wanted, so n equal to size already means a cut name, which is
    // emptied so that it cannot pass for another file's.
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
    // The first test keeps the unsigned subtraction from wrapping when now_ms lies before last_ms.
    return (now_ms >= last_ms && now_ms - last_ms > 9999) ? 1 : 0;
}

size_t mw_log_escape(const char *text, size_t len, char *out, size_t size) {
    if (!out || size == 0) return 0;
    size_t o = 0;
    for (size_t i = 0; text && i < len; ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        // Holds the longest piece, the eight characters of an escaped C1 pair, and its zero.
        char piece[9];
        int n = 0;
        bool c1 = c == 0xC2 && i + 1 < len && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                  static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (c1) {
            n = std::snprintf(piece, sizeof piece, "\\xc2\\x%02x",
                              static_cast<unsigned char>(text[++i]));
        } else if (c == '\n' || c == '\r' || c == '\t' || c == '\\') {
            piece[0] = '\\';
            piece[1] = c == '\n' ? 'n' : c == '\r' ? 'r' : c == '\t' ? 't' : '\\';
            n = 2;
        } else if (c < 0x20 || c == 0x7F) {
            n = std::snprintf(piece, sizeof piece, "\\x%02x", c);
        } else {
            piece[0] = static_cast<char>(c);
            n = 1;
        }
        // A piece goes in whole or ends the text: with size 4, "ab" and a newline stop at 2 + 2 >=
        // 4 and leave "ab".
        if (o + static_cast<size_t>(n) >= size) break;
        std::memcpy(out + o, piece, static_cast<size_t>(n));
        o += static_cast<size_t>(n);
    }
    out[o] = '\0';
    return o;
}

mw_log_text mw_log_escaped(const char *text) {
    mw_log_text t;
    mw_log_escape(text, text ? std::strlen(text) : 0, t.text, sizeof t.text);
    return t;
}
