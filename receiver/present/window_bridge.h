// The tile presenter shown in the picture window. The presenter draws on an offscreen panel
// on the real clock; every drawable that reaches its glass is held for scan-out and handed, as
// a picture lending the drawable's own pixels, to the window's picture layer, which the
// window's main thread draws. The hand-over (and a 10-bit frame's narrowing to 8 bits) runs on
// a worker of its own, newest frame first, so the panel's vblanks never wait for it.
#pragma once

#include "receiver/present/tile_present.h"

#include <cstdint>
#include <vector>

struct mw_picture_layer;
struct mw_tile_window;

// base: the presenter's configuration (display, flip sink and device are the bridge's; the
// rest is used as given). refresh_hz 0: 60. nullptr when the panel or the presenter cannot be
// made (logged). Nothing is shown until the presenter's window update turns the picture on.
mw_tile_window *mw_tile_window_create(mw_picture_layer *layer, const mw_tile_presenter_config *base,
                                      double refresh_hz);
void mw_tile_window_destroy(mw_tile_window *window);
mw_tile_presenter *mw_tile_window_presenter(mw_tile_window *window);
// The window the picture is shown in (full screen, its size, the system cursor) for the
// presenter's way in and back; null: none. The view itself is the picture layer: hiding it
// hides the layer and stops handing frames on. Main thread.
void mw_tile_window_set_host(mw_tile_window *window, const mw_tile_window_ops *host);
// The view's scene host, which the view's layer answers: what the window draws over the
// picture. Null (the default): no scene over the picture. Main thread.
void mw_tile_window_set_view_host(mw_tile_window *window, void *host);
// Pictures handed to the layer so far. Each is a BGRA picture: the flipped words as they are,
// so the window shows the panel's pixels exactly.
uint64_t mw_tile_window_pictures(const mw_tile_window *window);
// Whole frames the bridge copied out of flipped drawables so far: an 8-bit frame is lent to the
// window where it lies (the drawable held until the window lets go), a 10-bit one is narrowed.
uint64_t mw_tile_window_copies(const mw_tile_window *window);

// One flipped frame (BGRA8 or BGR10A2 words, rows of width * 4 bytes) as NV12 into a picture
// of the same size, with the colour matrix the window's renderer uses for that size.
void mw_tile_window_to_nv12(const uint8_t *pixels, uint32_t width, uint32_t height, bool deep,
                            uint8_t *y, size_t y_pitch, uint8_t *uv, size_t uv_pitch);

// A flipped BGR10A2 frame as BGRA8 words (the nearest 8-bit code of each channel, opaque),
// the kind of picture the window shows.
void mw_tile_window_to_bgra8(const uint8_t *pixels, uint32_t width, uint32_t height,
                             std::vector<uint8_t> &out);
