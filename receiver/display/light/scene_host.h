// A scene host: a layer tree with an offscreen panel at the window's refresh, where the GPU
// relight layers and their links live. Such a layer shows in its host as a layer whose contents
// are its last flipped drawable. The picture view's host holds a hole layer standing for the
// picture: what lies under the picture, the opening cut through it and what lies over it
// compose into one premultiplied overlay, which the picture window draws over the picture.
// The cover's host wraps the cover's root layer, which the cover composes itself.
//
// Main thread only, except that the GPU layers draw on the panel's thread.
#pragma once

#include "platform/display/display.h"
#include "platform/ui/layer.h"
#include "receiver/display/light/relight_gpu_layer.h"

#include <cstdint>

struct mw_scene_host;

struct mw_scene_host_config {
    double width = 0, height = 0; // points
    double scale = 1;             // pixels a point (not above 0: 1)
    double refresh_hz = 60;       // the window's refresh (out of 1..1000: 60)
    bool hole = false;            // a hole standing for the picture
    mw::ui::LayerRef root;        // the tree to host in; null: a new root of the size
};

mw_scene_host *mw_scene_host_create(const mw_scene_host_config &config);
// Frees the GPU layers it holds, then its panel.
void mw_scene_host_destroy(mw_scene_host *host);

const mw::ui::LayerRef &mw_scene_host_root(const mw_scene_host *host);
// The picture's stand-in, or null for a host without one.
const mw::ui::LayerRef &mw_scene_host_hole(const mw_scene_host *host);
double mw_scene_host_scale(const mw_scene_host *host);
// Follows the window's size: the root (when the host made it) and the hole take the bounds.
void mw_scene_host_resize(mw_scene_host *host, double width, double height, double scale);

// A relight drawn on the GPU, shown in the host: the panel, the size and the scale are the
// host's. Answers the layer standing for it (z position 5, just above the picture), or null
// when the host has no area or the GPU layer did not start (the caller builds the layers).
// The host owns the GPU layer until mw_scene_host_remove_gpu.
mw::ui::LayerRef mw_scene_host_relight_gpu(mw_scene_host *host, mw_relight_gpu_params params);
// The GPU layer behind a stand-in, or null.
mw_relight_gpu_layer *mw_scene_host_gpu_of(const mw_scene_host *host,
                                           const mw::ui::LayerRef &stand_in);
// Takes the stand-in off the host and frees its GPU layer; nothing for another layer.
void mw_scene_host_remove_gpu(mw_scene_host *host, const mw::ui::LayerRef &stand_in);

// Picks up the GPU layers' flips as contents; 1 when one flipped since the last call.
int mw_scene_host_update(mw_scene_host *host);
// The tree changed outside its animations (layers added, removed or set): drawn again.
void mw_scene_host_touch(mw_scene_host *host);
// 1 while what the host shows moves: an animation of a shown layer runs, a GPU layer still
// draws or flipped, the tree was touched, or what showed at the last composition is to go (one
// more frame takes it off). A still scene draws once: the window need not draw it again.
int mw_scene_host_animating(mw_scene_host *host, double now);

// The overlay at media time `now`: w x h premultiplied BGRA words (row pitch in words), the
// host's tree drawn to fill them (a still tree is drawn once and kept). 0 with the words
// untouched when nothing but the hole shows.
int mw_scene_host_compose(mw_scene_host *host, double now, uint32_t *out, int w, int h, int pitch);

// Premultiplied BGRA words to straight alpha in place, for a renderer that blends only straight
// colour.
void mw_scene_overlay_straighten(uint32_t *words, int w, int h, int pitch);
