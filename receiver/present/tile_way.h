// The presenter's side of the picture window's life: the session's picture shown and put away
// (the window update), the way in (the hand-over rise, or the plain cover, over the switch from
// the ready screen to the first picture), the way back (the sunset, or the plain cover, over
// the last picture), the window's return to full screen under a cover, the picture hidden
// while the Mac's screens sleep, keep-warm, the arrival style, the wisp stage and the
// brightness HUD. Main thread. Times are the display's media time in seconds.
//
// The scenes are asked for through mw_tile_scene_ops; the view and its window through
// mw_tile_window_ops. With neither (the "none" tables) every scene is refused and the picture
// simply shows and hides.
#pragma once

#include "receiver/base/once_mark.h"
#include "receiver/present/tile_scene_ops.h"

#include <cstdint>
#include <string>

struct mw_tile_presenter;

// The view the picture is drawn in, and its window.
struct mw_tile_window_ops {
    void (*view_set_hidden)(void *ctx, int hidden);
    // The view's own layer for scenes to draw in; null when the view's layer is the drawing
    // layer itself (direct mode: no scene can be drawn over the picture).
    void *(*view_layer)(void *ctx);
    void *(*window)(void *ctx); // the window handle scenes cover, or null
    int (*full_screen)(void *ctx);
    void (*toggle_full_screen)(void *ctx);
    double (*backing_scale)(void *ctx);
    void (*frame_size)(void *ctx, double *width, double *height);
    // The system cursor, shown again when the presenter hid it.
    void (*show_system_cursor)(void *ctx);
    void *ctx;
};
// A window table with nothing behind it: no layer, no window, never full screen.
const mw_tile_window_ops *mw_tile_window_ops_none(void);

// A re-present of the current frame on the present queue (keep-warm).
using mw_tile_keep_warm_fn = void (*)(void *ctx, mw_tile_presenter *presenter);

struct mw_tile_way {
    const mw_tile_scene_ops *scenes = nullptr; // null: none
    const mw_tile_window_ops *window = nullptr;
    mw_tile_keep_warm_fn keep_warm_present = nullptr;
    void *keep_warm_ctx = nullptr;

    bool view_hidden = true;
    // Arrival style: light arrival on; reduced (Reduce Motion, or "Sunrise and sunset" off).
    bool arrival_light = true, arrival_reduced = false, arrival_night = false;
    double wisp_stage = -1;
    bool keep_warm = false;
    bool way_in_armed = false;
    uint32_t sheet_colour = 0;
    std::string sheet_line;
    bool cover_at_once = false;
    void *rise = nullptr;
    void *rise_layers = nullptr;
    double rise_end = 0;
    int rise_soft = 0; // 0 none, 1 pending, 2 done
    bool light_own_window = false, cover_own_window = false;
    bool cover_plain = false, cover_up = false;
    uint64_t cover_mark = 0;
    bool sunset_running = false;
    void *sunset_layers = nullptr;
    double sunset_end = 0;
    int fs_return = 0; // 0 none, 1 asked, 2 watching
    double fs_return_at = 0;
    bool fs_entered = false;
    bool woke_hidden = false;
    uint64_t woke_mark = 0;
    void *hud_layer = nullptr;
    uint64_t hud_generation = 0;
    double hud_hide_at = -1;
    double last_frame_at = 0, last_keep_warm_at = -1;
    uint64_t issued_seen = 0; // presents issued at the last poll

    // The watch return: the fresh picture awaited by token, and who to tell once it shows.
    mw_once_mark return_mark{};
    uint64_t return_token = 0;
    void (*return_callback)(void *user, uint64_t token) = nullptr;
    void *return_user = nullptr;
};

// Presents issued so far (under stats_lock).
uint64_t mw_tile_presents_issued(mw_tile_presenter *presenter);

void mw_tile_window_update(mw_tile_presenter *presenter, int on);
void mw_tile_sunset_over(mw_tile_presenter *presenter, int hide);
void mw_tile_hand_over_clear(mw_tile_presenter *presenter, int keep_dark);
// 1 when the picture's window is in full screen, or there is no presenter or no window.
int mw_tile_window_counts_as_full_screen(mw_tile_presenter *presenter);
void mw_tile_window_left_full_screen(mw_tile_presenter *presenter);
// The window came into full screen (its notification).
void mw_tile_window_entered_full_screen(mw_tile_presenter *presenter);

void mw_tile_set_keep_warm(mw_tile_presenter *presenter, int on);
void mw_tile_set_arrival(mw_tile_presenter *presenter, int light, int reduced, int night);
void mw_tile_set_wisp_stage(mw_tile_presenter *presenter, double stage);
void mw_tile_show_brightness_hud(mw_tile_presenter *presenter, int dark, double level);
void mw_tile_mac_screens_woke(mw_tile_presenter *presenter);
void mw_tile_hide_picture(mw_tile_presenter *presenter, int hide);
// A new frame arrived (keep-warm counts from it).
void mw_tile_way_note_frame(mw_tile_presenter *presenter, double at);

void mw_tile_way_in_arm(mw_tile_presenter *presenter, uint32_t sheet_colour, const char *line);
void mw_tile_way_in_cover_at_once(mw_tile_presenter *presenter);
int mw_tile_way_in_covered(mw_tile_presenter *presenter);
int mw_tile_hand_over_rise(mw_tile_presenter *presenter, int own_window);
int mw_tile_way_in_cover(mw_tile_presenter *presenter);
void mw_tile_way_in_space(mw_tile_presenter *presenter);
void mw_tile_way_in_windowed(mw_tile_presenter *presenter);
void mw_tile_way_in_session_ended(mw_tile_presenter *presenter);
void mw_tile_hand_over_first_picture(mw_tile_presenter *presenter);
void mw_tile_way_in_over_video(mw_tile_presenter *presenter);
void mw_tile_way_in_poll(mw_tile_presenter *presenter);
