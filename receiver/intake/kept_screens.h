// The kept-screen record: which of the three kept-screen slots hold a picture, of what size
// and pixel format, and whether the exact picture is still the one from before a motion.
#pragma once

#include <cstdint>

struct mw_kept_screens {
    int32_t before_motion;
    uint8_t valid[3];
    uint32_t width[3];
    uint32_t height[3];
    uint32_t format[3]; // Metal pixel format of the kept texture: 80 or 94
};

void mw_kept_screens_reset(mw_kept_screens *record);

// nullptr when the screen entry (save, restore; 255 none) may be served now; width, height
// and format describe the exact picture a restore must match.
const char *mw_screen_entry_check(const mw_kept_screens *record, uint32_t save, uint32_t restore,
                                  uint32_t width, uint32_t height, uint32_t format);

// Marks a slot 0-2 kept with that geometry; clears before_motion in every case.
void mw_screen_slot_keep(mw_kept_screens *record, uint32_t slot, uint32_t width, uint32_t height,
                         uint32_t format);
// Marks a slot 0-2 not kept; any other slot number does nothing.
void mw_screen_slot_drop(mw_kept_screens *record, uint32_t slot);
