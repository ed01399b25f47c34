// The receiver's handlers for the secure session: the framer's packet callback, the session's
// pairing events and the pairing card's three buttons. Each finds the receiver through the one
// pointer start-up sets, and does nothing without it. The pairing code reaches only the card,
// never a log line.
#pragma once

#include "receiver/session/receiver.h"

#include <cstddef>
#include <cstdint>

void mw_main_set_receiver(mw_receiver *r);
mw_receiver *mw_main_receiver(void);

// Every framed packet of the connection; non-zero when the connection must close.
int mw_main_session_packet(uint8_t type, const uint8_t *payload, size_t len, mw_receiver *r);
// The same as the framer's callback (ctx: the receiver).
void mw_main_session_packet_cb(uint8_t type, const uint8_t *payload, size_t len, void *ctx);
// The session's event handler (ctx: the receiver).
void mw_main_pair_event(const mw_pair_event *event, void *ctx);
// The pairing card's buttons.
void mw_main_pair_confirmed(void);
void mw_main_pair_cancelled(void);
void mw_main_pair_window_opened(void);
