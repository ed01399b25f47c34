/*
 * Passes decoded pictures to a picture layer by reference, keeps the latest three alive, and runs
 * a hand-over that reveals the view once an awaited picture has been shown. Decoder threads put
 * pictures in, the layer's wake-up reaches the main loop as an SDL event and a pipe byte, and the
 * main thread polls for the hand-over. The order there is expect, then register a callback, then
 * poll; the picture may arrive before or after the registration. The presenter's lock guards the
 * ring, statistics, cursor position and hand-over state, while visibility belongs to the main
 * thread.
 */
#include "receiver/intake/video_presenter.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <new>
#include <unistd.h>

#include "platform/clock/clock.h"
#include "receiver/intake/cursor_arrow.h"

namespace {

// Zero means that no event type is registered yet; push_wake then posts no event but still writes
// to the pipe.
std::atomic<uint32_t> g_wake_event{0};

int64_t now_us() {
    return mw_clock_monotonic_ns() / 1000;
}

// The window's wake-up: one user event for the main thread (SDL_PushEvent is thread-safe).
std::mutex g_wake_fd_lock;
int g_wake_fd = -1;

// The descriptor has to be non-blocking: a blocking write to a full pipe would wait here with the
// lock held.
void push_wake(void *) {
    SDL_Event e{};
    e.type = g_wake_event.load();
    if (e.type) SDL_PushEvent(&e);
    std::lock_guard<std::mutex> lock(g_wake_fd_lock);
    if (g_wake_fd >= 0) {
        // A full pipe already holds a wake-up, so a byte that does not fit is not missed.
        const ssize_t written = write(g_wake_fd, "p", 1);
        (void)written;
    }
}

// The size asked for grows with the backing scale: 16 at scale 1, 32 at scale 2. If no image can
// be made, the layer's cursor image is left as it was.
void set_arrow(mw_vtp *vtp) {
    mw_cursor_image arrow;
    if (mw_cursor_arrow_image(16 * vtp->backing_scale, &arrow))
        mw_picture_layer_set_cursor_image(vtp->layer, arrow.rgba.data(), arrow.width,
                                          arrow.height, vtp->backing_scale);
}

} // namespace

mw_vtp *mw_vtp_create(mw_picture_layer *layer, double backing_scale) {
    if (!layer) return nullptr;
    auto *vtp = new (std::nothrow) mw_vtp{};
    if (!vtp) return nullptr;
    vtp->layer = layer;
    // Zero, negative and NaN scales all fail the comparison and become 1.
    vtp->backing_scale = backing_scale > 0 ? backing_scale : 1;
    mw_once_mark_reset(&vtp->mark);
    set_arrow(vtp);
    return vtp;
}

mw_vtp *mw_vtp_attach(SDL_Window *window) {
    if (!window) return nullptr;
    SDL_SysWMinfo info;
    // SDL requires the version to be filled in before it is asked for the window information.
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) ||
        (info.subsystem != SDL_SYSWM_X11 && info.subsystem != SDL_SYSWM_WAYLAND)) {
        std::fprintf(stderr, "[vtp] no Cocoa window: %s\n", SDL_GetError());
        return nullptr;
    }
    // The first attach registers the type and later ones reuse it. It has to be stored before the
    // layer exists, because push_wake reads it.
    if (!g_wake_event.load()) {
        const Uint32 type = SDL_RegisterEvents(1);
        if (type == Uint32(-1)) return nullptr;
        g_wake_event.store(type);
    }
    int w = 0, h = 0, pw = 0, ph = 0;
    SDL_GetWindowSize(window, &w, &h);
    SDL_GetWindowSizeInPixels(window, &pw, &ph);
    // A window 800 units wide with 1600 pixels has scale 2. A width of 0 falls through to 1.
    double scale = w > 0 ? double(pw) / double(w) : 0;
    if (!(scale > 0)) scale = 1;
    mw_picture_layer *layer = mw_picture_layer_create(push_wake, nullptr);
    mw_vtp *vtp = layer ? mw_vtp_create(layer, scale) : nullptr;
    if (!vtp) {
        // The presenter does not own the layer yet, so a failed creation has to destroy it here.
        mw_picture_layer_destroy(layer);
        return nullptr;
    }
    vtp->owns_layer = true;
    std::fprintf(stderr, "[vtp] zero-copy presenter attached (backing scale %.0f)\n", scale);
    return vtp;
}

