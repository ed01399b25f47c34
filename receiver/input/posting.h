// The Mac's input posted on this machine: input messages read and posted through the poster,
// the keys and buttons held down by those posts, the key-up sweep, the pointer order, and the
// gate that admits the Mac's input. Main thread only.
#pragma once

#include "platform/clock/clock.h"
#include "platform/input/poster.h"
#include "receiver/input/keymap.h"
#include "receiver/input/trackpad_sync.h"
#include "receiver/input/visit.h"
#include "receiver/input/watch_state.h"

#include <cstddef>
#include <cstdint>

#define MW_HELD_KEYS 64
#define MW_HELD_BUTTONS 8
#define MW_KEY_UP_TIMEOUT_MS 1000
// What the Mac's input may post in one main-loop pass: a scroll message alone could otherwise
// post 400 events, and a flood of them hold the loop for seconds.
#define MW_POST_PASS_BUDGET 200
// Wheel lines carried to the next passes, per axis; a scroll beyond them is dropped.
#define MW_SCROLL_CARRY_MAX 100

struct mw_held_key {
    uint16_t code; // Mac key code
    uint32_t repeats;
    uint64_t last_ms;
};

struct mw_held_button {
    int32_t button;       // 0 left, 1 right, 2 other
    int32_t release_type; // 2, 4 or 26
};

struct mw_watch_lease {
    uint64_t session, generation, token;
    bool active;
};

struct mw_input_post {
    mw_poster poster{};
    mw_keyboard_family family = MW_KEYS_ANSI;
    mw_held_key keys[MW_HELD_KEYS] = {};
    uint32_t key_count = 0;
    mw_held_button buttons[MW_HELD_BUTTONS] = {};
    uint32_t button_count = 0;
    uint32_t last_seq = 0;
    bool seq_seen = false;
    bool visit_active = false;
    mw_visit visit{};             // the desktop visit
    mw_visit_actions visit_todo{}; // what its last step asks of the core
    bool prompt_active = false;
    mw_watch_lease lease{};
    mw_watch_state watch{}; // watching on the iMac
    uint64_t ended_session = 0, ended_generation = 0;
    char control_mode[32] = "receiverMaster";
    char swipe_key[32] = "option";
    int receivers = 0;
    bool untracked_logged = false;
    // This pass's posts, and what waits for the next: wheel lines per axis (signed, as sent) and
    // a pointer movement summed while the budget was spent. Lines beyond the carry, and lines
    // still owed when a button or key comes (they would land after it), are dropped and counted.
    uint32_t pass_posts = 0;
    int32_t owed_lines_x = 0, owed_lines_y = 0;
    bool owed_move = false;
    int32_t owed_dx = 0, owed_dy = 0;
    uint64_t dropped_lines = 0;
    uint64_t (*now_ms)(void) = nullptr; // ms; null: `clock`
    const mw_clock *clock = nullptr;    // the loop's clock; null: the real monotonic one
    // The receiver state's control mode (32 bytes), kept equal to control_mode when set.
    char *mode_out = nullptr;
    // The receiver's own reaction to a new mode (capture path, profile); may be null.
    void (*mode_changed)(void *ctx) = nullptr;
    void *mode_ctx = nullptr;
    // This machine's trackpad settings: the Mac's choices applied, or its own put back. Null:
    // left alone.
    void (*trackpad_apply)(void *ctx, const mw_trackpad_choices *choices) = nullptr;
    void (*trackpad_restore)(void *ctx) = nullptr;
    void *trackpad_ctx = nullptr;
};

// Reads one input message and posts it.
void mw_input_from_sender(mw_input_post *s, const uint8_t *payload, size_t len);
// With MW_WATCH_ON_IMAC=1 and no active lease the message is dropped; else posted.
void mw_input_from_sender_gated(mw_input_post *s, const uint8_t *payload, size_t len);
// 1 when the watch switch is off, or a lease is active and the mode is "senderMaster".
bool mw_input_mode_admits(const mw_input_post *s, bool watch_switch);

// A pointer event at the current location moved by (dx, dy): event type 5 move, 6 left drag,
// 7 right drag, 27 other drag, with button 0, 0, 1 or 2.
void mw_input_post_mouse_move(mw_input_post *s, double dx, double dy, int event_type, int button);
// A button event at the current location: event type 1/2 left down/up, 3/4 right, 25/26 other;
// button 0 left, 1 right, 2 other.
void mw_input_post_mouse_button(mw_input_post *s, int event_type, int button);

void mw_input_release_held(mw_input_post *s);
// Once a main-loop pass: a new budget, then the movement and wheel lines carried from before.
void mw_input_post_pass(mw_input_post *s);
// One key with exactly these modifier flags (Command 0x100000, Shift 0x20000, Option 0x80000,
// Control 0x40000): modifiers the flags name and nothing holds are pressed around the key, held
// ones the flags leave out are let go around it; afterwards the held set is as it was.
void mw_input_post_key_with_flags(mw_input_post *s, int mac_code, bool down, uint64_t flags);
void mw_input_key_timeout_sweep(mw_input_post *s, uint64_t now_ms, uint64_t timeout_ms);
void mw_input_key_timeout_tick(mw_input_post *s, uint64_t now_ms);
// Now on the poster's clock, the one its held keys are stamped with (never 0).
uint64_t mw_input_post_now_ms(const mw_input_post *s);
bool mw_input_key_held(const mw_input_post *s, int mac_code);

// Control-mode message (0x34): mode, lease claim, receivers and the desktop swipe key. Returns
// false when a conflicting lease claim made it ignore the whole message.
bool mw_input_control_mode(mw_input_post *s, const uint8_t *payload, size_t len,
                           bool watch_switch);
void mw_input_set_watch_lease(mw_input_post *s, const mw_watch_lease *lease);
void mw_input_end_watch_lease(mw_input_post *s);

// The poster that MW_RECEIVER_TEST_NO_POST asks for: everything read, nothing reaches X.
bool mw_input_test_no_post(void);
