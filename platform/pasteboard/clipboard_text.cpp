/*
 * Routes clipboard reads and change counts to a backend kept in one process-wide state: an
 * installed table if there is one, otherwise the X selection. Each call copies the backend under
 * the lock and runs it after the lock is released. That order matters, because the modelled
 * backend's functions take the same mutex. They find the model in the shared state and ignore ctx.
 */
#include "platform/pasteboard/clipboard_text.h"

#include "platform/pasteboard/clipboard_x.h"

#include <cstring>
#include <mutex>
#include <string>

namespace {

struct Model {
    std::string text;
    long count = 0;
    bool fail = false;
    int reads = 0;
};

struct State {
    std::mutex lock;
    bool custom = false;
    mw_clipboard_backend backend{};
    bool x_tried = false;
    mw_clipboard_x *x = nullptr; // opened once, kept for the process
    Model model;
};

State &state() {
    static State s;
    return s;
}

// The X selection of $DISPLAY; a display that cannot be opened is not tried again.
mw_clipboard_backend system_backend(State &s) {
    if (!s.x_tried) {
        s.x_tried = true;
        s.x = mw_clipboard_x_open(nullptr, 0);
    }
    // An empty table stands for no clipboard: the count becomes -1 and reads return 0.
    return s.x ? mw_clipboard_x_backend(s.x) : mw_clipboard_backend{};
}

mw_clipboard_backend current() {
    State &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    return s.custom ? s.backend : system_backend(s);
}

long model_count(void *) {
    State &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    return s.model.count;
}

int model_read(void *, char *buf, size_t size, size_t *len) {
    State &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    // Counted before the failure check, so failed reads count as well.
    s.model.reads++;
    if (s.model.fail) return 0;
    // One byte is kept for the terminator: "hello" into size 4 gives "hel" and n 3. Needs size of
    // at least 1, which mw_clipboard_read ensures.
    size_t n = s.model.text.size() < size - 1 ? s.model.text.size() : size - 1;
    memcpy(buf, s.model.text.data(), n);
    buf[n] = '\0';
    if (len) *len = n;
    return 1;
}

} // namespace

void mw_clipboard_backend_use(const mw_clipboard_backend *b) {
    State &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    // An X connection already opened stays in the state, so going back with null reuses it.
    s.custom = b != nullptr;
    s.backend = b ? *b : mw_clipboard_backend{};
}

long mw_clipboard_change_count(void) {
    mw_clipboard_backend b = current();
    return b.change_count ? b.change_count(b.ctx) : -1;
}

int mw_clipboard_read(char *buf, size_t size, size_t *len) {
    if (len) *len = 0;
    if (!buf || size == 0) return 0;
    buf[0] = '\0';
    mw_clipboard_backend b = current();
    // A failing backend may have written to buf or len already, so both are reset.
    if (!b.read || b.read(b.ctx, buf, size, len) != 1) {
        buf[0] = '\0';
        if (len) *len = 0;
        return 0;
    }
    return 1;
}

void mw_clipboard_model_use(void) {
    State &s = state();
    {
        // Released before mw_clipboard_backend_use, which takes the same lock.
        std::lock_guard<std::mutex> g(s.lock);
        s.model = Model{};
    }
    mw_clipboard_backend b{};
    b.change_count = model_count;
    b.read = model_read;
    mw_clipboard_backend_use(&b);
}

void mw_clipboard_model_set(const char *text, size_t len) {
    State &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    s.model.text.assign(text ? text : "", text ? len : 0);
    // Moves even when the text is unchanged.
    s.model.count++;
}

void mw_clipboard_model_fail_reads(bool fail) {
    State &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    s.model.fail = fail;
}

int mw_clipboard_model_reads(void) {
    State &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    return s.model.reads;
}
