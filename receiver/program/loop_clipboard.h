// The clipboard both ways in the running program. This machine's text goes to the Mac from the
// loop every 100 ms while the Mac is driven from here ("receiverMaster", a live secure session,
// the picture not aside): sealed into the clipboard outbox for its worker, or sent directly
// when no worker runs. The Mac's text is written to this machine's clipboard through the
// clipboard tool, and the watch is told so it does not travel back. Main thread.
#pragma once

#include "receiver/session/receiver.h"

#include <cstddef>
#include <cstdint>

#define MW_CLIPBOARD_TEXT_MAX 4095u     // bytes of this machine's text sent
#define MW_CLIPBOARD_ESCAPED_MAX 0x6000u // bytes of the escaped text in the packet
#define MW_CLIPBOARD_POLL_MS 100u

// The packet's payload for text: {"text":"..."} with the text JSON-escaped and cut to
// MW_CLIPBOARD_ESCAPED_MAX bytes. Its length (out always ends with a zero byte; size must hold
// MW_CLIPBOARD_ESCAPED_MAX + 12 bytes, else 0).
size_t mw_clipboard_payload(const char *text, char *out, size_t size);

// Loop step: reads this machine's clipboard when due and sends a text that differs from the
// last one both sides know.
void mw_clipboard_loop_step(mw_receiver *r, uint64_t now_ms);

// Fills the core's hooks: the Mac's text written here, and the session end's reset.
void mw_loop_clipboard_install(mw_receiver *r);
