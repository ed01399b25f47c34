// The quit flag and the one handler for SIGINT and SIGTERM: the first signal asks the loop to
// end after its pass; a second one ends the process at once with 128 + its number, so a hung
// shutdown can always be cut short. SIGPIPE is ignored (sends report EPIPE instead).
#pragma once

#include <atomic>

// The process-wide quit flag (0 at start).
std::atomic<int> &mw_quit_flag(void);
void mw_quit_signals_install(void);
