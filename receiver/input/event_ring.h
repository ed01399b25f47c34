// What the event tap hands to the main loop: one captured event, the 128-slot ring that carries
// them across threads (guarded by the tap mutex of its owner), and the set of keys and buttons
// that the receiver has told the Mac are pressed.
#pragma once

#include <cstdint>

// Platform event types of a captured event.
enum mw_event_type : uint32_t {
    MW_EV_LEFT_DOWN = 1,
    MW_EV_LEFT_UP = 2,
    MW_EV_RIGHT_DOWN = 3,
    MW_EV_RIGHT_UP = 4,
    MW_EV_MOVED = 5,
    MW_EV_LEFT_DRAG = 6,
    MW_EV_RIGHT_DRAG = 7,
    MW_EV_KEY_DOWN = 10,
    MW_EV_KEY_UP = 11,
    MW_EV_FLAGS = 12,
    MW_EV_SYSTEM = 14,
    MW_EV_SCROLL = 22,
    MW_EV_OTHER_DOWN = 25,
    MW_EV_OTHER_UP = 26,
    MW_EV_OTHER_DRAG = 27,
    MW_EV_GESTURE = 29,
    MW_EV_DOCK_SWIPE = 30,
};

// Modifier flags of an event.
#define MW_FLAG_CAPS 0x10000ull
#define MW_FLAG_SHIFT 0x20000ull
#define MW_FLAG_CONTROL 0x40000ull
#define MW_FLAG_OPTION 0x80000ull
#define MW_FLAG_COMMAND 0x100000ull

struct mw_input_event {
    uint32_t type;
    uint64_t event_time_ns;
    uint64_t tap_time_ns;
    uint64_t flags;
    double precise_dx, precise_dy;
    double x, y;
    int32_t dx, dy;
    int32_t scroll_line_x, scroll_line_y;
    int32_t scroll_pixel_x, scroll_pixel_y;
    int32_t scroll_continuous;
    int32_t scroll_phase;
    int32_t momentum_phase;
    int32_t key_code;
    int32_t click_state;
    int32_t capture_active;
    int32_t consumed;
    uint64_t capture_time_ns;
};

#define MW_INPUT_RING_SLOTS 128

struct mw_input_ring {
    mw_input_event slot[MW_INPUT_RING_SLOTS];
    uint32_t head;
    uint32_t count;
    bool overflow;
};

// 1 stored; 0 refused (null arguments, the overflow flag set, or full: then the flag is set and
// stays until the consumer clears it, even when pops make room).
int mw_input_ring_push(mw_input_ring *ring, const mw_input_event *e);
// 1 with the oldest event in out, 0 when empty.
int mw_input_ring_pop(mw_input_ring *ring, mw_input_event *out);

// Keys and buttons held down on the Mac: bit (code mod 8) of byte code / 8, and three button
// bits (0 left, 1 right, 2 other).
struct mw_input_keys {
    uint8_t keys[65536 / 8];
    uint8_t buttons;
};

void mw_input_keys_set(mw_input_keys *set, uint32_t code, bool down);
int mw_input_keys_test(const mw_input_keys *set, uint32_t code);
void mw_input_buttons_set(mw_input_keys *set, int button, bool down);
int mw_input_buttons_test(const mw_input_keys *set, int button);
void mw_input_keys_clear(mw_input_keys *set);
