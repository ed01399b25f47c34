// The tap thread's side of the forwarding: raw X events become captured events with the
// platform's type numbers and Mac key codes, pushed into the ring under the tap mutex. The main
// loop pops them (mw_tap_feed_pop) and is woken by the wake callback when the ring turns
// non-empty.
#pragma once

#include "platform/clock/clock.h"
#include "platform/input/tap.h"
#include "receiver/input/event_ring.h"
#include "receiver/input/keymap.h"
#include "receiver/input/loop_stall.h"

#include <atomic>
#include <mutex>

// What the tap remembers between events: modifier flags and the buttons down.
struct mw_tap_state {
    uint64_t flags = 0;
    bool left = false, right = false, other = false;
};

// One raw event into a captured one. 0 when it gives nothing (releases of the wheel buttons,
// keys without a Mac code). `now_ns` is the tap time.
int mw_tap_convert(mw_tap_state *s, const mw_raw_input *raw, mw_keyboard_family family,
                   uint64_t now_ns, mw_input_event *out);

struct mw_tap_feed {
    std::mutex lock; // the tap mutex
    mw_input_ring ring{};
    mw_tap_state state;
    mw_keyboard_family family = MW_KEYS_ANSI;
    void (*wake)(void *ctx) = nullptr; // called after a push into an empty ring
    void *wake_ctx = nullptr;
    // When the tap last woke the loop (ns on `clock`, 0 never): while it woke the loop lately a
    // person is at work here, and the loop's socket poll stays short.
    std::atomic<uint64_t> last_wake_ns{0};
    std::atomic<bool> capture_active{true};
    // A person touched this machine: set by every event that is not one of our own posts.
    std::atomic<uint64_t> presence_events{0};
    std::atomic<uint64_t> own_posts_seen{0};
    // The stalled-loop valve (on once the loop keeps a heartbeat): when the loop has not passed
    // for a second, events pass untouched and the tap lets go of what it holds, so a person
    // keeps this machine's keyboard and mouse; the loop logs the stall and holds again.
    bool valve = false;
    std::atomic<uint64_t> heartbeat_ms{0}; // on `clock`; 0 before the first pass
    const mw_clock *clock = nullptr;       // the loop's clock; null: the real monotonic one
    std::atomic<bool> passed_through{false};
    std::atomic<bool> reattach{false};
    // While the pointer walk runs, the first outside input ends it: its event type lands here.
    std::atomic<bool> walk_running{false};
    std::atomic<int> walk_real_input{0};
    // The walk's own moves. The walk stands in for a person's mouse, so its moves must run the
    // whole forwarding path, yet they come from this process like the Mac's posted input, which
    // is never sent back. The walk notes its moves here instead of among the posts' marks: a
    // motion from an XTest device that matches one is forwarded, never counts as a person at this
    // machine and never ends the walk.
    mw_post_marks walk_marks;
    std::atomic<uint64_t> walk_heard{0}; // the walk's moves queued for the Mac
};

// The tap callback (the platform tap's mw_raw_input_fn; ctx is the feed).
void mw_tap_feed_raw(void *feed, const mw_raw_input *raw);
// Pops one event under the tap mutex.
int mw_tap_feed_pop(mw_tap_feed *feed, mw_input_event *out);
