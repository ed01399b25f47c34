// The ready window's texts and the keys that say when they must be drawn again: the state key
// (any change runs a text pass), the card's snapshot (any change redraws the card) and its
// structure key (what stays when only the line or the connection changes). Main thread.
#pragma once

#include "receiver/base/neighbour_ops.h"
#include "receiver/display/ready/ready_texts.h"

#include <stddef.h>
#include <stdint.h>

// What the texts are made from, gathered by the draw pass.
struct mw_ready_facts {
    int cable;
    int reconnecting;
    int dark;
    const char *computer_name; // may be null or empty
    const char *language;      // the current language code
    int mac_state;             // 0..2
    const char *sender_name;   // may be null or empty
    mw_update_line update;
    const char *trackpad_line; // null: none
};

void mw_ready_compose_texts(const mw_ready_facts *f, mw_ready_texts *out);

// "w|..." of the card for a layout size; the text written (cut to size).
void mw_ready_snapshot(const mw_ready_texts *t, int width, int height, char *out, size_t size);
void mw_ready_structure_key_of(const mw_ready_texts *t, int width, int height, char *out,
                               size_t size);
