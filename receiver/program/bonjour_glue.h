// The receiver's Bonjour records from what the core knows: its name, addresses, USB-cable
// listener, panel and capabilities. Published at start-up, again when the presenter exists and
// whenever the addresses or the preferred link change; withdrawn at shutdown. Main thread only.
#pragma once

#include "receiver/session/receiver.h"

// Withdraws and publishes both records again (the core's bonjour_publish hook).
void mw_main_bonjour_publish(mw_receiver *r);
// Withdraws both records (shutdown).
void mw_bonjour_withdraw(mw_receiver *r);
// The panel text: "<w> x <h> px (<name>)", or the localised default when the display cannot
// tell.
void mw_main_panel_text(mw_receiver *r, char *buf, size_t size);
