// This machine's input forwarded to the Mac: captured events become input messages (0x33) with
// the modifier state synced first, the key combinations that mean something to the Mac, scroll
// swipes between Spaces, and the keys and buttons held on the Mac released on demand. Main
// thread only.
#pragma once

#include "receiver/input/event_ring.h"
#include "receiver/input/gesture_rules.h"
#include "receiver/input/pointer_shaping.h"

#include <cstddef>
#include <cstdint>

struct mw_receiver;

struct mw_input_fwd {
    // The session's send of one framed packet; null with a receiver: mw_main_send_packet.
    int (*send)(void *ctx, const uint8_t *packet, size_t size) = nullptr;
    void *send_ctx = nullptr;
    mw_receiver *r = nullptr; // the mode and connection come from it when set
    char mode[32] = "receiverMaster";
    bool connected = true;
    bool precise = false; // "input-double-deltas"
    bool natural = true;  // com.apple.swipescrolldirection
    bool smooth_scroll = false;
    // The device census: the Apple trackpad's product ID in the upper 32 bits, the mouse's in
    // the lower; a non-zero one goes with pointer, button and key messages.
    uint64_t products = 0;
    // Command, Shift, Option, Control, Caps Lock as last sent.
    bool mods[5] = {};
    mw_input_keys held{};
    uint64_t last_space_switch_ms = 0;
    uint64_t last_hscroll_ms = 0;
    double hscroll_sum = 0;
    uint64_t sent = 0;
    bool broken = false; // a send failed
    // Pointer shaping: edge switches when the Mac drives two or more receivers, the smoother
    // ("input-smoothing") and the gain.
    int receivers = 0;
    bool virtual_pointer = false; // "input-virtual-pointer"
    double bounds[4] = {};        // the main display: x, y, width, height (points)
    uint64_t last_target_switch_ms = 0;
    mw_virtual_pointer vp{};
    mw_pointer_smoother smoother{};
    mw_input_gain gain{};
    // Dock swipes (axis in dx, phase in dy, delta in precise_dx): decided when the swipe ends
    // ("swipe-end-decides", on unless its ".off" marker exists), else by the first event.
    bool swipe_end_decides = true;
    mw_swipe_key swipe_key = MW_SWIPE_OPTION; // held: the swipe stays on this machine
    mw_dock_swipe_tracker dock{};
    mw_gesture_limiter gesture{};
    bool unknown_phase_logged = false;
};

// Converts one event into messages; true when it was handled (and may be swallowed).
bool mw_input_forward_event(mw_input_fwd *f, const mw_input_event *e, uint64_t now_ms);
// One message of a kind with optional members (a JSON tail beginning with a comma, or null).
int mw_input_send_kind(mw_input_fwd *f, const char *kind, const char *members);
int mw_input_send_button(mw_input_fwd *f, const char *kind, int clicks);
// keyDown or keyUp with its key code, kept in the held set once it went out.
int mw_input_send_key(mw_input_fwd *f, bool down, int code);
// keyUp for every key held on the Mac in ascending order, then leftUp, rightUp, otherUp.
void mw_input_release_all_to_mac(mw_input_fwd *f);
// Builds the text of a message into out; false when a delta is not finite or leaves 32 bits.
// A scroll's phase fragment (smooth scroll) follows "isContinuous".
bool mw_input_message(char *out, size_t size, const char *kind, const mw_input_event *e,
                      bool precise, bool natural, uint64_t products = 0,
                      const char *scroll_phases = nullptr);
