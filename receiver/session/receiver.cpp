/*
 * Sets up and tears down the shared receiver record, and holds its clock, small state queries and
 * the cursor watchdog's time marks. Setup hands the record's own address to the session and the
 * receive buffer as their callback context, so it must stay in place until destroyed.
 */
#include "receiver/session/receiver.h"

#include "receiver/base/clocks.h"
#include "receiver/session/dispatch.h"

#include <cstring>

namespace {

uint64_t session_clock(void *ctx) {
    return mw_receiver_now_ms(static_cast<mw_receiver *>(ctx));
}

} // namespace

// Defined with the pairing handlers; the session's event handler.
void mw_main_pair_event(const mw_pair_event *event, void *ctx);
void mw_main_session_packet_cb(uint8_t type, const uint8_t *payload, size_t len, void *ctx);

void mw_receiver_init(mw_receiver *r, mw_pair_store *store, const mw_neighbours *ops) {
    // Without ops the record keeps the neighbours it already has.
    if (ops) r->ops = *ops;
    r->store = store;
    pthread_mutex_init(&r->send_lock, nullptr);
    mw_outbox_init(&r->outbox);
    mw_session_hooks hooks{mw_main_pair_event, session_clock, r};
    mw_session_init(&r->session, store, mw_main_session_write, mw_main_dispatch_packet, r, &hooks);
    mw_net_rxbuf_init(&r->rx, mw_main_session_packet_cb, r);
    mw_main_mac_sleep_reset(&r->mac_sleep);
    memcpy(r->language_setting, "auto", 5);
    memcpy(r->capability, "{}", 3);
}

void mw_receiver_destroy(mw_receiver *r) {
    mw_net_rxbuf_free(&r->rx);
    mw_session_destroy(&r->session);
    // The outbox is closed before it is destroyed, and the send lock goes last.
    mw_outbox_close(&r->outbox);
    mw_outbox_destroy(&r->outbox);
    pthread_mutex_destroy(&r->send_lock);
}

uint64_t mw_receiver_now_ms(mw_receiver *r) {
    // The hook wins over the clock object, and the real clock serves when neither is set or r is
    // null.
    if (r && r->hooks.now_ms) return r->hooks.now_ms(r);
    if (r && r->clock) return static_cast<uint64_t>(mw_clock_now_ns(r->clock) / MW_NS_PER_MS);
    return mw_now_ms();
}

bool mw_session_live(bool socket_open, bool live) {
    return socket_open && live;
}

bool mw_picture_aside(const mw_receiver *r) {
    return r->permission_bits != 0;
}

int mw_paired_macs(const mw_receiver *r) {
    if (!r->store) return 0;
    return r->store->peer_count > MW_PAIR_STORE_MAX_PEERS ? MW_PAIR_STORE_MAX_PEERS
                                                          : static_cast<int>(r->store->peer_count);
}

void mw_note_picture_packet(mw_receiver *r, uint64_t now_ms) {
    // 0 means unknown in these marks, so a time of 0 is stored as 1.
    uint64_t stamp = now_ms ? now_ms : 1;
    r->last_frame_ms.store(stamp);
    uint64_t none = 0;
    // Only replaces 0: a first picture at 5000 sets the cursor mark to 5000, and one at 5016
    // leaves it.
    r->last_cursor_ms.compare_exchange_strong(none, stamp);
}

void mw_note_cursor_update(mw_receiver *r, uint64_t now_ms) {
    r->last_cursor_ms.store(now_ms ? now_ms : 1);
    r->cursor_warned.store(false);
}
