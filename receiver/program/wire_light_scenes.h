// The light over the screen, as the tile presenter asks for it: the scene table over the light
// modules, the picture view's scene host (what the window draws over the picture) and the cover
// (the light backdrop in its own X window, whose root is the second host).
//
// Hosts are handed to the presenter as mw_scene_host pointers: the view's host answers the
// bridge's view layer, and the backdrop's `up` answers the cover's host. The presenter's picture
// stands only in a host with a hole (the view's). Scenes, layers and rises are the table's own
// handles. Main thread; one media clock for everything (the program's monotonic clock).
#pragma once

#include "platform/clock/clock.h"
#include "platform/dispatch/main_queue.h"
#include "platform/gpu/gpu.h"
#include "receiver/display/light/scene_host.h"
#include "receiver/present/tile_scene_ops.h"

#include <cstdint>
#include <cstdio>

struct mw_light_scenes;
struct mw_light_backdrop;

struct mw_light_scenes_config {
    mw_gpu_device *device = nullptr; // null: every relight is built as layers
    const mw_clock *clock = nullptr; // the media clock; null: the real monotonic clock
    double refresh_hz = 60;          // the picture window's
    FILE *log = nullptr;             // the "[tile]" and "[light]" lines; null: standard error
    bool cover = true;               // the cover's own window (false: no backdrop ever goes up)
};

mw_light_scenes *mw_light_scenes_create(const mw_light_scenes_config &config);
void mw_light_scenes_destroy(mw_light_scenes *s);

// The table, valid while s lives (null for none: the presenter then refuses every scene).
const mw_tile_scene_ops *mw_light_scenes_ops(mw_light_scenes *s);
mw_scene_host *mw_light_scenes_view_host(mw_light_scenes *s);
// Where delayed steps and the GPU layers' last stops go; the cover waits for it. Null detaches
// (the loop is over).
void mw_light_scenes_set_main_queue(mw_light_scenes *s, mw_main_queue *queue);

// The cover over the whole screen, made on first ask once the main queue is there; the way in
// and back share it with the presenter's scenes. Null without a queue or a cover window.
mw_light_backdrop *mw_light_scenes_cover(mw_light_scenes *s);
// Media seconds now.
double mw_light_scenes_now(const mw_light_scenes *s);
// One pass: the view's host follows the window's size (points and pixels a point), and the
// cover, while up, shows its frame. 1 while anything moves or flipped: the window draws again.
int mw_light_scenes_step(mw_light_scenes *s, double width, double height, double scale);
// 1 while a host moves, flipped, or the cover is up.
int mw_light_scenes_animating(mw_light_scenes *s);
// The picture window's frame about to be presented (its place on the screen, its size and its
// reader; see mw_disp_frame_fn), with the scenes as ctx: the cover composes over it while up and
// not opaque. Otherwise nothing is read.
void mw_light_scenes_frame_presented(void *scenes, int screen_x, int screen_y, int width,
                                     int height,
                                     int (*read)(void *read_ctx, int x, int y, int w, int h,
                                                 uint32_t *dst, int pitch),
                                     void *read_ctx);
