// The display record: the receiver's one SDL window (the picture window), its renderer and
// NV12 picture texture, the mode flags that decide full screen, shield and cursor, the Mac's
// cursor, the window's local key queue and the ready window's idle-screen state. Created by
// mw_disp_create (receiver/display/picture_window.h), owned by the core, main thread only.
#pragma once

#include "platform/clock/clock.h"
#include "receiver/display/disp_scene_ops.h"
#include "receiver/input/local_keys.h"

#include <stddef.h>
#include <stdint.h>

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
struct mw_picture_layer;
struct mw_picture_bgra;
struct mw_window_shm;
union SDL_Event;

// Sees every event the picture window's poll takes from SDL's one queue before the window
// does; 1 when the event was another window's (the window layer's) and is taken.
using mw_disp_event_tap_fn = int (*)(void *ctx, const SDL_Event *e);

// Draws what lies over the picture (the scenes' overlay) into w x h BGRA words (row pitch in
// words): premultiplied, or straight alpha when `straight` (a renderer that cannot blend
// premultiplied colour). 1 when it drew, 0 when nothing lies over the picture.
using mw_disp_overlay_fn = int (*)(void *ctx, uint32_t *words, int w, int h, int pitch,
                                   int straight);

// Copies the (x, y, w, h) rectangle of the frame about to be presented (output pixels) into dst,
// rows of pitch words, as BGRA words whose alpha byte is not to be read. 0 when it did.
using mw_disp_frame_read_fn = int (*)(void *read_ctx, int x, int y, int w, int h, uint32_t *dst,
                                      int pitch);
// Told of each picture frame just before it is presented: the window's place on the screen and
// size (output pixels), and the reader of its pixels, valid only during the call. Nothing is read
// unless the hook reads it.
using mw_disp_frame_fn = void (*)(void *ctx, int screen_x, int screen_y, int w, int h,
                                  mw_disp_frame_read_fn read, void *read_ctx);

// Why full screen must wait ("the screen is locked", "the display is asleep"), or null. The
// core answers it; without an answer full screen never waits.
using mw_disp_locked_fn = const char *(*)(void *ctx);

// What the window is given at creation beside the fullscreen flag.
struct mw_disp_hooks {
    const mw_disp_scene_ops *scenes; // null: mw_disp_scene_ops_none()
    mw_disp_locked_fn locked_reason; // null: never locked
    void *locked_ctx;
    // Source of the SDL ticks of every rule here (Esc held, frame age, idle cursor); null
    // reads SDL_GetTicks. Must outlive the record.
    const mw_clock *ticks;
};

// The Mac's cursor over the picture.
struct mw_disp_cursor {
    int32_t x, y;
    int32_t ref_width, ref_height; // at least 1
    int32_t visible;
    int32_t shape; // 1..8, anything else draws the arrow
    int32_t large;
};

struct mw_disp_upload_stats {
    int64_t uploads, upload_total_us, upload_max_us;
    int64_t presents, present_total_us, present_max_us;
    int64_t cursor_redraws; // presents made only to move the cursor
    int64_t direct_draws;   // pictures drawn straight into the window's surface, not uploaded
    // Presents of a picture put from its shared memory straight to the X window: no renderer
    // draw, no copy into the window's surface.
    int64_t shm_puts;
    // Of those, puts of only what changed since the frame the window showed (none: nothing).
    int64_t shm_partial_puts;
};

// The ready window's idle-screen state, as far as the window itself reads it.
struct mw_disp_idle {
    int visible;
    uint32_t visibility_ticks; // last visibility check, bit 0 set
    int force_redraw;
    int vsync_choice; // -1 unknown
    // The install button, kept by the ready window's draw pass: shown, its rectangle in
    // layout pixels and the layout's size.
    int install_shown;
    int install_x, install_y, install_w, install_h;
    int layout_width, layout_height;
    uint32_t last_motion_ticks; // last mouse motion, for the idle cursor
};

struct mw_disp {
    SDL_Window *window;
    void *x_kept; // SDL's X connection (a Display), kept through a lost server; null off X
    SDL_Renderer *renderer;
    SDL_Texture *texture;
    uint32_t texture_format; // its SDL pixel format: NV12 for video, ARGB8888 for BGRA pictures
    int texture_width, texture_height;
    // The software renderer: video pictures are converted here into BGRA words (malloc'd).
    int software;
    // The software renderer with a BGRA picture of the output's own size: the layer's picture
    // is copied straight into the window's surface at each draw, and the texture is not kept.
    int texture_direct;
    uint8_t *converted;
    size_t converted_size;
    int drawable_width, drawable_height;
    int viewport_width, viewport_height; // output size the picture's viewport was set for
    int quit;
    int fullscreen;
    int watch_active, watch_saved_fullscreen;
    int streaming;
    int connecting;
    uint32_t last_frame_ticks;
    int window_forwarding;
    int input_capture;
    mw_local_key_queue local_input;
    uint32_t esc_down;
    uint32_t last_input_ticks;
    int ready_note;
    mw_disp_cursor cursor;
    uint8_t keys_down[16];
    int system_cursor_hidden;
    int presenter_shows_picture;
    void *scene_renderer;
    int way_back_pending;
    int way_back_flag;
    int stay_fullscreen;
    int fullscreen_deferred;
    int aside_auto;
    int pair_hint; // the standby asks the user to pair this Mac
    int ready_window_on_desktop;
    int show_on_imac;
    int stepped_aside;
    int dark;
    int night;
    int arrival;
    int session_open, session_holds;
    int reduce_motion;
    int scene_motion;
    int scene_detail_full;
    int64_t scene_start_ns;
    double scene_seconds_per_tick;
    mw_disp_idle idle;
    mw_disp_upload_stats stats;
    // The video presenter's picture layer and the SDL event its wake-up posts (0: none).
    mw_picture_layer *layer;
    uint32_t layer_event;
    int appearance_applied; // -1 none, 0 light, 1 dark
    int iso_keyboard;       // Mac codes 10 and 50 swap, as the event tap does on an ISO keyboard
    mw_disp_hooks hooks;
    // The monitor shield is up (the picture takes the screen), and the window level the picture
    // is kept at (0 normal); a system prompt lowers it under the prompt's own level.
    int shield_up;
    int window_level;
    // The window layer's share of the event queue (see mw_disp_set_event_tap).
    mw_disp_event_tap_fn event_tap;
    void *event_tap_ctx;
    // What is drawn over the picture before the Mac's cursor (mw_disp_set_overlay), and the
    // texture it goes through.
    mw_disp_overlay_fn overlay;
    void *overlay_ctx;
    SDL_Texture *overlay_texture;
    int overlay_width, overlay_height;
    int overlay_straight;
    // Told of each picture frame before it is presented (mw_disp_set_frame_hook).
    mw_disp_frame_fn frame_hook;
    void *frame_hook_ctx;
    // Puts of pictures in shared memory to the X window (state 0 not tried yet, 1 made, -1
    // the window cannot take them), and the picture such a put shows while the frame hook
    // reads it (the window's surface does not hold it).
    mw_window_shm *shm;
    int shm_state;
    const mw_picture_bgra *put_picture;
    // The frame the window shows from such puts (0: none, or something else drew since), the
    // layer's run it belongs to, and its size: a later frame of the same run needs only what
    // changed put.
    uint64_t put_frame, put_run;
    uint32_t put_width, put_height;
    // The window was exposed while it showed a put: the picture is put again, whole, once the
    // pass's events are in (a still picture sends no next frame to do it).
    int put_exposed;
};
