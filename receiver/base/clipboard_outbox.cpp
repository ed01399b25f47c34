/*
 * Hands at most one heap copy of a packet from a posting thread to a sending one, with the box's
 * mutex guarding the slot, its length and the closed flag. Waiting and taking are separate steps,
 * so a packet seen by the first may be gone by the second, and taking then reports none.
 * Destroying touches the fields without the mutex, so each other thread must be done with the box
 * first.
 */
#include "receiver/base/clipboard_outbox.h"

#include <cstdlib>
#include <cstring>

void mw_outbox_init(mw_outbox *box) {
    pthread_mutex_init(&box->lock, nullptr);
    pthread_cond_init(&box->cond, nullptr);
    box->pending = nullptr;
    box->len = 0;
    box->closed = 0;
}

int mw_outbox_post(mw_outbox *box, const void *bytes, size_t len) {
    pthread_mutex_lock(&box->lock);
    if (box->closed) {
        pthread_mutex_unlock(&box->lock);
        return 1;
    }
    // At least one byte, so an empty packet is still a packet.
    auto *copy = static_cast<unsigned char *>(malloc(len ? len : 1));
    if (!copy) {
        pthread_mutex_unlock(&box->lock);
        return -1;
    }
    if (len) memcpy(copy, bytes, len);
    // Freed only once the new copy exists, which is how a failed malloc leaves the older packet
    // waiting.
    free(box->pending);
    box->pending = copy;
    box->len = len;
    pthread_cond_signal(&box->cond);
    pthread_mutex_unlock(&box->lock);
    return 0;
}

int mw_outbox_wait(mw_outbox *box) {
    pthread_mutex_lock(&box->lock);
    // The condition is tested again after each wake, since pthread_cond_wait may return without a
    // signal.
    while (!box->pending && !box->closed)
        pthread_cond_wait(&box->cond, &box->lock);
    int ready = box->pending != nullptr && !box->closed;
    pthread_mutex_unlock(&box->lock);
    return ready;
}

int mw_outbox_has_pending(mw_outbox *box) {
    pthread_mutex_lock(&box->lock);
    int has = box->pending != nullptr;
    pthread_mutex_unlock(&box->lock);
    return has;
}

int mw_outbox_take(mw_outbox *box, unsigned char **bytes, size_t *len) {
    pthread_mutex_lock(&box->lock);
    unsigned char *p = box->pending;
    size_t n = box->len;
    box->pending = nullptr;
    box->len = 0;
    pthread_mutex_unlock(&box->lock);
    if (!p) return 0;
    // A caller that passes no place for the packet still empties the slot, so the packet is freed
    // here.
    if (bytes)
        *bytes = p;
    else
        free(p);
    if (len) *len = n;
    return 1;
}

int mw_outbox_send(mw_outbox *box, pthread_mutex_t *send_lock, int (*get_fd)(void *user),
                   int (*write_fn)(void *user, int fd, const void *bytes, size_t len), void *user) {
    // Held from before the take until after the write: otherwise two senders could take packets A
    // and B in order and write B first. A packet posted during the write lands in the emptied slot
    // and waits for the next send.
    if (send_lock) pthread_mutex_lock(send_lock);
    unsigned char *bytes = nullptr;
    size_t len = 0;
    int result = 0;
    if (mw_outbox_take(box, &bytes, &len)) {
        int fd = get_fd ? get_fd(user) : -1;
        if (fd >= 0 && write_fn) result = write_fn(user, fd, bytes, len) == 0 ? 1 : -1;
        free(bytes);
    }
    if (send_lock) pthread_mutex_unlock(send_lock);
    return result;
}

void mw_outbox_clear(mw_outbox *box) {
    pthread_mutex_lock(&box->lock);
    free(box->pending);
    box->pending = nullptr;
    box->len = 0;
    pthread_mutex_unlock(&box->lock);
}

void mw_outbox_close(mw_outbox *box) {
    pthread_mutex_lock(&box->lock);
    box->closed = 1;
    free(box->pending);
    box->pending = nullptr;
    box->len = 0;
    pthread_cond_broadcast(&box->cond);
    pthread_mutex_unlock(&box->lock);
}

void mw_outbox_destroy(mw_outbox *box) {
    free(box->pending);
    box->pending = nullptr;
    box->len = 0;
    pthread_cond_destroy(&box->cond);
    pthread_mutex_destroy(&box->lock);
}
