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

bool mw_post_marks_take(mw_post_marks *m, int kind, int code, uint64_t now_ms) {
    if (!m) return false;
    std::lock_guard<std::mutex> hold(m->lock);
    // Oldest first, so a burst of equal posts is matched in order.
    for (uint32_t i = 0; i < MW_POST_MARKS; i++) {
        auto &e = m->ring[(m->next + i) % MW_POST_MARKS];
        if (e.used || e.kind != kind || e.code != code || e.at_ms == 0) continue;
        if (e.at_ms > now_ms || now_ms - e.at_ms > MW_POST_MARK_MS) continue;
        e.used = true;
        return true;
    }
    return false;
}
