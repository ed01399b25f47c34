// The picture window's queue of local input: its own key presses and shortcuts, taken by the
// forwarding on the main thread.
#pragma once

#include <stdint.h>

#define MW_LOCAL_KEY_QUEUE_SIZE 128

// One entry: a kind (receiver/input/input_kinds.h) and six values; for the key kinds the fifth
// value (v[4]) is the Mac virtual key code, the others are 0.
struct mw_local_key_event {
    uint32_t kind;
    int32_t v[6];
};

struct mw_local_key_queue {
    mw_local_key_event entry[MW_LOCAL_KEY_QUEUE_SIZE];
    uint32_t head;  // oldest entry
    uint32_t count; // 0..128
};

// 1 when stored; -1 when the queue was full: it then holds one deactivateInputControl entry
// and the pushed entry is dropped, so a flood gives control back instead of losing keys
// silently; 0 for null arguments.
int mw_local_key_queue_push(mw_local_key_queue *q, const mw_local_key_event *e);
// 1 with the oldest entry of kind 12 to 18 (entries of other kinds before it are dropped);
// 0 when there is none.
int mw_local_key_queue_pop(mw_local_key_queue *q, mw_local_key_event *out);
