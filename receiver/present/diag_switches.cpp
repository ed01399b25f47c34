/*
 * Turns files in the support folder and two environment variables into the settings of the running
 * app. One reload function does all the work in a fixed order under a lock: it reads each switch,
 * compares most of them with the value remembered from the last reload, and logs or calls a hook
 * when one differs. The remembered values start at -1, so a first reading counts as a change.
 * Cursor pace and drag sync are also copied to atomics, which other threads read through the
 * getters without waiting for a reload.
 */
#include "receiver/present/diag_switches.h"

#include "receiver/intake/diag_flags.h"
#include "receiver/present/present_audit.h"
#include "receiver/present/trace_csv.h"
#include "shared/support_file.h"
#include "shared/support_paths.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Diag {
    std::mutex mu; // the hooks and the remembered values (the reload runs on one thread)
    mw_diag_hooks hooks;
    int audit = -1; // -1 not read yet
    double audit_summary_at = -1;
    int staging = -1;
    int cursor_override = -1;
    int cursor_allowed = -1;
    int drag = -1;
    std::atomic<int> pace{-1};
    std::atomic<bool> pace_allowed{true};
    std::atomic<bool> drag_on{false};
};

Diag &diag() {
    // Allocated once and never destroyed, so the getters still work in threads that run while the
    // process exits.
    static Diag *d = new Diag;
    return *d;
}

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Reads at most `cap` bytes of a file; false when it is missing or unreadable. *whole tells
// whether the file ended within the cap.
bool read_small(const std::string &path, char *buf, size_t cap, size_t *length, bool *whole) {
    const int fd = mw_support_open(path.c_str(), static_cast<size_t>(-1));
    if (fd < 0) return false;
    size_t n = 0;
    for (;;) {
        const ssize_t r = read(fd, buf + n, cap - n);
        if (r < 0) {
            close(fd);
            return false;
        }
        if (r == 0) break;
        n += size_t(r);
        // Stopping at the cap also avoids a read of size 0, whose result of 0 would look like the
        // end of the file.
        if (n == cap) break;
    }
    // One more byte tells a file of exactly cap bytes from a longer one. If that read fails, the
    // file counts as not whole.
    char extra;
    *whole = n < cap || read(fd, &extra, 1) == 0;
    close(fd);
    *length = n;
    return true;
}

std::string support(const char *home, const char *name) {
    char buf[1024];
    if (mw_cfg_support_path(home, name, buf, sizeof buf) != 0) return {};
    return buf;
}

double media_now(const Diag &d) {
    return double(mw_clock_now_ns(d.hooks.media)) / 1e9;
}

} // namespace

bool mw_diag_motion_scale_text(const char *text, size_t length) {
    // The reload reads up to 64 bytes, so a file that fills the buffer is refused here.
    if (!text || length > 63) return false;
    static const char kWord[] = "bicubic";
    // The word must come first and only blanks may follow: "bicubic" with a newline passes,
    // "bicubic2" and " bicubic" do not.
    if (length < 7 || std::memcmp(text, kWord, 7) != 0) return false;
    for (size_t i = 7; i < length; ++i)
        if (text[i] != ' ' && text[i] != '\t' && text[i] != '\n' && text[i] != '\r') return false;
    // One line only: a newline may end it but nothing may follow.
    const void *nl = std::memchr(text, '\n', length);
    if (nl) {
        for (const char *p = static_cast<const char *>(nl) + 1; p < text + length; ++p)
            if (*p != '\n' && *p != '\r' && *p != ' ' && *p != '\t') return false;
    }
    return true;
}

