// The watch host's launcher in the running program: the default browser through the system's
// workspace, made at the first request in watch mode; its results reach the watch state at the
// loop's next pass (mw_watch_host_step), never from inside the state's own calls. Main thread.
#pragma once

#include "receiver/program/watch_host.h"

// Fills the host's launcher members (after mw_watch_host_setup). Outside watch mode it leaves
// them empty, so every request is refused.
void mw_watch_host_use_launcher(mw_watch_host *h);
