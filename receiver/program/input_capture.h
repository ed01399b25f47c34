// Input in the running receiver, both ways. This machine's keyboard and mouse drive the Mac in
// "receiverMaster": the capture path is chosen after every change that matters (a global tap
// thread, or the picture window's own keys when the tap may not listen), the tap's ring is
// drained by the loop and forwarded as input messages. The Mac's input is posted here through
// the input service's poster, behind the dispatcher's gate. Start-up owns the record; the loop
// runs the input parts of every pass. Main thread, except the tap thread's feed.
#pragma once

#include "platform/input/poster.h"
#include "platform/input/tap.h"
#include "receiver/input/input_stats.h"
#include "receiver/input/input_walk.h"
#include "receiver/input/posting.h"
#include "receiver/input/tap_feed.h"
#include "receiver/program/lock_probe.h"
#include "receiver/program/trackpad_glue.h"
#include "receiver/program/watch_host.h"
#include "receiver/session/input_forward.h"
#include "receiver/session/permission_watch.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

struct mw_receiver;

// The platform seams (tests replace them).
struct mw_input_capture_platform {
    mw_input_access (*access)(void);
    mw_input_tap *(*tap_start)(mw_raw_input_fn fn, void *ctx, mw_post_marks *marks, char *err,
                               size_t size);
    void (*tap_stop)(mw_input_tap *t);
    // Swallowing and detaching (null: the tap only listens). The X one when tap_start is.
    void (*tap_hold)(mw_input_tap *t, mw_input_hold want);
};

enum mw_capture_path : int { MW_CAPTURE_OFF = 0, MW_CAPTURE_TAP = 1, MW_CAPTURE_WINDOW_KEYS = 2 };

struct mw_input_capture {
    mw_receiver *r = nullptr;
    mw_input_capture_platform platform{};
    mw_post_marks marks;
    mw_x_poster *x_poster = nullptr;
    mw_recording_poster recording; // MW_RECEIVER_TEST_NO_POST, or no X display
    mw_input_post post;            // the input service's `in`
    mw_tap_feed feed;
    mw_input_tap *tap = nullptr;
    mw_input_fwd fwd;
    int wake_fd = -1; // the loop's self-pipe, written when the ring turns non-empty
    mw_capture_path path = MW_CAPTURE_OFF;
    mw_input_hold hold; // what the tap was last asked to hold
    bool applied = false; // the path was applied at least once
    bool tap_refused_logged = false;
    uint64_t sync_mark = 0;     // the 200 ms modifier sync
    uint64_t forwarded = 0;     // events forwarded since start (reports, tests)
    uint64_t window_events = 0; // picture-window entries forwarded
    mw_input_stats stats;       // the "[input] stats" line every ten seconds
    // The two permissions: the poll writes them from its own thread once started, the loop's
    // watch takes them over every 250 ms.
    mw_permission_poll perm_poll;
    mw_permission_watch perm;
    uint64_t perm_mark = 0;
    bool perm_stepped = false;
    bool banner_up = false;
    uint64_t banner_touch_mark = 0; // the person's input count at the last banner step
    std::thread perm_thread;
    std::mutex perm_lock;
    std::condition_variable perm_wake;
    bool perm_stop = false;
    mw_watch_host watch; // watching on the iMac: the host side of post.watch
    mw_trackpad_glue trackpad; // the Mac's trackpad choices in this machine's settings
    // The input switch files, read again every second.
    uint64_t switches_mark = 0;
    bool switches_read = false;
    double file_gain = 1; // "input-gain", when the Mac set none
    bool space_cache = false;   // "input-space-cache": the Space gate read once a pass
    bool pump = false;          // "input-pump": the socket reads drain the tap's ring too
    bool tap_thread = false;    // "input-tap-thread": the X tap reads on its own thread anyway
    bool local_pointer = false; // the Mac's "localPointer", else "input-local-pointer"
    double gain_in_force = 1;
    // The synthetic pointer walk: a thread of its own posting through an XTest connection of its
    // own (the recording poster below when the receiver does not post).
    std::thread walk_thread;
    std::atomic<bool> walk_cancel{false};
    std::atomic<bool> walk_done{false};
    std::atomic<bool> walk_failed{false};
    std::atomic<uint64_t> walk_posted{0};
    mw_input_walk walk;
    unsigned walk_seconds = 0;
    bool walk_stop_file = false; // "input-walk-stop" ended it
    bool walk_through_x = false; // posted through XTest, so the tap hears its moves
    uint64_t walk_files_mark = 0;
    bool walk_files_read = false;
    mw_recording_poster walk_recording;
    bool brightness_checked = false;
    // The presence monitors: a listening tap of their own while capture has none; a person's
    // input (never our own posts) counts.
    mw_input_tap *presence_tap = nullptr;
    std::atomic<uint64_t> presence_count{0};
    bool presence_on = false;
    uint64_t presence_taken = 0;
    mw_lock_probe lock_probe;
    bool probe_watch = false; // the presence monitors are on for the lock probe
    // The device census, every 2 s while this machine drives the Mac; null root: the kernel's.
    const char *census_root = nullptr;
    uint64_t census_mark = 0;
    bool census_run = false;
    // The pass start saw input let through during a stall: released once the ring is drained.
    bool stall_passed = false;
};

