/*
 * A ring buffer: push writes behind the newest entry and pop advances the head, so nothing is
 * moved. With head 127 and count 1, the next entry lands in slot 0.
 */
#include "receiver/input/local_keys.h"

#include "receiver/input/input_kinds.h"

int mw_local_key_queue_push(mw_local_key_queue *q, const mw_local_key_event *e) {
    if (!q || !e) return 0;
    if (q->count < MW_LOCAL_KEY_QUEUE_SIZE) {
        q->entry[(q->head + q->count) % MW_LOCAL_KEY_QUEUE_SIZE] = *e;
        ++q->count;
        return 1;
    }
    // The 128 waiting entries are discarded too, so the deactivation is the next thing popped.
    q->head = 0;
    q->count = 1;
    q->entry[0] = mw_local_key_event{MW_INPUT_DEACTIVATE, {0, 0, 0, 0, 0, 0}};
    return -1;
}

int mw_local_key_queue_pop(mw_local_key_queue *q, mw_local_key_event *out) {
    if (!q) return 0;
    while (q->count > 0) {
        mw_local_key_event e = q->entry[q->head % MW_LOCAL_KEY_QUEUE_SIZE];
        q->head = (q->head + 1) % MW_LOCAL_KEY_QUEUE_SIZE;
        --q->count;
        if (e.kind >= MW_INPUT_KEY_DOWN && e.kind <= MW_INPUT_DEACTIVATE) {
            if (out) *out = e;
            return 1;
        }
    }
    return 0;
}
