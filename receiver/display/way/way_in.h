// The way in and the way back, display side: a Mac connects, a cover goes over the whole
// screen, full screen is asked under it and the window's content becomes a plain sheet in the
// cover's colour; the cover comes off the first picture. After the session the ready window
// comes back under the cover and the cover fades off it. When full screen does not come it is
// asked once more, then the picture shows in a borderless window over the screen, made under
// the cover; when even that is refused the cover stays and waits.
//
// One record per receiver (mw_way), bound to one display record: a call with another display
// record starts it over. The record also keeps the session side (way_session.h). Driven by the
// draw pass (mw_way_in_from_standby, mw_way_tick) and the display's mode change
// (mw_way_in_step). Main thread only; times are seconds of the table's clock.
#pragma once

#include "receiver/display/way/way_ops.h"

#include <cstdint>

struct mw_disp;

enum mw_way_state_value {
    MW_WAY_IDLE = 0,
    MW_WAY_SHEET = 2,
    MW_WAY_BACK = 3,
    MW_WAY_PLAIN = 4,
    MW_WAY_LIGHT = 5,
};

struct mw_way_state {
    const mw_disp *owner;
    int state; // mw_way_state_value
    int night, plain;
    int was_window; // the standby was the ready window (1) or the ready screen (0)
    int full_screen_used;
    double start;
    int full_screen_asked, asks;
    double asked_at;
    int sheet_filled;
    uint32_t cover_colour, way_colour;
    int chrome_set, cover_asked, no_light, over_logged, refused_logged;
    int borderless, no_borderless_logged, no_screen;
    double back_start;
    int back_passes;
    double back_fade;
    // Set by the core through the display: a Mac is connected; its first picture waits.
    int mac_connected, picture_waiting;
};

// The session side's record (way_session.h); ms of the core's clock.
struct mw_way_session {
    uint64_t start; // at least 1 once running
    int decided;
    int result; // 0 undecided, 1 a way in runs, -1 none for this session
    int light_armed, light_running, sheet_told;
    uint64_t light_began;
};

struct mw_way {
    mw_way_ops ops;
    mw_way_state st;
    mw_way_session session;
};

// A record working through ops (copied); everything else zero.
void mw_way_init(mw_way *w, const mw_way_ops *ops);

// The state's name in the logs: "idle", "light", "sheet", "back", "plain".
const char *mw_way_state_name(int state);

// The core's word on the session: a Mac is connected, and its first picture waits.
void mw_way_set_session_flags(mw_way *w, mw_disp *d, int mac_connected, int picture_waiting);

// 1 when the way holds the window as it is; the mode change asks first and stops on 1.
int mw_way_in_step(mw_way *w, mw_disp *d);
// Every draw pass while a Mac connects: begins a way in when idle or going back.
void mw_way_in_from_standby(mw_way *w, mw_disp *d, double now);
// Every draw pass.
void mw_way_tick(mw_way *w, mw_disp *d, double now);
// This display owns the way and shows the session's picture in the borderless window.
int mw_way_in_borderless(const mw_way *w, const mw_disp *d);

// For the session side. Colour and plain may be null.
int mw_way_sheet_ready(const mw_way *w, const mw_disp *d, uint32_t *colour, int *plain);
int mw_way_in_running(const mw_way *w, const mw_disp *d, uint32_t *colour, int *plain);
void mw_way_no_light(mw_way *w, mw_disp *d);
int mw_way_is_plain(const mw_way *w, const mw_disp *d);

// The scene table's way members (disp_scene_ops.h), with the record as their context.
int mw_way_scene_step(void *way, mw_disp *d);
int mw_way_scene_borderless(void *way, mw_disp *d);
