// The quit flag and the one handler for SIGINT and SIGTERM: the first signal asks the loop to
// end after its pass; a second one ends the process at once with 128 + its number, so a hung
// shutdown can always be cut short. SIGPIPE is ignored (sends report EPIPE instead).
#pragma once

#include <atomic>

// The process-wide quit flag (0 at start).
std::atomic<int> &mw_quit_flag(void);
void mw_quit_signals_install(void);

// A lost display (the X server ended) sets the quit flag as a signal would, once, with the line
// "[main] the display <name> went away: quitting"; the loop then ends and the receiver shuts
// down in order and exits with status 1 (mw_quit_display_lost).
void mw_quit_on_display_loss(void);
bool mw_quit_display_lost(void);