// Takes no lock, so decoder threads must have stopped showing pictures before this is called.
void mw_vtp_free(mw_vtp *vtp) {
    if (!vtp) return;
    for (auto *p : vtp->kept) mw_vframe_release(p);
    if (vtp->owns_layer) mw_picture_layer_destroy(vtp->layer);
    delete vtp;
}

mw_picture_layer *mw_vtp_layer(mw_vtp *vtp) {
    return vtp ? vtp->layer : nullptr;
}

void mw_vtp_set_wake_fd(int fd) {
    // Taking the lock waits out a write under way in push_wake, which is why the old descriptor
    // may be closed afterwards.
    std::lock_guard<std::mutex> lock(g_wake_fd_lock);
    g_wake_fd = fd;
}

uint32_t mw_vtp_wake_event(void) {
    return g_wake_event.load();
}

// Takes over the caller's reference, also when the picture is refused. That reference goes into
// the ring and an extra one goes to the layer. Visibility is not checked, so a picture can be put
// in place while the view is hidden, as the hand-over needs.
void mw_vtp_show(mw_vtp *vtp, mw_vframe *picture) {
    if (!vtp || !picture || mw_vframe_width(picture) == 0) {
        mw_vframe_release(picture);
        return;
    }
    const int64_t start = now_us();
    mw_vframe *replaced;
    {
        std::lock_guard<std::mutex> g(vtp->lock);
        // The layer holds its own reference; the ring keeps the picture alive while the
        // window may still read it.
        mw_picture_layer_set_picture(vtp->layer, mw_vframe_retain(picture));
        // With three places, the fourth picture pushes out the first. The old one is released only
        // after the lock is dropped, which keeps the locked part short.
        replaced = vtp->kept[vtp->ring];
        vtp->kept[vtp->ring] = picture;
        vtp->ring = (vtp->ring + 1) % 3;
        ++vtp->stats.shown;
        const int64_t took = now_us() - start;
        ++vtp->stats.show_samples;
        vtp->stats.show_sum_us += uint64_t(took > 0 ? took : 0);
        if (took > vtp->stats.show_max_us) vtp->stats.show_max_us = took;
    }
    mw_vframe_release(replaced);
}

// Hiding also empties the layer and the ring, so no old picture comes back when the view is shown
// again. Showing clears nothing and reveals what was put in meanwhile.
void mw_vtp_set_visible(mw_vtp *vtp, int visible) {
    if (!vtp || (visible != 0) == (vtp->visible != 0)) return;
    vtp->visible = visible ? 1 : 0;
    if (visible) {
        mw_picture_layer_set_hidden(vtp->layer, false);
        return;
    }
    mw_picture_layer_set_hidden(vtp->layer, true);
    mw_vframe *kept[3];
    {
        std::lock_guard<std::mutex> g(vtp->lock);
        mw_picture_layer_set_picture(vtp->layer, nullptr);
        mw_picture_layer_set_cursor(vtp->layer, false, vtp->cursor_x, vtp->cursor_y);
        for (int i = 0; i < 3; ++i) {
            kept[i] = vtp->kept[i];
            vtp->kept[i] = nullptr;
        }
    }
    for (auto *p : kept) mw_vframe_release(p);
}

void mw_vtp_set_cursor(mw_vtp *vtp, double x, double y, double width, double height, int visible) {
    // Written as negations so that NaN sizes are refused too. The position is stored as a
    // fraction: x 480 of width 1920 gives 0.25.
    if (!vtp || !(width >= 1) || !(height >= 1)) return;
    std::lock_guard<std::mutex> g(vtp->lock);
    vtp->cursor_x = x / width;
    vtp->cursor_y = y / height;
    mw_picture_layer_set_cursor(vtp->layer, visible != 0, vtp->cursor_x, vtp->cursor_y);
}

