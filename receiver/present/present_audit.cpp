/*
 * Detects a drawable that is presented more than once and reports who did it. Install hooks the
 * display layer's present observer and log; the observer sends command buffer requests to one
 * recorder and actual presents to another, and both meet in a table of marks keyed by drawable id.
 * The second present of an id finds the first one's thread, time and call stack there, along with
 * any recorded requests, and prints them together. The mutex guards the marks and the presenter
 * hooks, while the counters and switches are atomics. Nothing is recorded until the audit is
 * switched on.
 */
#include "receiver/present/present_audit.h"

#include "platform/display/display.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <execinfo.h>
#include <mutex>
#include <string_view>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The table is indexed by id modulo this size, so ids 5 and 261 share an entry and the newer one
// evicts the older. A repeat is therefore noticed only while its mark survives.
constexpr int kMarks = 256;
constexpr int kLoggedRepeats = 8;

struct Mark {
    mw_present_mark mark;
    mw_audit_info first;
    // Kept apart from the mark's id, so the request text can be checked as belonging to the same
    // drawable before it is used.
    uint64_t asked_id = 0;
    char asked[1200] = {};
};

struct Audit {
    std::atomic<bool> on{false};
    std::atomic<int> installed{0}; // 0 not tried, 1 installed
    std::atomic<uint32_t> presents{0};
    std::atomic<uint32_t> repeats{0};
    std::mutex mu; // the marks and the presenter hooks
    Mark marks[kMarks];
    const mw_display_layer *picture = nullptr;
    mw_present_audit_guard_fn guard = nullptr;
    void *guard_ctx = nullptr;
};

Audit &audit() {
    static Audit *a = new Audit; // hooks may run until the process ends
    return *a;
}

uint64_t thread_id() {
    return uint64_t(syscall(SYS_gettid));
}

// The caller holds the mutex and must go on holding it while using the returned reference, since
// another id can reset the entry.
Mark &mark_locked(Audit &a, uint64_t id) {
    Mark &m = a.marks[id % kMarks];
    if (m.mark.id != id) {
        m = Mark{};
        m.mark.id = id;
    }
    return m;
}

void observer(void *, mw_drawable *d, const char *method) {
    if (!audit().on.load()) return;
    // Matches by prefix, so variants with a longer name count as requests too. A request is only
    // noted; it does not count as a present.
    if (std::strncmp(method, "presentDrawable", 15) == 0)
        mw_present_audit_command_buffer(d, method);
    else
        mw_present_audit_drawable(d, method);
}

// Return addresses of whoever called the layer's present (innermost first): the frames up to
// and including the layer's present function are the audit's own and are dropped. Without
// symbols to find it by, `drop` frames are dropped.
int callers(void **out, int max, int drop) {
    void *frames[40];
    const int n = backtrace(frames, 40);
    int start = -1;
    for (int i = 0; i < n; ++i) {
        Dl_info info{};
        // The loop does not stop at the first match, so the outermost one wins: with matches at
        // frames 2 and 3, start ends as 4.
        if (dladdr(frames[i], &info) && info.dli_sname &&
            (std::strstr(info.dli_sname, "mw_drawable_present") ||
             std::strstr(info.dli_sname, "mw_command_buffer_present")))
            start = i + 1;
    }
    // Clamped to the frames found: with n 3 and drop 4, start is 3 and no address is returned.
    if (start < 0) start = std::min(n, drop);
    int k = 0;
    for (int i = start; i < n && k < max; ++i)
        out[k++] = frames[i];
    return k;
}

} // namespace

