/*
 * Holds captured events in a fixed ring, oldest first, and pressed keys and buttons as bit sets.
 * Neither takes a lock, so a ring shared by threads must be guarded by its callers.
 */
#include "receiver/input/event_ring.h"

#include <cstring>

int mw_input_ring_push(mw_input_ring *ring, const mw_input_event *e) {
    if (!ring || !e || ring->overflow) return 0;
    if (ring->count >= MW_INPUT_RING_SLOTS) {
        // The flag makes later pushes fail at the top of this function, so no newer event is
        // stored behind the gap.
        ring->overflow = true;
        return 0;
    }
    // With head 126 and count 5 the slot is 131 mod 128, which is 3.
    mw_input_event &s = ring->slot[(ring->head + ring->count) % MW_INPUT_RING_SLOTS];
    s = *e;
    if (s.capture_time_ns == 0) s.capture_time_ns = s.event_time_ns;
    ring->count++;
    return 1;
}

int mw_input_ring_pop(mw_input_ring *ring, mw_input_event *out) {
    if (!ring || !out || ring->count == 0) return 0;
    *out = ring->slot[ring->head];
    ring->head = (ring->head + 1) % MW_INPUT_RING_SLOTS;
    ring->count--;
    return 1;
}

void mw_input_keys_set(mw_input_keys *set, uint32_t code, bool down) {
    if (!set) return;
    // Keeping the low 16 bits bounds the byte index at 8191; code 65537 therefore means key 1.
    uint16_t c = static_cast<uint16_t>(code);
    uint8_t bit = static_cast<uint8_t>(1u << (c % 8));
    if (down) set->keys[c / 8] |= bit;
    else set->keys[c / 8] &= static_cast<uint8_t>(~bit);
}

int mw_input_keys_test(const mw_input_keys *set, uint32_t code) {
    if (!set) return 0;
    uint16_t c = static_cast<uint16_t>(code);
    return (set->keys[c / 8] >> (c % 8)) & 1;
}

void mw_input_buttons_set(mw_input_keys *set, int button, bool down) {
    if (!set || button < 0 || button > 2) return;
    uint8_t bit = static_cast<uint8_t>(1u << button);
    if (down) set->buttons |= bit;
    else set->buttons &= static_cast<uint8_t>(~bit);
}

int mw_input_buttons_test(const mw_input_keys *set, int button) {
    if (!set || button < 0 || button > 2) return 0;
    return (set->buttons >> button) & 1;
}

void mw_input_keys_clear(mw_input_keys *set) {
    if (set) memset(set, 0, sizeof *set);
}
