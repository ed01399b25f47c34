/*
 * Decides whether a screen entry can be served from the slots kept so far, and records what a keep
 * or a drop does to a slot. The check changes nothing; its answers follow from the calls made
 * before it.
 */
#include "receiver/intake/kept_screens.h"

#include "receiver/intake/tile_proto.h"

void mw_kept_screens_reset(mw_kept_screens *record) {
    if (record) *record = mw_kept_screens{};
}

const char *mw_screen_entry_check(const mw_kept_screens *record, uint32_t save, uint32_t restore,
                                  uint32_t width, uint32_t height, uint32_t format) {
    if (!record || width == 0 || height == 0) return "screen entry without the exact picture";
    // With before_motion set a save is allowed and the restore is optional; without it the only
    // entry accepted is a restore with no save.
    if (record->before_motion) {
        if (save >= MW_TILE_SCREEN_SLOTS && save != MW_TILE_NO_SLOT) return "bad screen slot";
        if (restore == MW_TILE_NO_SLOT) return nullptr;
    } else if (save != MW_TILE_NO_SLOT || restore == MW_TILE_NO_SLOT) {
        return "screen entry, but the exact picture isn't the one from before the motion";
    }
    // Equal slots are refused, so an entry can't overwrite the picture it restores. The range test
    // must precede the array reads below.
    if (save == restore || restore >= MW_TILE_SCREEN_SLOTS) return "bad screen slot";
    if (!record->valid[restore]) return "screen entry names a screen this receiver didn't keep";
    if (record->width[restore] != width || record->height[restore] != height ||
        record->format[restore] != format)
        return "kept screen of another size";
    return nullptr;
}

void mw_screen_slot_keep(mw_kept_screens *record, uint32_t slot, uint32_t width, uint32_t height,
                         uint32_t format) {
    if (!record) return;
    if (slot < MW_TILE_SCREEN_SLOTS) {
        record->valid[slot] = 1;
        record->width[slot] = width;
        record->height[slot] = height;
        record->format[slot] = format;
    }
    // From here the check refuses a save until before_motion is set again.
    record->before_motion = 0;
}

void mw_screen_slot_drop(mw_kept_screens *record, uint32_t slot) {
    // The old size stays behind, but the check looks at valid first.
    if (record && slot < MW_TILE_SCREEN_SLOTS) record->valid[slot] = 0;
}
