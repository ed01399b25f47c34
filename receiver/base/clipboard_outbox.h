// The clipboard outbox: a one-slot box between the main loop, which posts the newest clipboard
// packet, and the clipboard worker, which writes it to the connection. A packet not yet sent
// is replaced by a newer one; posting never waits on the network.
//
// Lock order: the connection's send lock before the outbox mutex; the outbox mutex is never
// held while writing.
#pragma once

#include <cstddef>
#include <pthread.h>

struct mw_outbox {
    pthread_mutex_t lock;
    pthread_cond_t cond;
    unsigned char *pending; // malloc'd copy of the packet, or null
    size_t len;
    int closed;
};

void mw_outbox_init(mw_outbox *box);
// 0 posted, 1 closed (nothing done), -1 out of memory (the pending packet is kept).
int mw_outbox_post(mw_outbox *box, const void *bytes, size_t len);
// 1 when a packet is pending, 0 when the outbox is closed; blocks until one of them.
int mw_outbox_wait(mw_outbox *box);
int mw_outbox_has_pending(mw_outbox *box);
// 1 with the pending packet handed over (free it with free()), 0 when none.
int mw_outbox_take(mw_outbox *box, unsigned char **bytes, size_t *len);
// Writes the pending packet under send_lock: 1 sent, 0 nothing to send or no connection (the
// packet is dropped), -1 the write failed. get_fd gives the connection's descriptor (-1 when
// none); write_fn returns 0 on success. The packet is freed in every case.
int mw_outbox_send(mw_outbox *box, pthread_mutex_t *send_lock, int (*get_fd)(void *user),
                   int (*write_fn)(void *user, int fd, const void *bytes, size_t len), void *user);
// Drops the pending packet (a session was reset).
void mw_outbox_clear(mw_outbox *box);
// Closes the outbox for good, drops the pending packet and wakes every waiter.
void mw_outbox_close(mw_outbox *box);
void mw_outbox_destroy(mw_outbox *box);
