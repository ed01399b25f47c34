#include "platform/input/post_marks.h"

void mw_post_marks_note(mw_post_marks *m, int kind, int code, uint64_t now_ms) {
    if (!m) return;
    std::lock_guard<std::mutex> hold(m->lock);
    m->ring[m->next % MW_POST_MARKS] = {kind, code, now_ms, false};
    m->next++;
}

void mw_post_marks_clear(mw_post_marks *m) {
    if (!m) return;
    std::lock_guard<std::mutex> hold(m->lock);
    for (auto &e : m->ring)
        e = {};
}

namespace {

// The oldest post of that kind and code within the mark's time (unused ones only unless
// `used_too`), or null. Under the lock.
mw_post_marks::entry *find(mw_post_marks *m, int kind, int code, uint64_t now_ms, bool used_too) {
    // Oldest first, so a burst of equal posts is matched in order.
    for (uint32_t i = 0; i < MW_POST_MARKS; i++) {
        auto &e = m->ring[(m->next + i) % MW_POST_MARKS];
        if ((e.used && !used_too) || e.kind != kind || e.code != code || e.at_ms == 0) continue;
        if (e.at_ms > now_ms || now_ms - e.at_ms > MW_POST_MARK_MS) continue;
        return &e;
    }
    return nullptr;
}

} // namespace

bool mw_post_marks_seen(mw_post_marks *m, int kind, int code, uint64_t now_ms) {
    if (!m) return false;
    std::lock_guard<std::mutex> hold(m->lock);
    return find(m, kind, code, now_ms, true) != nullptr;
}

bool mw_post_marks_take(mw_post_marks *m, int kind, int code, uint64_t now_ms) {
    if (!m) return false;
    std::lock_guard<std::mutex> hold(m->lock);
    mw_post_marks::entry *e = find(m, kind, code, now_ms, false);
    if (e) e->used = true;
    return e != nullptr;
}
