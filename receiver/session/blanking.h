// Blanking the iMac's panel (brightness 0, the saved level kept in "blank-restore" so a crash
// cannot leave it dark, the panel refresher while dark) and restoring it; the ready screen's
// bridges for the receiver's windows. Main thread only.
#pragma once

#include "receiver/session/receiver.h"

void mw_imac_blank(mw_receiver *r, bool blank, const char *reason);
// Writes the level to "blank-restore", or removes the file for a negative level. 0 or -1.
int mw_blank_restore_keep(double level);
// After a restore: turns auto-brightness back on when it was on at the blank and is off now.
void mw_unblank_auto_brightness(mw_receiver *r, bool readable, int state);

// Restore with a reason (the session end's and the Mac's wake).
void mw_imac_restore_for(mw_receiver *r, const char *reason);

// What the receiver's windows ask of the core, on the one receiver.
bool mw_bridge_stream_live(void);
void mw_bridge_language_chosen(const char *language);
void mw_bridge_apply_capture(void);
bool mw_bridge_picture_shown(void);
bool mw_bridge_pairing_card_wanted(void);
