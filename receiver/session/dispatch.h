// The packet dispatcher: every packet of a session that the secure session lets through, by
// type; and the send helpers through which the core sends packets to the Mac. Main thread only,
// except mw_main_session_write, which the clipboard worker also enters.
#pragma once

#include "receiver/session/receiver.h"

#include <cstddef>
#include <cstdint>

#define MW_DIAG_BUFFER 20971520u // 20 MiB
#define MW_REFRESH_GAP_MS 500

// The secure session's deliver callback (ctx: the receiver).
void mw_main_dispatch_packet(uint8_t type, const uint8_t *payload, size_t len, void *ctx);

// One framed packet through the session: 0 sent, positive not sent now, negative failed (the
// connection is then marked broken).
int mw_main_send_packet(mw_receiver *r, const uint8_t *packet, size_t size);
// The same as callbacks: the trackpad-follows answer and the relay session's send.
int mw_main_send_packet_answer(void *r, const uint8_t *packet, size_t size);
int mw_main_send_packet_relay(void *r, const uint8_t *packet, size_t size);
// Frames type + payload and sends it.
int mw_main_send_typed(mw_receiver *r, uint8_t type, const void *payload, size_t len);

// The session's raw write: under the send lock, first the clipboard outbox's sealed packet,
// then the bytes. 0 or non-zero.
int mw_main_session_write(void *r, const uint8_t *bytes, size_t len);

// Asks the Mac for a full refresh when one is due (a rejection, or the frame store's warmth).
void mw_main_request_refresh(mw_receiver *r, uint64_t now_ms);

// The light and sound types are ignored while this is false (watching on the iMac runs with
// MW_WATCH_ON_IMAC=1).
bool mw_main_watch_gate(mw_receiver *r);
// Writes the dropped-input line once per connection.
void mw_main_note_dropped_input(mw_receiver *r);
// The natural-scrolling setting read again, at most once a second and never while a read runs.
void mw_main_natural_scroll_reread(mw_receiver *r);
