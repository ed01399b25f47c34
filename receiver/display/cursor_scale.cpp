/*
 * Orders disk writes and scale changes so that the original is on disk before the cursor is
 * enlarged. Recover has to run first, since it sets the enabled flag that begin and apply test;
 * begin then reads the original, apply saves it, enlarges and later restores, and end restores
 * whatever is still enlarged. These steps share the state g and reach the scale and the record
 * through the table g_ops. A failing real operation leaves a one-letter code in g, which report
 * turns into a line on standard error.
 */
#include "receiver/display/cursor_scale.h"

#include "shared/support_file.h"
#include "shared/support_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr double kDefaultWanted = 2.0;
// Longest record accepted, in bytes: 127 pass, 128 are refused.
constexpr size_t kRecordMax = 127;

struct State {
    int enabled = 0;
    double wanted = kDefaultWanted;
    double original = 0, current = 0;
    // record_saved stays 1 until both the restore and the removal of the record have succeeded, so
    // a later apply, begin or end tries again.
    int armed = 0, original_known = 0, record_saved = 0;
    char failure = 0;
    // Lets one failure line through: report clears it, and recover and begin set it again, so
    // repeated applies do not flood standard error.
    int may_report = 0;
    int exit_registered = 0;
};
State g;
double g_process_scale = 1.0;

long local_connection() {
    return 1;
}
int local_get(long, float *out) {
    *out = static_cast<float>(g_process_scale);
    return 0;
}
int local_set(long, float scale) {
    g_process_scale = scale;
    return 0;
}
const mw_cursor_scale_calls kLocalCalls = {local_connection, local_get, local_set,
                                           "SDL cursor (this process)"};

const mw_cursor_scale_calls *g_calls = nullptr;
bool g_calls_logged = false;

const mw_cursor_scale_calls *calls() {
    const mw_cursor_scale_calls *c = g_calls ? g_calls : mw_cursor_scale_calls_load();
    if (c && !g_calls_logged) {
        g_calls_logged = true;
        fprintf(stderr, "[tile] cursor scale calls from %s\n", c->label);
    }
    return c;
}

std::string support_file(const char *name) {
    char path[1024];
    if (mw_cfg_support_path(getenv("HOME"), name, path, sizeof path) != 0) return {};
    return path;
}

std::string support_dir() {
    char path[1024];
    if (mw_cfg_app_support_dir(getenv("HOME"), path, sizeof path) != 0) return {};
    return path;
}

// A small record read without following a link: 1 read, 0 missing, -1 error or unreadable.
int read_record(const std::string &path, std::string &out) {
    int fd = mw_support_open(path.c_str(), static_cast<size_t>(-1));
    if (fd < 0) return errno == ENOENT ? 0 : -1;
    // Two bytes above the limit leave room for another read at 127 bytes, so the loop can tell the
    // end of the file from a record that is too long.
    char buf[kRecordMax + 2];
    size_t len = 0;
    for (;;) {
        ssize_t n = read(fd, buf + len, sizeof buf - len);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close(fd);
            return -1;
        }
        if (n == 0) break;
        len += static_cast<size_t>(n);
        if (len > kRecordMax) break;
    }
    close(fd);
    // A NUL inside would cut the text short where it is later parsed as a C string, so such a
    // record counts as unreadable.
    if (len > kRecordMax || memchr(buf, '\0', len)) return -1;
    out.assign(buf, len);
    return 1;
}

// Makes a link or unlink in the directory durable; syncing the file itself does not cover its
// name.
int sync_dir(const std::string &dir) {
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    int rc = fsync(fd);
    close(fd);
    return rc;
}

// Creates each prefix of the path in turn: "/a/b" makes "/a", then "/a/b". Starting at 1 skips the
// leading slash, and a prefix that exists already is no error.
int make_dirs(const std::string &dir) {
    std::string part;
    for (size_t i = 1; i <= dir.size(); ++i) {
        if (i == dir.size() || dir[i] == '/') {
            part = dir.substr(0, i);
            if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return -1;
        }
    }
    return 0;
}

int real_get(double *out) {
    const mw_cursor_scale_calls *c = calls();
    float value = 0;
    if (!c || c->get(c->connection(), &value) != 0) {
        g.failure = 'g';
        return -1;
    }
    *out = value;
    return 0;
}

int real_set(double scale) {
    const mw_cursor_scale_calls *c = calls();
    if (!c || c->set(c->connection(), static_cast<float>(scale)) != 0) {
        g.failure = 's';
        return -1;
    }
    return 0;
}

