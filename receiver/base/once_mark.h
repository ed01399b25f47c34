// A mark that lets a callback fire once for one frame identity.
#pragma once

#include <cstdint>

struct mw_once_mark {
    uint64_t id;   // 0: not armed
    int set;       // a value was stored for id
    int cancelled; // the armed id was cancelled
    uint64_t value;
};

void mw_once_mark_reset(mw_once_mark *mark);
void mw_once_mark_arm(mw_once_mark *mark, uint64_t id);
// Stores value once for the armed id when flag is not 0; 1 when it did.
int mw_once_mark_set(mw_once_mark *mark, uint64_t id, int flag, uint64_t value);
// 1 when id is the armed id, the mark is set and not cancelled, and force is given or the
// stored value is below len.
int mw_once_mark_ready(const mw_once_mark *mark, uint64_t id, uint64_t len, int force);
void mw_once_mark_cancel(mw_once_mark *mark);
