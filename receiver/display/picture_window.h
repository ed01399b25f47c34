// The picture window: creation, the mode (full screen, shield, cursor), the NV12 picture and
// its present, the mode setters and the display facts. Main thread only.
#pragma once

#include "receiver/base/disp_info.h"
#include "receiver/display/disp.h"
#include "receiver/display/disp_clock.h"

#include <stddef.h>
#include <stdint.h>

// New record (window hidden), or null after logging why. mw_disp_create takes no hooks: no
// scenes, never locked, SDL's own ticks.
mw_disp *mw_disp_create(int fullscreen);
mw_disp *mw_disp_create_with(int fullscreen, const mw_disp_hooks *hooks);
// Draws the first ready window frame and shows the window.
void mw_disp_show(mw_disp *d, int cable);
void mw_disp_destroy(mw_disp *d);
void mw_disp_reset_idle(mw_disp *d);
SDL_Window *mw_disp_window(mw_disp *d);
// The X window behind the SDL window; 0 without one.
unsigned long mw_disp_x_window(mw_disp *d);

// The picture: a texture of that size (kept when it already is), then one frame uploaded
// from its Y and interleaved UV planes and presented. Nothing for planes, pitches or sizes
// that do not describe a picture.
int mw_disp_ensure_nv12(mw_disp *d, int width, int height);
void mw_disp_upload_nv12(mw_disp *d, const uint8_t *y, int y_pitch, const uint8_t *uv, int uv_pitch,
                         int width, int height);
// The same for a picture of BGRA8 words (rows of pitch bytes): uploaded as it is into a BGRA
// texture, so neither the upload nor the draw converts colour.
void mw_disp_upload_bgra(mw_disp *d, const uint8_t *pixels, int pitch, int width, int height);
// The video presenter's picture layer: its wake-up event (an SDL user event type) makes the
// event pump draw the layer. Null detaches.
void mw_disp_attach_layer(mw_disp *d, mw_picture_layer *layer, uint32_t wake_event);
// Takes the layer: a new picture is uploaded and presented, a moved cursor presents again, a
// hidden layer leaves the window black. Also what draws the picture again while what lies
// over it moves.
void mw_disp_draw_layer(mw_disp *d);
// Draws the picture and the Mac's cursor without presenting (the present's first half).
void mw_disp_draw_picture(mw_disp *d);
void mw_disp_present_picture(mw_disp *d);
// Waits until the server has read the picture put last, if that put is still under way, and
// lets go of the picture (before whoever lent it takes its pictures back).
void mw_disp_settle_put(mw_disp *d);
// What is drawn over the picture, before the Mac's cursor, at every draw of it; null: nothing.
void mw_disp_set_overlay(mw_disp *d, mw_disp_overlay_fn fn, void *ctx);
// Who is told of each picture frame before it is presented (see mw_disp_frame_fn); null: no one.
void mw_disp_set_frame_hook(mw_disp *d, mw_disp_frame_fn fn, void *ctx);
// Tells the hook of the frame about to be presented, whoever drew it (the picture, or the
// standby that a cover fades off).
void mw_disp_offer_frame(mw_disp *d);
// Tells the hook of the frame and presents what the renderer drew. The window then shows the
// renderer's frame, no picture put from shared memory.
void mw_disp_present_drawn(mw_disp *d);
// Stores the Mac's cursor; redraws the picture when no frame came for more than 40 ms.
void mw_disp_set_cursor(mw_disp *d, int x, int y, int ref_width, int ref_height, int visible,
                        int shape, int large);
void mw_disp_take_upload_stats(mw_disp *d, mw_disp_upload_stats *out);

