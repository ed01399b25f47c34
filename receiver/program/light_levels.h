// The Mac's brightness (0x35) and volume level (0x37) as the receiver takes them: "level" is
// 1.0 when the member is missing, a finite number is clamped to 0..1, and anything else
// (NaN, infinity, text) leaves the panel and the sound as they are.
#pragma once

#include "receiver/session/receiver.h"

#include <cstddef>
#include <cstdint>

// 1 with the level to apply, 0 when the packet must be ignored.
int mw_light_level(const char *json, size_t len, double *out);
// The core's light hook: 0x35 and 0x37 here, the settings (0x38) and volume state (0x4A) in
// light_settings.
void mw_light_packet(mw_receiver *r, uint8_t type, const uint8_t *payload, size_t len);
// Moves the panel one step along a running brightness ramp; the loop calls it every pass.
void mw_light_ramp_step(mw_receiver *r);
// While the Mac drives the brightness and no panel refresh runs, every 250 ms: a panel that
// someone else moved (0.03 away from a ramp resting 0.5 s) becomes the ramp's level, so the
// ramp never fights the iMac's own keys. Logged at most every 2 s.
void mw_light_panel_check(mw_receiver *r);
