// What the picture window asks of the scenes, the way in and the shield, through one table so
// the window works before those are built: the ready window's draw pass and idle screen, the
// standby scene renderer and state, the way in's step, the monitor shield and the updater's
// install button. The "none" table refuses every call: nothing is drawn, the way in never
// takes the window, no shield rises.
#pragma once

struct mw_disp;
struct SDL_Renderer;

enum mw_scene_kind_value {
    MW_SCENE_NONE = 0,
    MW_SCENE_DARK = 2,
    MW_SCENE_BLANK = 3,
    MW_SCENE_WINDOW = 4,
};

struct mw_disp_scene_ops {
    // Standby scene renderer on the window's renderer; null when it cannot be made.
    void *(*renderer_create)(void *ctx, SDL_Renderer *renderer);
    int (*renderer_premultiplied)(void *ctx, void *scene_renderer);
    void (*renderer_set_detail)(void *ctx, void *scene_renderer, int full);
    void (*renderer_destroy)(void *ctx, void *scene_renderer);
    // One draw pass of the ready window (mode 0 ready, 1 session without picture, 2 blank);
    // milliseconds the core may wait, or -1 when it drew nothing.
    int (*draw_standby)(void *ctx, mw_disp *d, int mode, int cable, int reconnecting);
    // Drops the idle screen's scene side: kind none, screens and textures released.
    void (*reset_idle)(void *ctx, mw_disp *d);
    // The standby scene's kind (mw_scene_kind_value).
    int (*scene_kind)(void *ctx, mw_disp *d);
    // Whether the standby hides the idle cursor; reset drops that flag.
    int (*cursor_hidden)(void *ctx, mw_disp *d);
    // 1 when the way in's step takes the window this time; 1 when the way in shows this
    // session's picture in its own borderless window.
    int (*way_in_step)(void *ctx, mw_disp *d);
    int (*way_in_borderless)(void *ctx, mw_disp *d);
    // Raises (1) or drops (0) the monitor shield over the other screens.
    void (*shield)(void *ctx, mw_disp *d, int up);
    // The ready window's "Install and Relaunch" button was clicked.
    void (*install_now)(void *ctx);
    void *ctx;
};

// The table that refuses everything.
const mw_disp_scene_ops *mw_disp_scene_ops_none(void);
