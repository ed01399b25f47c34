// The main loop's waits: how long a pass may sleep, whether the loop is late, and the poll on
// the session socket (or the socket reader's wake descriptor) with the self-pipe.
#pragma once

#include "receiver/input/loop_stall.h" // mw_loop_is_late: the tap thread asks it too

#include <cstdint>

// 1 ms while the stream is not active, a motion decode is in flight or the loop is busy; else 10.
int mw_wait_poll_timeout(bool stream_active, bool motion_in_flight, bool busy);
// 1 with recent window input, without a tap or its thread, or when the tap thread woke the loop
// less than 2 s ago (or the clock went back); 0 when there was no tap wake at all.
int mw_wait_input_busy(bool tap_present, bool tap_thread_running, bool recent_window_input,
                       uint64_t now_ns, uint64_t last_tap_wake_ns);
// 1 readable, 0 timed out, -1 error (a negative or closed descriptor). EINTR keeps waiting.
int mw_wait_socket(int fd, int timeout_ms);
// The same for a pair; -1 at once only when both are negative.
int mw_wait_socket_or_pipe(int fd, int pipe_fd, int timeout_ms);

// How a pass ends.
enum mw_wait_kind {
    MW_WAIT_NONE = 0,  // bytes are flowing: straight into the next pass
    MW_WAIT_EVENT = 1, // the display's event wait (the socket reader's wake ends it early)
    MW_WAIT_SLEEP = 2, // a plain sleep
    MW_WAIT_POLL = 3,  // poll on the socket (and the self-pipe)
};

struct mw_wait_facts {
    bool reader_pending;   // the socket reader holds bytes or an unreported end
    bool reader;           // a socket reader runs
    bool socket_open;      // a session socket is open
    bool stream_active;    // a picture is showing
    bool busy_pass;        // bytes or a motion decode came in this pass
    bool motion_in_flight; // a motion decode is in flight
    bool socket_poll;      // the socket-poll switch
    bool busy;             // the loop is busy (input, animation)
    int requested_ms;      // the standby drawing's wish, 0 none
    int frame_ms;          // something on screen animates: the window's refresh (ms), else 0
};

struct mw_wait_plan {
    mw_wait_kind kind;
    int ms;
};

mw_wait_plan mw_wait_choose(const mw_wait_facts *f);
