/*
 * Arming binds the mark to one id, and a later set or ready call naming another id gets 0. A ready
 * answer leaves the mark unchanged.
 */
#include "receiver/base/once_mark.h"

void mw_once_mark_reset(mw_once_mark *mark) {
    if (mark) *mark = mw_once_mark{};
}

void mw_once_mark_arm(mw_once_mark *mark, uint64_t id) {
    if (!mark) return;
    *mark = mw_once_mark{};
    mark->id = id;
}

int mw_once_mark_set(mw_once_mark *mark, uint64_t id, int flag, uint64_t value) {
    if (!mark || mark->id == 0 || mark->id != id || flag == 0 || mark->set) return 0;
    mark->value = value;
    mark->set = 1;
    return 1;
}

int mw_once_mark_ready(const mw_once_mark *mark, uint64_t id, uint64_t len, int force) {
    if (!mark || id == 0 || mark->id != id || !mark->set || mark->cancelled) return 0;
    // With value 99, len 100 gives 1 and len 99 gives 0 unless forced.
    return (force || mark->value < len) ? 1 : 0;
}

void mw_once_mark_cancel(mw_once_mark *mark) {
    if (mark && mark->id != 0) mark->cancelled = 1;
}
