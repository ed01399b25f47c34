// The nudge listener: a UDP socket on port 54322 (every interface, IPv4 and IPv6), a thread that
// checks each token (signature, clock, replay) and queues the good ones for the main loop, and
// the signed answers. The Bonjour record "_marlowave-nudge._udp" tells Macs where it listens.
//
// One listener exists per process and lives until mw_nudge_stop (shutdown). The listener thread
// receives, checks and enqueues; the main thread takes nudges and answers them. The queue is
// guarded by the listener's lock; the replay ring belongs to the listener thread.
#pragma once

#include "receiver/link/nudge_token.h"

#include <cstddef>
#include <cstdint>

#define MW_NUDGE_PORT 54322
#define MW_NUDGE_SERVICE_TYPE "_marlowave-nudge._udp"
#define MW_NUDGE_QUEUE_SLOTS 8
#define MW_NUDGE_ADDR_MAX 128
#define MW_NUDGE_ASKED_NAPS_FILE "/var/run/marlowave-waked.asked-naps"

// One received nudge.
struct mw_nudge_msg {
    uint8_t id[MW_NUDGE_ID_BYTES];
    uint64_t stamp; // what the stamp callback returned when it arrived
    uint8_t addr[MW_NUDGE_ADDR_MAX];
    uint32_t addr_len;
    uint32_t flags;
};

using mw_nudge_arrival_fn = void (*)(void *ctx);
using mw_nudge_stamp_fn = uint64_t (*)(void *ctx);

// The DNS-SD registration behind the Bonjour record. The real one comes from the Bonjour layer;
// until one is installed a registration fails.
struct mw_nudge_dns_ops {
    int (*register_service)(void *ctx, const char *name, const char *type, uint16_t port,
                            const uint8_t *txt, size_t txt_len, void **handle);
    void (*release)(void *ctx, void *handle);
    void *ctx;
};
// Installs the registration used when none is given (null: none).
void mw_nudge_use_dns(const mw_nudge_dns_ops *ops);
// Registers the nudge service on port 54322 (the listener's port when one runs elsewhere).
// 0 with *handle set, or -1.
int mw_nudge_register(const mw_nudge_dns_ops *ops, void **handle, const char *name,
                      const uint8_t *txt, size_t txt_len);

// Starts the listener on UDP 54322 and registers its Bonjour record when a name is given. Both
// callbacks are required. 0, or -1 (also when a listener runs already).
int mw_nudge_listen(const uint8_t key[MW_NUDGE_KEY_BYTES], const char *service_name,
                    const uint8_t *txt, size_t txt_len, mw_nudge_arrival_fn arrival,
                    mw_nudge_stamp_fn stamp, void *ctx);
// The same on another port (0: any free port); tests use it.
int mw_nudge_listen_on(uint16_t port, const uint8_t key[MW_NUDGE_KEY_BYTES],
                       const char *service_name, const uint8_t *txt, size_t txt_len,
                       mw_nudge_arrival_fn arrival, mw_nudge_stamp_fn stamp, void *ctx);
// The port the listener is bound to; 0 without a listener.
uint16_t mw_nudge_listener_port(void);
// Withdraws the Bonjour record (shutdown); the listener itself keeps running.
void mw_nudge_withdraw(void);
// Stops and joins the listener thread, closes its socket and wipes its key (shutdown, before
// the receiver record goes); a later mw_nudge_listen may start one again.
void mw_nudge_stop(void);

// Takes the oldest queued nudge. True when one was taken.
bool mw_nudge_take(mw_nudge_msg *out);
// Answers a nudge with a code and value from the listener's socket. A nudge that asked for the
// wake helper's word gets "MWA2" with what the asked-naps file says. 0 when the whole answer
// went out, else -1.
int mw_nudge_answer(const mw_nudge_msg *msg, int code, uint16_t value);

// Where the wake helper's asked-naps file is read from (null: the default in /var/run).
void mw_nudge_set_asked_naps_path(const char *path);
