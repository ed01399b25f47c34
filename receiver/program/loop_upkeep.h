// The once-a-second block's settings upkeep: the socket-wait switch read again (the loop's wait
// follows it at once), motion sync (the motion road follows it), the "audio-idle-close" marker
// and the sound device it closes after 3 s of silence, and the "leak-census" marker's memory
// census every 60 s. Main thread.
#pragma once

#include "receiver/session/receiver.h"

#include <cstdint>

struct mw_loop_upkeep {
    int socket_poll_state = -1; // the switch file's presence, for its "[config]" line
    int socket_poll_logged = -1; // the socket wait last logged (0 sleep, 1 poll)
    int motion_sync = -1;        // motion sync last in force (-1 before the first look)
    int idle_close = -1;         // the marker last seen (-1 before the first look)
    uint64_t census_ms = 0;      // the last census, 0 none (or the marker went)
};

// One run; socket_poll is the loop's switch, changed in place. now_ms: the core's clock.
void mw_loop_upkeep_tick(mw_loop_upkeep *u, mw_receiver *r, bool *socket_poll, uint64_t now_ms);