int real_save(double original) {
    // Set ahead so that each early return below carries 'w'; only full success clears it.
    g.failure = 'w';
    std::string dir = support_dir(), path = support_file("cursor-scale-original");
    if (dir.empty() || path.empty() || path.size() + 8 > 1023) return -1;
    if (make_dirs(dir) != 0) return -1;
    // The temporary file lies beside the record because a hard link cannot cross file systems. The
    // record's name appears only after the contents are written and synced.
    std::string tmpl = path + ".XXXXXX";
    int fd = mkstemp(tmpl.data());
    if (fd < 0) return -1;
    char text[64];
    // 17 significant digits bring back the same double when the text is parsed.
    int n = snprintf(text, sizeof text, "%.17g\n", original);
    size_t done = 0;
    while (done < static_cast<size_t>(n)) {
        ssize_t w = write(fd, text + done, static_cast<size_t>(n) - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += static_cast<size_t>(w);
    }
    bool ok = done == static_cast<size_t>(n) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    // A link fails when a record already exists, so an earlier original is never replaced.
    ok = ok && link(tmpl.c_str(), path.c_str()) == 0;
    unlink(tmpl.c_str());
    if (!ok) return -1;
    // If the new name may not survive a crash, the record is withdrawn and the save fails, so
    // apply leaves the cursor as it is.
    if (sync_dir(dir) != 0) {
        unlink(path.c_str());
        sync_dir(dir);
        return -1;
    }
    g.failure = 0;
    return 0;
}

// A record that is already gone counts as removed.
int real_remove() {
    std::string path = support_file("cursor-scale-original");
    if (path.empty() || (unlink(path.c_str()) != 0 && errno != ENOENT) ||
        sync_dir(support_dir()) != 0) {
        g.failure = 'd';
        return -1;
    }
    g.failure = 0;
    return 0;
}

const mw_cursor_scale_ops kRealOps = {real_get, real_save, real_set, real_remove};
mw_cursor_scale_ops g_ops = kRealOps;

void report(bool applied) {
    if (!g.failure || !g.may_report) return;
    const char *line = nullptr;
    switch (g.failure) {
    case 'd':
        line = "[tile] cursor scale restored but the record could not be removed; it stays for "
               "the next launch\n";
        break;
    case 'w':
        line = "[tile] could not save the original cursor scale; the system cursor is "
               "untouched\n";
        break;
    case 'g':
        line = "[tile] cursor scale unavailable; the system cursor is untouched\n";
        break;
    case 's':
        line = applied ? "[tile] cursor scale not applied; keeping the recovery record\n"
                       : "[tile] cursor scale not restored; keeping the recovery record\n";
        break;
    default:
        break;
    }
    if (line) fputs(line, stderr);
    g.may_report = 0;
    g.failure = 0;
}

// A missing, unreadable or out-of-range setting gives the default: "3" yields 3.0, while "0.5" is
// valid text but below 1.0 and yields 2.0.
double read_wanted() {
    std::string text;
    double v = 0;
    if (read_record(support_file("cursor-scale"), text) == 1 &&
        mw_cursor_scale_text_valid(text.c_str(), &v) && v >= 1.0 && v <= 4.0)
        return v;
    return kDefaultWanted;
}

// On Linux the thread id equals the process id only in the main thread.
bool on_main_thread() {
    return syscall(SYS_gettid) == getpid();
}

void end_at_exit() {
    // Another thread's exit leaves the record for the next launch: state here is the main
    // thread's.
    if (on_main_thread()) mw_cursor_scale_end();
}

} // namespace

const mw_cursor_scale_calls *mw_cursor_scale_calls_load(void) {
    return &kLocalCalls;
}

double mw_cursor_scale_process(void) {
    return g_process_scale;
}

void mw_cursor_scale_use(const mw_cursor_scale_ops *ops, const mw_cursor_scale_calls *c) {
    g_ops = ops ? *ops : kRealOps;
    g_calls = c;
    g_calls_logged = false;
}

int mw_cursor_scale_get(double *out) {
    return g_ops.get(out);
}
int mw_cursor_scale_save_original(double original) {
    return g_ops.save_original(original);
}
int mw_cursor_scale_set(double scale) {
    return g_ops.set(scale);
}
int mw_cursor_scale_remove_record(void) {
    return g_ops.remove_record();
}

int mw_cursor_scale_text_valid(const char *text, double *out) {
    if (!text || !*text) return 0;
    char *end = nullptr;
    errno = 0;
    double v = strtod(text, &end);
    if (end == text) return 0;
    while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r' || *end == '\v' ||
           *end == '\f')
        ++end;
    // !(v > 0) also refuses NaN. The FLT_MAX test comes before the cast, which is undefined for
    // values out of range; the cast then catches values such as 1e-60, above 0 as a double but 0
    // as a float.
    if (*end || !std::isfinite(v) || !(v > 0) || v > FLT_MAX || !(static_cast<float>(v) > 0))
        return 0;
    if (out) *out = v;
    return 1;
}

