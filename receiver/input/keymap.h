// The keyboard family this run uses; the key table itself is platform/input/keymap.
#pragma once

#include "platform/input/keymap.h"

// The family in use: MW_RECEIVER_KEYBOARD_FAMILY or the "keyboard-family" switch file text
// (given by the caller that reads switch files, may be null), else the display's layout, else
// ANSI. Decided once per run.
mw_keyboard_family mw_keymap_family(const char *switch_text = nullptr);
// Forgets the decision (tests).
void mw_keymap_family_reset(void);
