// Watching on the iMac, the receiver's side: the host table the watch state calls (replies,
// the nap guard in the wake helper's lease, the launcher, the control mode and the input
// lease), the begin and end of local watching (the ready window, the sound device, the
// panel's level back), and the picture's return once watching is handed back. Main thread.
#pragma once

#include "receiver/base/neighbour_ops.h"
#include "receiver/devices/watch_launcher.h"
#include "receiver/input/watch_state.h"
#include "receiver/session/screen_states.h"

#include <cstdint>
#include <memory>

struct mw_receiver;

struct mw_watch_host {
    mw_receiver *r = nullptr;
    mw_watch_state_ops ops{};
    mw_watch_record record{};
    // The launcher that opens the video here; null arm: there is none and every request is
    // refused as not possible now.
    bool (*launcher_arm)(void *ctx, uint64_t token, uint32_t service) = nullptr;
    void (*launcher_open)(void *ctx) = nullptr;
    void (*launcher_cancel)(void *ctx) = nullptr;
    void *launcher_ctx = nullptr;
    bool no_launcher_logged = false;
    // The browser launcher (wire_launcher.h), made at the first request, and its work waiting
    // for the next loop pass.
    std::unique_ptr<mw_watch_launcher> launcher;
    void (*launcher_work)(void *arg) = nullptr;
    void *launcher_work_arg = nullptr;
    // Seams for tests; null: the session's send and the wake helper's lease.
    int (*send)(void *ctx, const uint8_t msg[16]) = nullptr;
    int (*guard_set)(bool on) = nullptr;
    bool (*guard_held)(void) = nullptr;
    void *send_ctx = nullptr;
    // The picture's return: the hand-back count awaited and the frames drawn when it began.
    uint64_t awaited = 0, frames_at_return = 0;
    bool return_armed = false;
    // Without a tile session the video presenter awaits the identity (the hand-back count).
    bool video_return = false;
    // The watch-local hold read at start-up, taken by the first begin that follows.
    mw_watch_local_requests held{};
    bool held_valid = false;
};

// The watch-local hold's record of what the core saved, and back (brightness and automatic
// brightness keep the fresh reads: watching leaves them alone).
mw_watch_local_requests mw_watch_hold_from_saved(const mw_watch_saved *saved);
void mw_watch_saved_from_hold(mw_watch_saved *saved, const mw_watch_local_requests *hold);

// Fills the table and starts the watch state (watch mode from MW_WATCH_ON_IMAC, watching
// restored from the windows' watch-local hold). The receiver's input record must be set.
void mw_watch_host_setup(mw_watch_host *h, mw_receiver *r);
// Once a loop pass: the watch's timers and the picture's return.
void mw_watch_host_step(mw_watch_host *h, uint64_t now_ms);

void mw_watch_host_begin(mw_receiver *r);
void mw_watch_host_end(mw_receiver *r);
// The launcher's answer, and a fresh picture shown with the hand-back count.
void mw_watch_local_answer(mw_receiver *r, bool yes);
void mw_watch_fresh_picture(mw_receiver *r, uint64_t count);
// Sets the control mode when it differs and applies the capture path.
void mw_input_set_control_mode(mw_receiver *r, const char *mode);
