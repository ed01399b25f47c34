// What the way in and way back ask of the picture window, the cover and the standby scene, in
// one table: the real one works SDL, X and the light backdrop (way_window_x11.h); a test gives
// a scripted one. A null member does nothing, or answers 0 (settled answers 1, as a window
// that is not there has nothing left to move).
#pragma once

#include "receiver/display/light/light_backdrop.h"
#include "receiver/display/standby_model.h"

#include <cstdint>

struct mw_disp;

struct mw_way_ops {
    // Seconds on the clock the draw pass gives the way (the cover's media clock).
    double (*now)(void *ctx);
    // The cover over the whole screen, shared with the presenter; null: none can be put up.
    mw_light_backdrop *(*cover)(void *ctx);
    // What the cover goes over (the picture window's handle, for the cover's screen).
    const void *(*picture)(void *ctx);
    // The standby scene's state (its kind and the sheet the way writes) and its layout.
    mw_scene_state *(*scene)(void *ctx);
    const mw_scene_layout *(*layout)(void *ctx);
    // The display's mode change, which asks for full screen (or leaves it) as the mode says.
    void (*apply_mode)(void *ctx, mw_disp *d);
    // Once a pass, before the way looks: moves that have settled are noted as over.
    void (*poll)(void *ctx);
    // The window's full-screen flag as the toolkit has it.
    int (*in_full_screen)(void *ctx);
    // Settled in (want 1) or out of (want 0) full screen; 0 while a move runs.
    int (*settled)(void *ctx, int want);
    // A move into or out of full screen began less than 3 s ago.
    int (*moving)(void *ctx);
    void (*watch_moves)(void *ctx);
    // Asks for full screen once more, directly (the window is flagged full screen already).
    void (*toggle_full_screen)(void *ctx);
    // The cover chrome: the window's own background in the colour (on), or as it was (off).
    void (*set_chrome)(void *ctx, int on, uint32_t colour);
    // The borderless window over the whole screen (on) or put back as it was (off); 1 when done.
    int (*borderless)(void *ctx, int on);
    int (*is_borderless)(void *ctx);
    // The move hold: given back now (fade in seconds), and its deadline looked at.
    void (*hold_give_back)(void *ctx, const char *reason, double seconds);
    void (*hold_check)(void *ctx);
    void *ctx;
};

// Puts the cover up over the picture's screen: plain, its backdrop reset to the colour; else
// the cover on its backdrop. 0 when there is no screen (or no cover), 1 when it went up.
int mw_picture_window_cover_up(mw_light_backdrop *cover, const void *picture, int plain,
                               uint32_t colour, double fade_in);
