// The tile path's watch return, and what the hello advertises of the presenter.
//
// While the user watches something on the iMac the Mac's picture is put away; coming back, the
// core asks the Mac for a fresh picture carrying a token, and the picture and cursor stay hidden
// until a present of that picture has been issued; then the picture shows and the core's
// callback runs. Main thread.
#pragma once

#include <cstdint>
#include <cstdio>

struct mw_tile_presenter;

using mw_tile_watch_return_fn = void (*)(void *user, uint64_t token);

void mw_tile_watch_return_clear(mw_tile_presenter *presenter);
void mw_tile_watch_return_begin(mw_tile_presenter *presenter, uint64_t token);
// A tile packet of the watch's fresh picture; whole = its flags lack "more bands follow".
void mw_tile_watch_return_note_frame(mw_tile_presenter *presenter, uint64_t token, int whole);
// 0 when registered; -1 when the token is not the awaited one or the mark was used.
int mw_tile_watch_return_on_shown(mw_tile_presenter *presenter, uint64_t token,
                                  mw_tile_watch_return_fn callback, void *user);
void mw_tile_watch_return_poll(mw_tile_presenter *presenter);

// Near-copy patches may be advertised ("tilePatch"): scroll copy exactly on, residuals off, for
// kinds without a pool also no warmth and MW_WARMTH_LUT not "1", and the support file
// "near-copies" present (support_file_present). Logged once, the first time it answers 1.
struct mw_near_copies_facts {
    int scroll_copy; // 0 off, 1 on, 2 verify
    bool residual_on, pool, warmth_on, warmth_lut, support_file_present;
};
int mw_tile_near_copies_rule(const mw_near_copies_facts *facts, FILE *log);

// Kept screens for a capture of width × height ("motionScreens"): 3, or 0 with the reason.
struct mw_kept_screens_facts {
    bool motion_screens_off; // MW_RECEIVER_MOTION_SCREENS is "0"
    bool exact_picture;      // scroll copy on and an exact picture kept
    bool residual_on;
    uint64_t working_set, allocated;
};
int mw_tile_kept_screens_rule(const mw_kept_screens_facts *facts, uint32_t width, uint32_t height,
                              const char **reason);
// The bytes of free working set kept screens need for a capture: three 4-byte pictures over the
// 200 MiB floor.
uint64_t mw_tile_kept_screens_need(uint32_t width, uint32_t height);
// The answer for the presenter, logged when it changes ("[tile] kept screens off (...)" or
// "[tile] kept screens: 3 (...)").
int mw_tile_supports_kept_screens(mw_tile_presenter *presenter, uint32_t width, uint32_t height,
                                  const mw_kept_screens_facts *facts);