// Fills the record and hooks it into the receiver: the input service's `in`, the capture hook,
// the poster (XTest on $DISPLAY; the recording one when MW_RECEIVER_TEST_NO_POST is set or X
// has no XTEST). Null platform members take the X ones; a null `feed.clock` takes the record's.
void mw_input_capture_setup(mw_input_capture *c, mw_receiver *r, int wake_fd);
// Ends capture and releases what the Mac's input holds here; closes the poster; stops the
// permission poll.
void mw_input_capture_teardown(mw_input_capture *c);
// Starts the permission poll on a thread of its own: every 250 ms while a permission is missing
// or an ask is open, every ten seconds otherwise, through the platform's access check.
void mw_input_permission_poll_start(mw_input_capture *c);
void mw_input_permission_poll_stop(mw_input_capture *c);

// Whether the Mac's input may be posted here (Accessibility), as the watch last took it over.
bool mw_input_may_post(const mw_input_capture *c);

// Opens the System Settings pane the Mac asked for (1 Accessibility, 2 Input Monitoring):
// capture stops until the watch ends the ask. A null reason says "for the Mac".
void mw_input_open_pane(mw_receiver *r, int pane, const char *reason);

// Whether capture is wanted now: "receiverMaster", a secure live session, no pane asked for,
// not visiting and no watch on the iMac driving.
bool mw_input_capture_wanted(const mw_receiver *r, const mw_input_capture *c);
// Decides and applies the capture path; logs the path when it changes.
void mw_main_apply_input_capture(mw_receiver *r);
void mw_input_capture_start(mw_input_capture *c);
void mw_input_capture_stop(mw_input_capture *c);

// Up to 16 of the tap's events converted and sent now (the socket reads call it between slices
// while "input-pump" is on), so a long read does not hold this machine's input back.
void mw_input_drain_tap_queue(mw_receiver *r);

// The presence monitors: on while a system prompt here is relayed to the Mac, to know whether a
// person at this machine answers it; take returns whether a person's input came since the last
// take (or since on) and clears it. The count of a person's input events serves the lock probe.
void mw_local_input_watch(mw_receiver *r, bool on);
bool mw_local_input_take(mw_receiver *r);
uint64_t mw_local_input_count(const mw_input_capture *c);

// What the loop's wait needs of the tap: whether one runs, whether its thread reads, and when it
// last woke the loop (ns on the loop's clock, 0 never). The X tap always reads on a thread of its
// own, so its thread runs while the tap does.
struct mw_tap_wake_facts {
    bool present = false;
    bool thread_running = false;
    uint64_t last_wake_ns = 0;
};
mw_tap_wake_facts mw_input_tap_wake_facts(const mw_receiver *r);

// Ends a running pointer walk and logs how it went.
void mw_input_walk_stop(mw_input_capture *c);

// The input module's share of a loop pass, each part called at its own place in the pass:
// - pass start, before the display's events: the loop's heartbeat for the tap's valve (a stall
//   that let this machine's input through is logged) and a capture re-apply other threads asked;
// - every 250 ms, the permissions the poll read and the banner; the watch's tick; the lock probe;
// - forward: re-apply the path when what it depends on changed, the switch files every second,
//   the device census, up to 128 tap events (or cleared when nothing is forwarded) with a ring
//   overflow, and the posted keys' timed release;
// - send: the modifier sync every 200 ms and the picture window's own keys;
// - pass end: the pointer walk, a visit's tick and the input statistics line.
void mw_input_pass_start(mw_receiver *r);
void mw_input_permission_step(mw_receiver *r);
void mw_input_watch_step(mw_receiver *r);
void mw_input_lock_probe_step(mw_receiver *r);
void mw_input_forward_step(mw_receiver *r, uint64_t now_ms);
void mw_input_send_step(mw_receiver *r, uint64_t now_ms);
void mw_input_pass_end(mw_receiver *r, uint64_t now_ms);
// All of the above in the pass's order, for a driver without the loop.
void mw_input_loop_step(mw_receiver *r, uint64_t now_ms);
