// The zero-copy video presenter: decoded pictures of the video decoder go to the window's
// picture layer by reference (the main thread uploads the newest once into its renderer's
// NV12 texture; no pixel is copied here). The last three pictures shown stay alive while the
// window may still read them. It also carries the Mac's cursor as the arrow image and the
// frame-identity hand-over: after the core asks for a fresh picture the view stays hidden
// until one of that identity was shown, then a callback runs on the main thread.
//
// mw_vtp_show and mw_vtp_show_identified run on a decoder thread and never call SDL;
// everything else runs on the main thread.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/display/picture_layer.h"
#include "platform/video/video_frame.h"
#include "receiver/base/once_mark.h"

struct SDL_Window;

using mw_vtp_first_frame_fn = void (*)(void *user, uint64_t identity);

struct mw_vtp_stats {
    uint32_t shown;
    uint32_t show_samples;
    uint64_t show_sum_us;
    int64_t show_max_us;
};

struct mw_vtp {
    mw_picture_layer *layer;
    bool owns_layer;
    double backing_scale;
    mw_vframe *kept[3];
    int ring;
    int visible;               // main thread only
    double cursor_x, cursor_y; // the tip as a fraction of the picture
    std::mutex lock;
    mw_vtp_stats stats;
    mw_once_mark mark;
    uint64_t identified_shown;
    uint64_t callback_identity;
    mw_vtp_first_frame_fn callback;
    void *callback_user;
};

// Attaches to an SDL window (X11 or Wayland): its picture layer wakes the main thread with
// one SDL user event. Null with "[vtp] no Cocoa window: %s" for another kind of window.
mw_vtp *mw_vtp_attach(SDL_Window *window);
// A presenter over a given layer (not owned), at a backing scale; no SDL at all.
mw_vtp *mw_vtp_create(mw_picture_layer *layer, double backing_scale);
void mw_vtp_free(mw_vtp *vtp);
// The layer the window draws (the picture window uploads it).
mw_picture_layer *mw_vtp_layer(mw_vtp *vtp);
// The user event type the attached layer posts (0 when not attached to a window).
uint32_t mw_vtp_wake_event(void);
// A descriptor the attached layer's wake-up also writes one byte to (the main loop's self-pipe),
// so a loop waiting in poll on it draws a new picture at once instead of at its timeout; -1
// none. After it returns with -1 nothing is written any more, so the caller may close it.
void mw_vtp_set_wake_fd(int fd);

void mw_vtp_show(mw_vtp *vtp, mw_vframe *picture);
void mw_vtp_set_visible(mw_vtp *vtp, int visible);
void mw_vtp_set_cursor(mw_vtp *vtp, double x, double y, double width, double height, int visible);
int mw_vtp_take_stats(mw_vtp *vtp, mw_vtp_stats *out);
void mw_vtp_handover_reset(mw_vtp *vtp);
void mw_vtp_handover_expect(mw_vtp *vtp, uint64_t identity);
void mw_vtp_show_identified(mw_vtp *vtp, mw_vframe *picture, uint64_t identity);
int mw_vtp_on_first_frame(mw_vtp *vtp, uint64_t identity, mw_vtp_first_frame_fn callback,
                          void *user);
void mw_vtp_poll_first_frame(mw_vtp *vtp);