void mw_present_audit_describe_caller(void *const *addresses, int count, char *buf, size_t size) {
    if (!buf || size == 0) return;
    buf[0] = '\0';
    size_t used = 0;
    for (int i = 0; i < count && addresses; ++i) {
        // Room for the separator, one character and the terminator; with less, the list ends here.
        if (size - used < 5) break;
        const char *sep = i == 0 ? "" : " < ";
        Dl_info info{};
        int n;
        if (dladdr(addresses[i], &info) && info.dli_fname) {
            const char *file = std::strrchr(info.dli_fname, '/');
            file = file ? file + 1 : info.dli_fname;
            n = std::snprintf(
                buf + used, size - used, "%s%s(%s+0x%lx)", sep,
                info.dli_sname ? info.dli_sname : "?", file,
                (unsigned long)((const char *)addresses[i] - (const char *)info.dli_fbase));
        } else {
            n = std::snprintf(buf + used, size - used, "%s%p", sep, addresses[i]);
        }
        if (n < 0) break;
        // snprintf returns the length it wanted, not what fitted. With size 600, used 590 and n
        // 40, used becomes 599, and the next round stops because one byte is left.
        used = std::min(size - 1, used + size_t(n));
    }
}

int mw_present_audit_install(void) {
    Audit &a = audit();
    int expected = 0;
    // Only the first caller swaps 0 for 1 and sets the hooks; later calls return 0 as well.
    if (!a.installed.compare_exchange_strong(expected, 1)) return 0;
    mw_display_set_present_observer(observer, nullptr);
    mw_display_set_log_hook(mw_present_audit_log_hook, nullptr);
    return 0;
}

bool mw_present_audit_installed(void) {
    return audit().installed.load() == 1;
}

void mw_present_audit_set_on(bool on) {
    audit().on.store(on);
}

bool mw_present_audit_on(void) {
    return audit().on.load();
}

uint32_t mw_present_audit_presents(void) {
    return audit().presents.load();
}

uint32_t mw_present_audit_repeats(void) {
    return audit().repeats.load();
}

void mw_present_audit_set_presenter(const mw_display_layer *picture_layer,
                                    mw_present_audit_guard_fn guard, void *ctx) {
    Audit &a = audit();
    // The guard is called under this same mutex, so once this returns the previous guard and its
    // context are no longer in use.
    std::lock_guard<std::mutex> lock(a.mu);
    a.picture = picture_layer;
    a.guard = guard;
    a.guard_ctx = ctx;
}

void mw_present_audit_drawable(mw_drawable *d, const char *method) {
    Audit &a = audit();
    if (!a.on.load() || !d) return;
    void *frames[8];
    // Drops this function, the observer and the layer's present function.
    const int nframes = callers(frames, 6, 4);
    const uint64_t id = mw_drawable_id(d);
    mw_display_layer *layer = mw_drawable_layer(d);
    const double now = layer ? mw_display_now(mw_display_layer_display(layer)) : 0;
    const uint64_t tid = thread_id();
    mw_audit_info first;
    char asked[1200] = "";
    bool repeat = false;
    {
        std::lock_guard<std::mutex> lock(a.mu);
        Mark &m = mark_locked(a, id);
        if (m.mark.used && m.mark.id == id) {
            repeat = true;
            first = m.first;
            // Copied out under the lock, so the report can be formatted later without holding it
            // and without the entry changing underneath.
            if (m.asked_id == id) std::memcpy(asked, m.asked, sizeof asked);
        } else {
            m.mark.used = 1;
            m.first.thread = tid;
            m.first.at = now;
            // The pointer is stored, not the text, so the method name must stay valid for as long
            // as the mark may be reported.
            m.first.how = method;
            m.first.nframes = nframes;
            for (int i = 0; i < nframes; ++i)
                m.first.frames[i] = frames[i];
        }
    }
    a.presents.fetch_add(1);
    if (!repeat) return;
    // fetch_add returns the old value, so the first repeat is number 1. The eighth is still
    // logged; the ninth is counted but prints nothing.
    const uint32_t r = a.repeats.fetch_add(1) + 1;
    if (r > kLoggedRepeats) return;
    const char *kind = "other layer";
    const char *guard_path = "n/a";
    {
        std::lock_guard<std::mutex> lock(a.mu);
        if (layer && layer == a.picture) {
            kind = "tile layer";
            // Runs with the audit's mutex held, so the guard must not call back into audit
            // functions that lock it.
            const char *p = a.guard ? a.guard(a.guard_ctx, id) : nullptr;
            guard_path = p ? p : "none";
        } else if (layer &&
                   std::strncmp(mw_display_layer_class_name(layer), "RelightGPULayer", 15) == 0) {
            kind = "relight layer";
        }
    }
    uint32_t w = 0, h = 0;
    mw_display_layer_drawable_size(layer, &w, &h);
    char now_from[1000], first_from[1000];
    mw_present_audit_describe_caller(frames, nframes, now_from, sizeof now_from);
    mw_present_audit_describe_caller(first.frames, first.nframes, first_from, sizeof first_from);
    std::fprintf(stderr,
                 "[tile] present audit: drawable %llu of the %s (%.0fx%.0f) presented again by %s "
                 "on thread %llu, %.1f ms after %s on thread %llu (guard path %s); now from %s; "
                 "first from %s; asked by %s\n",
                 (unsigned long long)id, kind, double(w), double(h), method,
                 (unsigned long long)tid, (now - first.at) * 1000, first.how ? first.how : "?",
                 (unsigned long long)first.thread, guard_path, now_from, first_from,
                 asked[0] ? asked : "nothing recorded");
}

