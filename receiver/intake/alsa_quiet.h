// ALSA's own error lines: with no sound card, every attempt to open SDL's sound device would
// print eight of them; the receiver says once, in its own words, that the device is missing.
#pragma once

// Drops ALSA library's error lines for this process (where the library is there at all).
void mw_alsa_errors_quiet(void);