int mw_vtp_take_stats(mw_vtp *vtp, mw_vtp_stats *out) {
    if (!vtp || !out) return 0;
    std::lock_guard<std::mutex> g(vtp->lock);
    *out = vtp->stats;
    vtp->stats = mw_vtp_stats{};
    return 0;
}

void mw_vtp_handover_reset(mw_vtp *vtp) {
    if (!vtp) return;
    // This must run before the lock is taken, because hiding takes the same non-recursive lock.
    mw_vtp_set_visible(vtp, 0);
    std::lock_guard<std::mutex> g(vtp->lock);
    mw_once_mark_reset(&vtp->mark);
    vtp->identified_shown = 0;
    vtp->callback_identity = 0;
    vtp->callback = nullptr;
    vtp->callback_user = nullptr;
}

// Clears any registered callback, so mw_vtp_on_first_frame has to be called after this, with the
// same identity.
void mw_vtp_handover_expect(mw_vtp *vtp, uint64_t identity) {
    if (!vtp) return;
    std::lock_guard<std::mutex> g(vtp->lock);
    mw_once_mark_arm(&vtp->mark, identity);
    vtp->identified_shown = 0;
    vtp->callback_identity = 0;
    vtp->callback = nullptr;
    vtp->callback_user = nullptr;
}

void mw_vtp_show_identified(mw_vtp *vtp, mw_vframe *picture, uint64_t identity) {
    if (!vtp) {
        mw_vframe_release(picture);
        return;
    }
    bool awaited;
    {
        std::lock_guard<std::mutex> g(vtp->lock);
        // Identity 0 is never awaited. Pictures of another identity are released unshown.
        awaited = identity != 0 && identity == vtp->mark.id;
    }
    if (!awaited) {
        mw_vframe_release(picture);
        return;
    }
    mw_vtp_show(vtp, picture);
    std::lock_guard<std::mutex> g(vtp->lock);
    // The lock was free while the picture was shown, so the awaited identity is checked again. If
    // 7 was shown but 8 was armed meanwhile, 7 must not count for 8.
    if (vtp->mark.id == identity) {
        ++vtp->identified_shown;
        mw_once_mark_set(&vtp->mark, identity, 1, vtp->identified_shown);
    }
}

int mw_vtp_on_first_frame(mw_vtp *vtp, uint64_t identity, mw_vtp_first_frame_fn callback,
                          void *user) {
    if (!vtp || identity == 0) return -1;
    std::lock_guard<std::mutex> g(vtp->lock);
    // Only the identity now armed can get a callback. Registering again replaces the earlier
    // callback.
    if (identity != vtp->mark.id || vtp->mark.cancelled) return -1;
    vtp->callback_identity = identity;
    vtp->callback = callback;
    vtp->callback_user = user;
    return 0;
}

// Fires once for a registration: the callback is taken out and the mark cancelled under the lock
// before anything is called.
void mw_vtp_poll_first_frame(mw_vtp *vtp) {
    if (!vtp) return;
    mw_vtp_first_frame_fn fn;
    void *user;
    uint64_t identity;
    {
        std::lock_guard<std::mutex> g(vtp->lock);
        identity = vtp->callback_identity;
        if (!identity || !vtp->mark.set || vtp->mark.cancelled || vtp->mark.id != identity ||
            vtp->identified_shown < 1)
            return;
        fn = vtp->callback;
        user = vtp->callback_user;
        vtp->callback = nullptr;
        vtp->callback_user = nullptr;
        vtp->callback_identity = 0;
        mw_once_mark_cancel(&vtp->mark);
    }
    // The view is shown before the callback runs. The lock is free by now, so the callback may
    // itself arm the next hand-over.
    mw_vtp_set_visible(vtp, 1);
    if (fn) fn(user, identity);
}