void mw_present_audit_command_buffer(mw_drawable *d, const char *method) {
    Audit &a = audit();
    if (!a.on.load() || !d) return;
    void *frames[8];
    // The stack is walked and described before the mutex is taken, which keeps symbol lookup out
    // of the locked section.
    const int nframes = callers(frames, 6, 4);
    char text[600];
    mw_present_audit_describe_caller(frames, nframes, text, sizeof text);
    const uint64_t id = mw_drawable_id(d);
    std::lock_guard<std::mutex> lock(a.mu);
    Mark &m = mark_locked(a, id);
    // A new drawable starts with empty text; further requests for the same one are appended after
    // it.
    if (m.asked_id != id) {
        m.asked_id = id;
        m.asked[0] = '\0';
    }
    const size_t used = std::strlen(m.asked);
    // Bounded by the space left: text that does not fit is cut, and a full buffer at 1199
    // characters receives just the terminator.
    std::snprintf(m.asked + used, sizeof m.asked - used, "%s%s on thread %llu: %s",
                  used ? " || " : "", method, (unsigned long long)thread_id(), text);
}

void mw_present_audit_log_hook(void *, const char *text, size_t length) {
    if (!text) return;
    // The hook passes every message on to stderr, audit on or off, and writes by length because
    // the text need not end in a zero byte.
    std::fwrite(text, 1, length, stderr);
    // The empty case is tested first, as text[length - 1] would otherwise read before the start.
    if (length == 0 || text[length - 1] != '\n') std::fputc('\n', stderr);
    Audit &a = audit();
    if (!a.on.load()) return;
    const std::string_view s(text, length);
    if (s.find("presented once") == std::string_view::npos) return;
    void *frames[24];
    // Without a matching symbol the two dropped frames are the stack helper and this hook.
    const int n = callers(frames, 24, 2);
    char from[3000];
    mw_present_audit_describe_caller(frames, n, from, sizeof from);
    uint32_t w = 0, h = 0;
    unsigned long format = 0;
    {
        std::lock_guard<std::mutex> lock(a.mu);
        if (a.picture) {
            mw_display_layer_drawable_size(a.picture, &w, &h);
            format = mw_display_layer_pixel_format(a.picture);
        }
    }
    // On Linux the main thread's id equals the process id.
    const bool main_thread = uint64_t(getpid()) == thread_id();
    std::fprintf(stderr,
                 "[tile] present audit: Metal's \"presented once\" on thread %llu%s (picture layer "
                 "%.0fx%.0f format %lu, %u presents, %u repeats seen so far); reached from %s\n",
                 (unsigned long long)thread_id(), main_thread ? " (main)" : "", double(w),
                 double(h), format, a.presents.load(), a.repeats.load(), from);
}
