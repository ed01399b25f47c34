// What the ready window needs from its neighbours, given once when it is made: the standby
// scene renderer that keeps the card's crops as textures and draws the scene, the way in and
// back, the monitor's answers about where the window is, the core's updater and trackpad lines,
// the panel whose refresh paces it and the clock it runs on. A missing member means the
// neighbour is not there: no way step, always on the active Space and uncovered, the updater
// idle, no trackpad line.
#pragma once

#include "platform/clock/clock.h"
#include "receiver/base/neighbour_ops.h"
#include "receiver/display/disp.h"
#include "receiver/display/standby_model.h"

#include <stdint.h>

struct mw_display;

// The scene renderer's operations; `r` is the display record's scene renderer.
struct mw_ready_renderer_ops {
    void *(*create)(SDL_Renderer *renderer);
    int (*premultiplied)(void *r);
    void (*set_detail)(void *r, int lean);
    void (*destroy)(void *r);
    // Premultiplied ARGB32 rows (B, G, R, A bytes). 0 or -1.
    int (*upload_crop)(void *r, int screen, int crop, const uint8_t *pixels, int width, int height,
                       int row_bytes);
    void (*release_screen)(void *r, int screen);
    void (*move_screen)(void *r, int from, int to);
    void (*draw)(void *r, const mw_scene_item *items, int count);
    // Whether the idle screen is paced by SDL vsync for this renderer name and the value of
    // MW_RECEIVER_SCENE_VSYNC (may be null); refused gets 1 when the value was refused.
    int (*pacing_vsync)(const char *renderer_name, const char *value, int *refused);
};

struct mw_ready_deps {
    const mw_ready_renderer_ops *renderer;
    // The way in from the standby and the way's own step, once a pass.
    void (*way_in_from_standby)(void *ctx, mw_disp *d);
    void (*way_tick)(void *ctx, mw_disp *d, double now);
    void *way_ctx;
    // Where the window is: on the active Space (null: mw_disp_on_active_space), covered by
    // other windows, the main display asleep, the screen locked (null: the console's answer).
    int (*on_active_space)(void *ctx, mw_disp *d);
    int (*occluded)(void *ctx, mw_disp *d);
    int (*display_asleep)(void *ctx);
    int (*screen_locked)(void *ctx);
    void *monitor_ctx;
    const mw_upkeep_ops *upkeep;
    const mw_input_ops *input;
    // The panel whose refresh paces the idle link; null: an offscreen panel at the window's
    // display's refresh, made on first use.
    mw_display *panel;
    // Scene time and software pacing; null: the monotonic clock from the display's creation.
    const mw_clock *clock;
    // Every "[disp]" line; null: standard error.
    void (*log)(void *ctx, const char *line);
    void *log_ctx;
};
