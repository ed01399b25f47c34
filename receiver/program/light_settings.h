// The Mac's settings packet (0x38), its volume state (0x4A) and the warmth: while the Mac asks
// for warmth on a tile session, the receiver saves macOS Night Shift, switches it off and tints
// the picture in its frame store instead; it gives Night Shift back when the Mac stops asking,
// video arrives or the session ends. Main thread only; every platform service comes through
// the receiver's neighbour tables, and an absent member leaves that step out.
#pragma once

#include "receiver/session/receiver.h"

#include <cstddef>
#include <cstdint>

// Text checks on a copy of at most 1023 bytes of the settings (space and tab are the only
// white space).
// "corvexCommandVersion" reads 1 and "corvexCommand" is the string "calibrate".
bool mw_corvex_command_calibrate(const uint8_t *payload, size_t len);
// "lightControlVersion" 2 with "autoBrightness" true or false; only when settable.
bool mw_light_auto_brightness(const uint8_t *payload, size_t len, bool settable, bool *out);
// "nightShiftPreview" is true.
bool mw_night_shift_preview(const uint8_t *payload, size_t len);

// Switches True Tone and logs the outcome.
void mw_true_tone_apply(mw_receiver *r, bool on);

// Volume state kind 1: sets the volume and mute. True when the packet was taken.
bool mw_volume_set(mw_receiver *r, const uint8_t *payload, size_t len);
// Volume state kind 2: the session's one cut (decibels and mute), then the state read back as
// the answer's four bytes. True when there is an answer to send.
bool mw_volume_lower(mw_receiver *r, const uint8_t *payload, size_t len, uint8_t answer[4]);

// The 0x4A packet as it arrives (only with the hello's "audioVolume" agreement); the answer of
// kind 2 goes out here, and a failed send marks the connection broken.
void mw_light_volume_state(mw_receiver *r, const uint8_t *payload, size_t len);

// The settings packet's steps, in order.
void mw_light_settings(mw_receiver *r, const uint8_t *payload, size_t len);

// The restore file's path under HOME's support folder; false when there is no HOME or the path
// does not fit.
bool mw_night_shift_restore_path(char *buf, size_t size);
// Takes Night Shift over (once) and hands the frame store its warmth, when the conditions hold.
void mw_warmth_step(mw_receiver *r);
// Restores Night Shift from the restore file: 0 restored, 1 nothing to restore, -1 failed (the
// file and the taken-over state stay for a later attempt).
int mw_night_shift_give_back(mw_receiver *r);
// The first video packet of a session: the warmth goes back to Night Shift.
void mw_video_seen(mw_receiver *r);

// The warmth-shader switch: MW_RECEIVER_WARMTH, else the support file's first 63 bytes.
bool mw_warmth_switch_read(void);
// Once a second: the switch read again. Turned on with a connection, edge correction on and
// Night Shift not taken over, the presenter builds its warmth writers; turned off, a pending
// warmth is cancelled and a saved Night Shift given back. Then the warmth step.
void mw_warmth_switch_reread(mw_receiver *r);

// The core's hooks: the per-connection reset and the session end's warmth step.
void mw_light_session_reset(mw_receiver *r);
void mw_light_session_end(mw_receiver *r);
