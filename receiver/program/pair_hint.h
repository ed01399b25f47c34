// The standby's hint that asks the user to pair this Mac, told to the display once a second:
// shown while pairing is on with a pairing card to answer it, no secure session runs yet and
// the card itself is not on screen. Main thread.
#pragma once

#include "receiver/session/receiver.h"

// Whether the hint is wanted now.
bool mw_pair_hint_wanted(const mw_receiver *r);
// Tells the display (its set_pair_hint member; absent, nothing is done).
void mw_pair_hint_step(mw_receiver *r);