void mw_disp_set_streaming(mw_disp *d, int on);
// The tile presenter shows the picture with the Mac's cursor as the system cursor (on), or
// stops: while on, the window draws no cursor of its own and leaves the system cursor alone.
void mw_disp_set_presenter_cursor(mw_disp *d, int on);
void mw_disp_apply_mode(mw_disp *d);
int mw_disp_is_fullscreen(mw_disp *d); // the mode asked for
// Whether the window is in full screen now, and a switch into or out of it (the presenter's
// return to full screen after the window left it). Nothing while watching.
int mw_disp_window_in_fullscreen(mw_disp *d);
void mw_disp_toggle_fullscreen(mw_disp *d);
int mw_disp_handover_holds(mw_disp *d);
int mw_disp_standby_shown(mw_disp *d);
int mw_disp_standby_pending(mw_disp *d);
void mw_disp_set_aside_auto(mw_disp *d, int on);
// The standby's hint that asks the user to pair this Mac: kept for the standby scene, which
// draws the idle screen again when it changes.
void mw_disp_set_pair_hint(mw_disp *d, int on);
int mw_disp_pair_hint(const mw_disp *d);
void mw_disp_set_ready_window(mw_disp *d, int on);
void mw_disp_set_ready_note(mw_disp *d, int on);
void mw_disp_set_show_on_imac(mw_disp *d, int on);
void mw_disp_set_stepped_aside(mw_disp *d, int on);
int mw_disp_is_dark(mw_disp *d);
int mw_disp_reduce_motion(mw_disp *d);
void mw_disp_set_night(mw_disp *d, int night);
void mw_disp_set_arrival(mw_disp *d, int on);
// The Mac's day or night (-1 unknown, 0, 1) and whether the light arrival plays, as the core
// tells them: the dark scene's night and its arrival follow the Mac rather than this machine's
// clock once the Mac has said.
void mw_disp_set_mac_night(mw_disp *d, int night, int light_arrival);
// Night for the scenes at the local hour (0..23): the Mac's word when known, else the hours
// 20:00 to 06:00. The arrival flag as last set.
int mw_disp_night_now(mw_disp *d, int hour);
int mw_disp_arrival(mw_disp *d);
void mw_disp_set_session_flags(mw_disp *d, int open, int holds);
void mw_disp_set_window_forwarding(mw_disp *d, int on);
void mw_disp_set_input_capture(mw_disp *d, int on);
int mw_disp_window_forwarding(mw_disp *d);
int mw_disp_input_capture(mw_disp *d);
uint32_t mw_disp_last_input_ticks(mw_disp *d);
// The standby scene moves, or a redraw waits for its draw pass. Both only while a scene renderer
// draws and no picture streams: the flag is left set where nothing would ever draw it.
int mw_disp_animating(mw_disp *d);
int mw_disp_needs_redraw(mw_disp *d);
int mw_disp_on_active_space(mw_disp *d);
void mw_disp_fill(mw_disp *d, float red, float green, float blue);
// The fill ends: the window draws its own picture again at its next pass.
void mw_disp_fill_clear(mw_disp *d);
void mw_disp_mark_paired(mw_disp *d);
// Whether the key at this Mac code is held through window forwarding.
int mw_disp_key_held(const mw_disp *d, int mac_code);

// The watch-on-iMac hold kept in the record: applied first by every mode change (leaves full
// screen, drops the shield, shows both cursors, hides the window; 1 when it acted), and set by
// the core when MW_WATCH_ON_IMAC is exactly "1".
int mw_watch_hold_apply(mw_disp *d);
void mw_disp_watch_hold_set(mw_disp *d, int on);

// The shield's window level while the picture takes the screen (just above the status level,
// still below pop-up menus), else 0; and the picture window's level, which the tile presenter
// sets under a system prompt. X has no numbered levels: the level is kept in the record.
int mw_shield_window_level(const mw_disp *d);
int mw_disp_window_level(const mw_disp *d);
void mw_disp_set_window_level(mw_disp *d, int level);

int mw_disp_get_info(mw_disp *d, mw_disp_info *out);
// Window frame in points, y from the bottom of its display; each out may be null.
int mw_disp_get_window_frame(mw_disp *d, int *x, int *y, int *width, int *height);

// Appearance: 1 dark, 0 light, from the "appearance" word switch, else the system's
// "AppleInterfaceStyle" in the global defaults domain. The window's native appearance is only
// recorded here (appearance_applied): there is nothing native to tint.
int mw_disp_read_appearance(void);
void mw_disp_window_appearance(mw_disp *d);
void mw_disp_window_appearance_reset(mw_disp *d);

// The computer name (the system's, else the host name cut at the first ".").
void mw_local_computer_name(char *buf, size_t size);
