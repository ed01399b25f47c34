// The picture window as the program's display service.
#pragma once

#include "receiver/base/disp_info.h"

#include <cstddef>
#include <cstdint>

// Why full screen must wait, from the console's lock state and the display's sleep: "the
// display is asleep", "the screen is locked", or null (also when
// MW_RECEIVER_FULLSCREEN_WAIT_UNLOCK is "0"). The picture window asks it; ctx is unused.
const char *mw_session_locked_reason(void *ctx);

// The members of mw_program_ops; `display` is the window's mw_disp.
void *mw_picture_window_create(bool windowed, char *err, size_t err_size, void *ctx);
void mw_picture_window_show(void *display, void *ctx);
bool mw_picture_window_poll(void *display, void *ctx); // true: quit asked
void mw_picture_window_wait(void *display, int ms, void *ctx);
void mw_picture_window_destroy(void *display, void *ctx);
// The socket reader's wake: one user event type (0 when none is left), pushed from any thread.
uint32_t mw_picture_window_wake_register(void *ctx);
bool mw_picture_window_wake_push(uint32_t type);
// The display's facts for the session; -1 while the desktop mode is unknown.
int mw_picture_window_info(void *display, mw_disp_info *out);

// The shield's level (0 while the picture does not take the screen) and the picture window's
// level, for the tile presenter's system-prompt rule.
int mw_picture_window_shield_level(void *display);
int mw_picture_window_level(void *display);
void mw_picture_window_set_level(void *display, int level);

// The Mac's day or night and whether the light arrival plays (the scenes' night).
void mw_picture_window_set_night(void *display, int night, bool light_arrival);
// The picture takes the window (or gives it back); the Mac's cursor drawn over the picture.
void mw_picture_window_set_streaming(void *display, bool on);
void mw_picture_window_set_aside_auto(void *display, bool on);
void mw_picture_window_set_pair_hint(void *display, bool on);
// For the loop's wait: ms since the last key or mouse event in the window (-1 none), and
// whether the standby animates or waits for a redraw.
int64_t mw_picture_window_ms_since_input(void *display);
bool mw_picture_window_animating(void *display);
// The refresh period of the window's display in whole ms (at least 1), 0 unknown.
int mw_picture_window_frame_ms(void *display);
bool mw_picture_window_needs_redraw(void *display);
void mw_picture_window_upload_nv12(void *display, const uint8_t *y, int y_pitch, const uint8_t *uv,
                                   int uv_pitch, int width, int height);
void mw_picture_window_set_mac_cursor(void *display, int x, int y, int width, int height,
                                      bool visible, int type, bool large);
void mw_picture_window_clear_mac_cursor(void *display);
// The SDL window (an SDL_Window), for the video presenter; null without one.
void *mw_picture_window_sdl(void *display);
// The tile presenter shows the picture and the Mac's cursor as the system cursor: the window
// draws no cursor of its own meanwhile.
void mw_picture_window_set_presenter_cursor(void *display, bool on);
// Whether the window is in full screen now (not only asked to be), and a switch into or out of
// it.
bool mw_picture_window_full_screen(void *display);
void mw_picture_window_toggle_full_screen(void *display);
// Watching on this machine: the window leaves the screen (its full-screen mode kept) and comes
// back when the watch ends. Only with MW_WATCH_ON_IMAC exactly "1".
void mw_picture_window_watch_mode(void *display, bool on);
// Gives the window the video presenter's layer (an mw_picture_layer) and its wake event; null
// detaches.
void mw_picture_window_attach_layer(void *display, void *layer, unsigned wake_event);
// What the window draws over the picture (see mw_disp_overlay_fn); null: nothing.
void mw_picture_window_set_overlay(void *display,
                                   int (*fn)(void *ctx, uint32_t *words, int w, int h, int pitch,
                                             int straight),
                                   void *ctx);
// Who is told of each picture frame just before it is presented (see mw_disp_frame_fn); null:
// no one.
void mw_picture_window_set_frame_hook(
    void *display,
    void (*fn)(void *ctx, int screen_x, int screen_y, int w, int h,
               int (*read)(void *read_ctx, int x, int y, int w, int h, uint32_t *dst, int pitch),
               void *read_ctx),
    void *ctx);
// The picture drawn again from its layer (with what lies over it).
void mw_picture_window_draw_layer(void *display);
// The put of the last picture, if still under way, waited for and its picture let go of.
void mw_picture_window_settle_put(void *display);
// The computer's name (the host name without its domain when the system has none).
void mw_picture_window_computer_name(char *buf, size_t size);
// The screen saver and display sleep: held off for a session (or keep-unlocked), allowed again
// while idle. SDL holds them off from its start, so idle needs the explicit allow.
void mw_picture_window_keep_awake(void *display);
void mw_picture_window_allow_sleep(void *display);
// System Settings is open on this machine for the Mac: the window leaves full screen meanwhile.
void mw_picture_window_set_show_on_imac(void *display, bool on);
bool mw_picture_window_on_active_space(void *display);
// A Mac was paired: the ready screen redraws.
void mw_picture_window_mark_paired(void *display);
// One colour over the whole window (the blank and the panel refresher, 0..255 a channel); -1s
// let the window draw its own picture again.
void mw_picture_window_fill(void *display, int red, int green, int blue);
// This machine's desktop with the ready window (the iMac was used on standby), or the window's
// own mode again; and whether a session runs and the hand-over holds.
void mw_picture_window_set_ready_window(void *display, bool on);
void mw_picture_window_set_session(void *display, bool live, bool handover_holds);
