// The event tap: a thread with its own X connection that reads XInput 2.2 raw key, button and
// motion events on the root window and hands each to a callback on that thread.
#pragma once

#include "platform/input/post_marks.h"

#include <cstddef>
#include <cstdint>

struct mw_input_tap;
enum mw_raw_kind : int { MW_RAW_KEY = 1, MW_RAW_BUTTON = 2, MW_RAW_MOTION = 3 };

struct mw_raw_input {
    int kind;
    bool down;           // keys and buttons
    int code;            // evdev code (X keycode - 8) or X button number
    double dx, dy;       // processed (accelerated) valuators 0 and 1 of a motion
    bool has_dx, has_dy; // whether the event carried them
    double x, y;         // pointer location on the root
    uint64_t time_ms;    // server time widened to 64 bits against now (monotonic ms)
    bool xtest;          // from an XTest device: ours or another client's
    bool ours;           // matched one of this process's posts
    struct mw_input_tap *tap; // the tap that read it (null for records made by hand)
};

using mw_raw_input_fn = void (*)(void *ctx, const mw_raw_input *ev);

// Starts the tap on `display` (null: $DISPLAY). The raw-event selection is in place when this
// returns. Null with `err` filled when the display does not open or lacks XInput 2.2.
struct mw_input_tap;
mw_input_tap *mw_input_tap_start(const char *display, mw_raw_input_fn fn, void *ctx,
                                 mw_post_marks *marks, char *err, size_t size);
// Stops and joins the thread (bounded by the 50 ms poll slice) and closes the connection.
void mw_input_tap_stop(mw_input_tap *t);

// What the tap holds besides listening. Swallow: the keyboard and pointer are grabbed on the
// tap's own connections, so this machine's windows get nothing while the raw events still reach
// the tap. Detach: a person's pointer motion is also warped back as it comes, so only the Mac's
// cursor (the picture's own warps) moves the pointer. The grabs live on the tap thread's
// connection: the X server drops them when the tap stops or the process dies, and the tap thread
// lets go by itself when the loop that asked for them stalls.
struct mw_input_hold {
    bool swallow = false;
    bool detach = false;
};
// Asks for a hold; the tap thread applies it before it waits again (callable from the tap's own
// callback, which is how the stalled-loop valve lets go at once). Detach without swallow holds
// nothing.
void mw_input_tap_hold(mw_input_tap *t, mw_input_hold want);
// What is in force: a grab another client holds is refused, and retried about once a second.
mw_input_hold mw_input_tap_held(const mw_input_tap *t);
// Rounds the tap thread has finished. Each round applies the wanted hold (or has it refused)
// before it waits, so two more rounds after a request mean the request was dealt with: what a
// caller that must know a hold was refused, not merely still pending, waits for.
uint64_t mw_input_tap_passes(const mw_input_tap *t);

// Widens a 32-bit server millisecond time against a 64-bit now on the same clock.
uint64_t mw_input_widen_time(uint32_t server_ms, uint64_t now_ms);

// What the display offers: XInput >= 2.2 (listening) and XTEST (posting). Both false without a
// display.
struct mw_input_access {
    bool listen;
    bool post;
};
mw_input_access mw_input_access_query(const char *display);

// The first layout of the root's _XKB_RULES_NAMES ("us", "de"); empty when none can be read.
void mw_input_xkb_layout(const char *display, char *out, size_t size);