int mw_diag_cursor_pace_text(const char *text, size_t length) {
    if (!text || length > 63 || std::memchr(text, '\0', length)) return -1;
    size_t i = 0;
    // The cast matters because isspace is undefined for negative char values, which bytes above
    // 127 can be.
    while (i < length && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    if (i == length) return -1;
    const char c = text[i++];
    while (i < length && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    // Anything left after one character and its blanks is refused, so "08" gives -1 and not 0.
    if (i != length) return -1;
    return c == '0' ? 0 : c == '4' ? 4 : c == '8' ? 8 : -1;
}

void mw_diag_set_hooks(const mw_diag_hooks *hooks) {
    Diag &d = diag();
    std::lock_guard<std::mutex> lock(d.mu);
    // The remembered values are kept, so hooks set after a reload hear of cursor pace and drag
    // sync only when those next change.
    d.hooks = hooks ? *hooks : mw_diag_hooks{};
}

int mw_diag_cursor_pace_override(void) {
    return diag().pace.load();
}

bool mw_diag_cursor_pace_allowed(void) {
    return diag().pace_allowed.load();
}

bool mw_diag_drag_sync(void) {
    return diag().drag_on.load();
}

void mw_diag_reset_for_test(void) {
    Diag &d = diag();
    std::lock_guard<std::mutex> lock(d.mu);
    d.hooks = mw_diag_hooks{};
    // Back to -1, so the next reload treats its readings as first ones again.
    d.audit = d.staging = d.cursor_override = d.cursor_allowed = d.drag = -1;
    d.audit_summary_at = -1;
    d.pace.store(-1);
    d.pace_allowed.store(true);
    d.drag_on.store(false);
}

void mw_diagnostic_switches_reload(void) {
    Diag &d = diag();
    // Held to the end, including while the hooks run. A hook must therefore not set hooks or start
    // a reload, which would lock the same mutex twice; the three getters are fine because they
    // read atomics only.
    std::lock_guard<std::mutex> lock(d.mu);
    // 1. The trace, once.
    mw_trace_start();
    // 2. The state line.
    if (mw_trace_writing() && d.hooks.state_line) d.hooks.state_line(d.hooks.ctx);
    // 3. The trace marker; nothing from here on without HOME.
    const char *home = std::getenv("HOME");
    // The environment variables below are not looked at either, and the settings from the last
    // reload stay in force.
    if (!home || !*home) return;
    mw_trace_set_wanted(exists(std::string(home) + "/Library/Logs/MarlowaveDisplay.trace.on"));
    if (mw_trace_writing()) mw_trace_clock_anchor();
    // 4. The present audit.
    const bool audit = exists(support(home, "present-audit"));
    // Installed only once the switch file is found. Removing the file later just turns the audit
    // off; it is not uninstalled here.
    if (audit && !mw_present_audit_installed()) mw_present_audit_install();
    if (d.audit != int(audit)) {
        mw_present_audit_set_on(audit);
        // A first reading of off is not logged.
        if (d.audit >= 0 || audit)
            std::fprintf(stderr, "[tile] present audit %s\n", audit ? "on" : "off");
        d.audit = audit;
        if (audit) d.audit_summary_at = media_now(d);
    }
    // The time is set when the audit goes on, so an audit switched on at 100 s is first summed up
    // by the first reload at 160 s or later, and then at least 60 s apart.
    if (audit && media_now(d) - d.audit_summary_at >= 60.0) {
        std::fprintf(stderr,
                     "[tile] present audit: %u presents, %u presented again (since the app "
                     "started)\n",
                     mw_present_audit_presents(), mw_present_audit_repeats());
        d.audit_summary_at = media_now(d);
    }
    // 5. GPU staging.
    {
        char buf[32];
        size_t n = 0;
        bool whole = false;
        int choice = -1;
        const char *why = "switch file";
        // Whether the whole file fitted is not asked, because only the start of the first line
        // counts.
        if (read_small(support(home, "gpu-staging"), buf, 31, &n, &whole)) {
            const std::string first(buf, strnlen(buf, n));
            const std::string line = first.substr(0, first.find('\n'));
            // A search limited to position 0 is a prefix test, so "shared" followed by other text
            // is accepted too. Any other line leaves -1 and falls to the default.
            if (line.rfind("shared", 0) == 0) choice = 1;
            if (line.rfind("private", 0) == 0) choice = 0;
        }
        if (choice < 0) {
            why = "default for this GPU";
            // Shared is the default only when the measured marker exists and the hook is set and
            // agrees; otherwise the choice is 0.
            choice = exists(support(home, "gpu-staging-measured")) &&
                             d.hooks.staging_default_shared &&
                             d.hooks.staging_default_shared(d.hooks.ctx)
                         ? 1
                         : 0;
        }
        if (choice != d.staging) {
            d.staging = choice;
            mw_intake_set_gpu_staging(choice);
            std::fprintf(stderr, "[tile] gpu staging: %s (%s)\n",
                         choice ? "shared reads (no blit to private VRAM)"
                                : "blit to private VRAM on discrete GPUs",
                         why);
        }
    }
    // 6. Motion scale.
    {
        char buf[64];
        size_t n = 0;
        bool whole = false;
        const bool on = read_small(support(home, "motion-scale"), buf, 64, &n, &whole) && whole &&
                        mw_diag_motion_scale_text(buf, n);
        // Passed on at every reload without comparing. A missing, overlong or wrong file turns it
        // off.
        mw_intake_set_motion_scale(on);
    }
    // 7. Cursor pace.
    {
        const char *env = std::getenv("MW_CURSOR_PACE");
        int override_ms = -1;
        bool allowed = true;
        // A value starting with 0 forbids pacing and leaves the file unread, so the override is
        // -1. With another value, or none, the file decides.
        if (env && env[0] == '0') {
            allowed = false;
        } else {
            char buf[64];
            size_t n = 0;
            bool whole = false;
            if (read_small(support(home, "cursor-pace"), buf, 64, &n, &whole) && whole)
                override_ms = mw_diag_cursor_pace_text(buf, n);
        }
        // An override of -1 is also a normal reading, so on the first reload it is the -1 in
        // cursor_allowed that guarantees a difference and the hook call.
        if (override_ms != d.cursor_override || int(allowed) != d.cursor_allowed) {
            d.cursor_override = override_ms;
            d.cursor_allowed = allowed;
            // Stored before the hook is called, so a hook that asks the getters sees the new
            // values.
            d.pace.store(override_ms);
            d.pace_allowed.store(allowed);
            if (d.hooks.cursor_pace) d.hooks.cursor_pace(d.hooks.ctx, override_ms, allowed);
        }
    }
    // 8. Drag sync.
    {
        const char *env = std::getenv("MW_RECEIVER_DRAG_SYNC");
        // When the variable is set it decides alone: "1" is on, and anything else is off even if
        // the file exists.
        const bool on = env ? std::strcmp(env, "1") == 0 : exists(support(home, "drag-sync"));
        if (int(on) != d.drag) {
            const bool first = d.drag < 0;
            d.drag = on;
            d.drag_on.store(on);
            // A first reading of off is not logged, but the hook below is still told.
            if (!first || on) std::fprintf(stderr, "[tile] drag sync %s\n", on ? "on" : "off");
            if (d.hooks.drag_sync) d.hooks.drag_sync(d.hooks.ctx, on);
        }
    }
}
