// What the ready window says about the Mac: the sender's name from its hello and the state it
// reported (0 awake and unlocked, 1 asleep, 2 locked), with a generation that grows on every
// change of either. Process-wide, main thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Stores a new non-empty name (cut at 127 bytes of whole characters, bad bytes repaired); a
// name equal to the stored one in those bytes changes nothing.
void mw_ready_note_sender_name(const char *name);
// 1 when the state changed (states above 2 are ignored).
int mw_ready_note_mac_state(int state);
// 1 when a non-zero state was cleared.
int mw_ready_clear_mac_state(void);
// The Mac state; name (may be null) gets the stored name, generation (may be null) its count.
int mw_ready_mac_status(char *name, size_t size, uint32_t *generation);
// Forgets everything (for tests and a new process image).
void mw_ready_mac_facts_reset(void);
