/*
 * Reads a mount table line by line, turns each well-formed line into an entry and hands it to a
 * visitor, which ends the scan by returning false. A line is first split into fields that point
 * into it, and only the mount point, type and source are decoded into the entry's own buffers.
 * Lines that are overlong or fail to parse are counted and passed over, so one of them does not
 * hide the rest. The scan, a space query and an ignore hint are offered together as a table of
 * callbacks.
 */
#include "platform/mounts/mounts.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>

namespace {

// A slice of the caller's line: not zero-terminated, and valid only as long as that line.
struct Field {
    const char *at;
    size_t len;
};

bool all_digits(Field f) {
    if (f.len == 0 || f.len > 10) return false;
    for (size_t i = 0; i < f.len; i++)
        if (f.at[i] < '0' || f.at[i] > '9') return false;
    return true;
}

bool device_numbers(Field f) {
    const char *colon = static_cast<const char *>(memchr(f.at, ':', f.len));
    if (!colon) return false;
    const size_t left = static_cast<size_t>(colon - f.at);
    // For "8:1", left is 1 and the right part has 3 - 1 - 1 = 1 character; a second colon fails as
    // a non-digit.
    return all_digits({f.at, left}) && all_digits({colon + 1, f.len - left - 1});
}

bool octal(char c) {
    return c >= '0' && c <= '7';
}

// The kernel writes space, tab, line feed and backslash as "\ooo"; other backslashes stay.
bool decode(Field f, char *out, size_t size) {
    size_t n = 0;
    for (size_t i = 0; i < f.len; i++) {
        unsigned char c = static_cast<unsigned char>(f.at[i]);
        // The length test keeps all three digits inside the field; "\040" gives 0 * 64 + 4 * 8 + 0
        // = 32, a space.
        if (c == '\\' && f.len - i > 3 && octal(f.at[i + 1]) && octal(f.at[i + 2]) &&
            octal(f.at[i + 3])) {
            const int v = (f.at[i + 1] - '0') * 64 + (f.at[i + 2] - '0') * 8 + (f.at[i + 3] - '0');
            if (v == 0 || v > 0xFF) return false; // a zero would cut the name short
            c = static_cast<unsigned char>(v);
            i += 3;
        }
        // One byte stays free for the terminator; a name that does not fit fails instead of being
        // truncated.
        if (n + 1 >= size) return false;
        out[n++] = static_cast<char>(c);
    }
    out[n] = 0;
    return true;
}

bool has_option(Field options, const char *name) {
    const size_t want = strlen(name);
    size_t start = 0;
    // Runs one past the end so the last option is closed too. Whole options are compared, so "ro"
    // does not match "errors=remount-ro".
    for (size_t i = 0; i <= options.len; i++) {
        if (i == options.len || options.at[i] == ',') {
            if (i - start == want && memcmp(options.at + start, name, want) == 0) return true;
            start = i + 1;
        }
    }
    return false;
}

int system_scan(void *ctx, mw_mount_visit visit, void *visit_ctx) {
    const char *path = ctx ? static_cast<const char *>(ctx) : "/proc/self/mountinfo";
    FILE *in = fopen(path, "re");
    if (!in) return -1;
    const int skipped = mw_mounts_scan_stream(in, visit, visit_ctx);
    fclose(in);
    return skipped;
}

int system_space(void *, const char *point, mw_mount_space *out) {
    struct statvfs v {};
    int rc;
    do {
        rc = statvfs(point, &v);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return -1;
    out->total_bytes = static_cast<uint64_t>(v.f_blocks) * v.f_frsize;
    // f_bavail leaves out blocks reserved for privileged users, and both counts are in units of
    // f_frsize.
    out->free_bytes = static_cast<uint64_t>(v.f_bavail) * v.f_frsize;
    out->read_only = (v.f_flag & ST_RDONLY) != 0;
    return 0;
}

} // namespace

int mw_mounts_parse_line(const char *line, size_t len, mw_mount_entry *out) {
    if (!line || !out) return -1;
    // Fields are split by single spaces; escapes keep spaces out of them.
    constexpr size_t kMaxFields = 64;
    Field fields[kMaxFields];
    size_t count = 0, start = 0;
    for (size_t i = 0; i <= len; i++) {
        if (i == len || line[i] == ' ') {
            if (count == kMaxFields) return -1;
            fields[count++] = {line + start, i - start};
            start = i + 1;
        }
    }
    if (count < 10) return -1;
    if (!all_digits(fields[0]) || !all_digits(fields[1]) || !device_numbers(fields[2])) return -1;
    // Optional fields run from the seventh up to a lone "-".
    size_t dash = 6;
    while (dash < count && !(fields[dash].len == 1 && fields[dash].at[0] == '-'))
        dash++;
    // Exactly three fields must follow the dash, which also keeps the indexes below in range.
    // Without optional fields dash is 6 and count 10; without a dash the loop ends at count and
    // this fails.
    if (dash + 4 != count) return -1;
    if (fields[3].len == 0 || fields[4].len == 0 || fields[4].at[0] != '/') return -1;
    if (fields[dash + 1].len == 0) return -1;
    if (!decode(fields[4], out->point, sizeof out->point) ||
        !decode(fields[dash + 1], out->type, sizeof out->type) ||
        !decode(fields[dash + 2], out->source, sizeof out->source))
        return -1;
    out->read_only = has_option(fields[5], "ro");
    return 0;
}

int mw_mounts_scan_stream(FILE *in, mw_mount_visit visit, void *ctx) {
    if (!in) return -1;
    int skipped = 0;
    // Room for the longest accepted line, its newline and the terminator.
    char line[MW_MOUNTS_LINE_MAX + 2];
    mw_mount_entry entry;
    for (int lines = 0; lines < MW_MOUNTS_LINES_MAX; lines++) {
        if (!fgets(line, sizeof line, in)) break;
        size_t n = strlen(line); // an embedded zero only shortens the line, which then fails
        const bool whole = n > 0 && line[n - 1] == '\n';
        // A last line that ends at end of file without a newline is still parsed.
        if (!whole && !feof(in)) {
            // Overlong: drop the rest of the line too.
            int c;
            while ((c = getc(in)) != EOF && c != '\n') {
            }
            skipped++;
            continue;
        }
        if (whole) line[--n] = 0;
        if (n == 0) continue;
        if (n > MW_MOUNTS_LINE_MAX || mw_mounts_parse_line(line, n, &entry) != 0) {
            skipped++;
            continue;
        }
        if (visit && !visit(ctx, &entry)) break;
    }
    return skipped;
}

mw_mounts_ops mw_mounts_system(const char *path) {
    mw_mounts_ops ops{};
    // The pointer itself is stored, so a given path must outlive the returned table; null makes
    // system_scan read the process's own mount table.
    ops.ctx = const_cast<char *>(path);
    ops.scan = system_scan;
    ops.space = system_space;
    ops.hint_ignore = [](void *, const char *source) {
        return mw_mounts_udisks_hint_ignore(source);
    };
    return ops;
}