// Enlarging is enabled only when no record exists, or when its scale was set and the record then
// removed. Otherwise the record stays, and a new original must not be taken while an old one is
// unresolved.
void mw_cursor_scale_recover(void) {
    std::string text;
    int got = read_record(support_file("cursor-scale-original"), text);
    g.enabled = 0;
    g.may_report = 1;
    if (got < 0) {
        fprintf(stderr, "[tile] could not read the cursor scale recovery record\n");
    } else if (got == 0) {
        g.enabled = 1;
    } else {
        double original = 0;
        if (!mw_cursor_scale_text_valid(text.c_str(), &original)) {
            fprintf(stderr, "[tile] cursor scale recovery record is invalid; keeping it\n");
        } else if (mw_cursor_scale_set(original) == 0 && mw_cursor_scale_remove_record() == 0) {
            g.enabled = 1;
            fprintf(stderr, "[tile] restored cursor scale from previous session\n");
        } else {
            report(false);
        }
    }
    if (!g.enabled) fprintf(stderr, "[tile] cursor enlargement disabled this launch\n");
    if (!g.exit_registered) {
        g.exit_registered = 1;
        atexit(end_at_exit);
    }
}

int mw_cursor_scale_begin(void) {
    if (!g.enabled) return -1;
    g.wanted = read_wanted();
    g.may_report = 1;
    // Already armed: the original is not read again, because the scale may be enlarged by now.
    // Only the wanted scale is refreshed.
    if (g.armed) return g.original_known ? 0 : -1;
    // An earlier restore or removal failed. It is finished before the scale is read, or the
    // enlarged value would be taken for the original.
    if (g.record_saved && g.original_known) {
        if (mw_cursor_scale_set(g.original) != 0 || mw_cursor_scale_remove_record() != 0) {
            g.armed = 0;
            report(false);
            return -1;
        }
        g.record_saved = 0;
    }
    g.original = g.current = 0;
    // Armed before the read, so after a failed one further begins return -1 without retrying until
    // end disarms.
    g.armed = 1;
    g.original_known = 0;
    g.record_saved = 0;
    double now = 0;
    char buf[64];
    if (mw_cursor_scale_get(&now) != 0) {
        report(false);
        return -1;
    }
    // Puts the original through the same text check that recover applies, so a scale that could
    // not be restored from its record is never enlarged from.
    snprintf(buf, sizeof buf, "%.17g", now);
    if (!mw_cursor_scale_text_valid(buf, nullptr)) {
        if (!g.failure) g.failure = 'g';
        report(false);
        return -1;
    }
    g.original = g.current = now;
    g.original_known = 1;
    return 0;
}

void mw_cursor_scale_apply(int large) {
    if (!g.enabled || !g.original_known) return;
    if (large) {
        if (!g.armed || !std::isfinite(g.wanted) || g.wanted < 1.0 || g.wanted > 4.0 ||
            g.wanted == g.current)
            return;
        // Saved once per enlargement; a repeated "large" after a failed set reuses the record.
        if (!g.record_saved) {
            if (mw_cursor_scale_save_original(g.original) != 0) {
                report(true);
                return;
            }
            g.record_saved = 1;
        }
        if (mw_cursor_scale_set(g.wanted) != 0) {
            report(true);
            return;
        }
        // Only a scale that took counts as current, so the next "large" tries again.
        g.current = g.wanted;
    } else {
        // No record means the scale was never changed, so there is nothing to restore.
        if (!g.record_saved) return;
        if (mw_cursor_scale_set(g.original) != 0) {
            report(false);
            return;
        }
        g.current = g.original;
        // Removed only after the restore took. If removal fails, record_saved stays 1 and the next
        // "not large" repeats both steps.
        if (mw_cursor_scale_remove_record() != 0) {
            report(false);
            return;
        }
        g.record_saved = 0;
    }
}

// Disarms even when restoring fails; the record and original_known then remain, so apply(0), the
// next begin or the next launch can still put the scale back. A second call finds nothing saved
// and changes no scale.
void mw_cursor_scale_end(void) {
    if (g.original_known && g.record_saved) {
        if (mw_cursor_scale_set(g.original) != 0) {
            report(false);
        } else {
            g.current = g.original;
            if (mw_cursor_scale_remove_record() == 0)
                g.record_saved = 0;
            else
                report(false);
        }
    }
    g.armed = 0;
}

void mw_cursor_scale_peek(mw_cursor_scale_view *out) {
    if (!out) return;
    *out = mw_cursor_scale_view{g.enabled, g.wanted,         g.original,     g.current,
                                g.armed,   g.original_known, g.record_saved, g.failure};
}

void mw_cursor_scale_reset(void) {
    // The exit handler stays registered with the process, so this flag is carried over to keep
    // recover from adding it twice. Enabled falls to 0, so begin fails until recover runs again.
    int registered = g.exit_registered;
    g = State{};
    g.exit_registered = registered;
    g_process_scale = 1.0;
}
