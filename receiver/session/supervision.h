// Session supervision: which connection becomes the session, the reset for a new Mac, the
// watchdogs of a running session and the idle link upkeep. Main thread only; the main loop calls
// these in its passes.
#pragma once

#include "receiver/session/receiver.h"

#include <cstdint>

#define MW_STALE_MS 10000
#define MW_REFUSAL_LOG_MS 10000
#define MW_IDLE_UPKEEP_MS 250

// A connection must be secure this long after it became the session (the hello and the KK
// opening, or the XX pairing up to its code), however many bytes it sends; while a pairing code
// is on screen the code's own time holds instead.
#define MW_OPENING_MS 5000
// How long a connection waits for its turn at the session.
#define MW_LOBBY_WAIT_MS 15000
// Connections taken from the listeners in one pass at most.
#define MW_ACCEPTS_PER_PASS 64

enum { MW_ACCEPT_NONE = 0, MW_ACCEPT_SESSION = 1, MW_ACCEPT_REFUSED = -1 };

// Every pass: while the session socket is not yet secure (or there is none), take the waiting
// connections into the lobby, refusing those not on the Thunderbolt cable or a USB cable to a Mac
// (unless listen-any is on); close those that waited too long; and without a session socket
// make the lobby's next connection the session.
int mw_session_accept_pass(mw_receiver *r);

// After the read of a pass with a session socket. read_result -1: the peer closed or the read
// failed. True when the pass was busy (bytes came or a motion decode finished).
bool mw_session_watchdogs(mw_receiver *r, int read_result, bool bytes_arrived);

// Every 250 ms while no session is live (the mark is kept in the record).
void mw_idle_link_upkeep(mw_receiver *r);
// With a presenter: the night hours by this machine's clock and the keep-warm knob ("keepWarm",
// MW_RECEIVER_KEEPWARM, "keepwarm"; on unless it says off), at start-up and at each connection.
void mw_presenter_night_and_warm(mw_receiver *r);

// Once a second while a live session runs: touches "session-watched" when somebody uses it.
void mw_session_watched_mark(mw_receiver *r);

// Creates or touches a support file (mode 0644, times now). 0 or -1.
int mw_support_file_touch(const char *name);
// Removes a support file; 0 when it is gone.
int mw_support_file_remove(const char *name);
