/*
 * Supplies the tile scenes' drawing operations: relights, the hand-over rise, the level panels and
 * the cover with its backdrop. Scenes are drawn into hosts, one around the picture's hole and one,
 * made when first needed, around the cover's root. The operations return opaque handles that the
 * caller passes back to change or remove what was drawn. The owner creates the object, gives it
 * the main queue, then steps it, and the step's result tells whether more frames are wanted.
 */
#include "receiver/program/wire_light_scenes.h"

#include "receiver/display/light/brightness_hud_layers.h"
#include "receiver/display/light/handover_rise.h"
#include "receiver/display/light/light_backdrop.h"
#include "receiver/display/light/light_cover_x11.h"
#include "receiver/display/light/relight_layers.h"
#include "receiver/display/light/relight_model.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using mw::ui::LayerRef;
using mw::ui::Rect;

namespace {

// Layers a scene added to a host; a GPU relight's stand-in is freed through its host.
struct SceneLayers {
    // Not owned. remove_layers goes through this pointer, so the host has to outlive the handle.
    mw_scene_host *host = nullptr;
    std::vector<LayerRef> layers;
    LayerRef gpu;
};

// The first picture's time, shared with a GPU rise's time block on the panel's thread.
struct RiseClock {
    // A plain double, written before the GPU relight that reads it is made and left alone after
    // that. The two members below change while it runs, hence the atomics.
    double start_ms = 0;
    std::atomic<double> picture_ms{0};
    std::atomic<bool> has_picture{false};
};

struct Rise {
    std::unique_ptr<mw_handover_rise> rise;
    // The time block holds its own reference, so the clock stays valid for it even after this
    // handle is released.
    std::shared_ptr<RiseClock> clock;
    mw_scene_host *host = nullptr;
};

} // namespace

struct mw_light_scenes {
    mw_tile_scene_ops ops{};
    // Null when there is no GPU: the GPU forms then return nothing.
    mw_gpu_device *device = nullptr;
    mw_clock clock{};
    double refresh_hz = 60;
    FILE *log = stderr;
    bool cover_allowed = true;
    mw_main_queue *queue = nullptr;
    mw_scene_host *view = nullptr;
    // These references keep the panels alive, since callers hold bare pointers to them.
    std::vector<LayerRef> huds;
    // The cover: its X window, the backdrop over it and the host around its root.
    mw_light_cover_x11 *x = nullptr;
    mw_light_backdrop backdrop;
    bool backdrop_ready = false;
    mw_scene_host *cover = nullptr;
};

namespace {

mw_light_scenes &of(void *ctx) {
    return *static_cast<mw_light_scenes *>(ctx);
}

mw_scene_host *host_of(void *host) {
    return static_cast<mw_scene_host *>(host);
}

// The picture stands in a host only as its hole.
LayerRef picture_in(void *host, void *picture) {
    return picture && host ? mw_scene_host_hole(host_of(host)) : nullptr;
}

// Wraps what a scene added in a handle that the caller owns and gives back through remove_layers.
// With nothing added the result is null, so a null handle means that no scene was drawn.
void *keep(mw_scene_host *host, std::vector<LayerRef> layers, LayerRef gpu = nullptr) {
    if (layers.empty() && !gpu) return nullptr;
    mw_scene_host_touch(host);
    auto s = std::make_unique<SceneLayers>();
    s->host = host;
    s->layers = std::move(layers);
    s->gpu = std::move(gpu);
    return s.release();
}

// Makes the cover the first time it is wanted. A failure is not remembered: a call before the main
// queue is set returns false, and the same call afterwards can succeed.
bool cover_ready(mw_light_scenes &s) {
    if (s.backdrop_ready) return true;
    if (!s.cover_allowed || !s.queue) return false;
    if (!s.x) s.x = mw_light_cover_x11_create();
    if (!s.x) return false;
    const mw_light_window_ops ops = mw_light_cover_x11_ops(s.x);
    mw_light_backdrop_init(&s.backdrop, &ops, s.queue);
    s.backdrop_ready = true;
    return true;
}

// A GPU relight in the host, its wisp as layers above it.
void *relight_gpu(mw_light_scenes &s, mw_scene_host *host, int sunset, int night, double wisp,
                  double t) {
    if (!s.device || !host) return nullptr;
    mw_relight_gpu_params p;
    p.device = s.device;
    p.sunset = sunset;
    p.night = night;
    p.begin = t;
    p.main = s.queue;
    p.log = s.log;
    LayerRef gpu = mw_scene_host_relight_gpu(host, p);
    if (!gpu) return nullptr;
    std::vector<LayerRef> layers;
    // The wisp is optional. Without it the handle still carries the GPU layer.
    if (LayerRef w = mw_relight_wisp_overlay(mw_scene_host_root(host), sunset, night, wisp, t))
        layers.push_back(w);
    return keep(host, std::move(layers), gpu);
}

// The GPU form of the hand-over rise: the arrival held at 0.6 s by its time block until the
// first picture, the sheet fading off its first frame before the sunrise starts.
std::vector<LayerRef> rise_gpu_form(mw_light_scenes &s, mw_scene_host *host, int night, double wisp,
                                    uint32_t sheet, double at, const mw_handover_rise &rise,
                                    const std::shared_ptr<RiseClock> &clock) {
    if (!s.device) return {};
    // This must come before the relight is made, because the time block may read the start from
    // another thread as soon as it exists.
    clock->start_ms = rise.clock.start;
    mw_relight_gpu_params p;
    p.device = s.device;
    p.night = night;
    p.begin = rise.begin;
    p.main = s.queue;
    p.log = s.log;
    p.time_at = [clock](double media) {
        // Rebuilds the hand-over clock on each call from the shared values, so the rise itself is
        // never touched from the panel's thread. The flag is loaded before the time, the reverse
        // of the order in which rise_picture_at stores them. Media time comes in seconds and the
        // clock counts in milliseconds.
        mw_handover_clock c{};
        mw_handover_clock_init(&c, clock->start_ms);
        c.has_picture = clock->has_picture.load() ? 1 : 0;
        c.picture_at = clock->picture_ms.load();
        return mw_handover_clock_elapsed(&c, media * 1000);
    };
    // The block takes copies of the clock, the colour and the start, and so does not depend on the
    // scenes object.
    const mw_clock media = s.clock;
    p.patch = [media, sheet, at](double, mw_rl_gpu_u *u) {
        // The time passed in is ignored: the sheet fades by the scenes' clock, over the 0.2 s
        // after at, even while the arrival is held.
        const double now = double(mw_clock_now_ns(&media)) / 1e9;
        const float opacity = float(1 - mw_rl_ease_between(mw_rl_in_out, now, at, at + 0.2));
        // The sheet's colour is 0xRRGGBB, scaled to the range 0 to 1: 0xFF8000 becomes 1, 0.502
        // and 0. The fourth value is the opacity, kept from going below 0.
        u->paper = {float(((sheet >> 16) & 0xFF) / 255.0), float(((sheet >> 8) & 0xFF) / 255.0),
                    float((sheet & 0xFF) / 255.0), opacity > 0 ? opacity : 0.0f};
    };
    LayerRef gpu = mw_scene_host_relight_gpu(host, std::move(p));
    if (!gpu) return {};
    // The GPU layer has to be first, as rise_layers takes it from the front of the list.
    std::vector<LayerRef> layers{gpu};
    if (LayerRef w = mw_relight_wisp_overlay(mw_scene_host_root(host), 0, night, wisp, rise.begin))
        layers.push_back(w);
    return layers;
}

mw_tile_scene_ops make_ops(mw_light_scenes *self) {
    mw_tile_scene_ops o{}; // every member is set below
    // The functions below capture nothing, as plain function pointers must, and find their state
    // through this pointer. The scenes object must therefore stay at one address.
    o.ctx = self;

    o.backdrop_up = [](void *ctx, void *window, double scale) -> void * {
        mw_light_scenes &s = of(ctx);
        if (!cover_ready(s)) return nullptr;
        mw::ui::Layer *root = mw_light_backdrop_up(&s.backdrop, window);
        if (!root) return nullptr;
        const Rect b = root->bounds();
        // The host is made once around the backdrop's root and kept for later covers; the size and
        // scale are set anew each time the cover goes up.
        if (!s.cover) {
            mw_scene_host_config c;
            c.root = s.backdrop.root;
            c.refresh_hz = s.refresh_hz;
            s.cover = mw_scene_host_create(c);
        }
        mw_scene_host_resize(s.cover, b.width(), b.height(), scale);
        return s.cover;
    };
    o.backdrop_show = [](void *ctx, int kind, uint32_t colour, double fade) {
        mw_light_scenes &s = of(ctx);
        if (!s.backdrop_ready) return;
        // 0: on its backdrop in the colour; 1: the plain cover; else clear.
        if (kind == 1)
            mw_light_put_up(&s.backdrop, 1, colour, 1, fade);
        else
            mw_light_up(&s.backdrop, kind == 0 ? 1 : 0, colour, fade);
    };
    o.backdrop_reset = [](void *ctx, uint32_t colour, double fade) {
        if (of(ctx).backdrop_ready) mw_light_backdrop_reset(&of(ctx).backdrop, colour, fade);
    };
    o.backdrop_hold = [](void *ctx, uint32_t colour) {
        if (of(ctx).backdrop_ready) mw_light_backdrop_hold(&of(ctx).backdrop, colour);
    };
    o.backdrop_later = [](void *ctx, double delay) {
        if (of(ctx).backdrop_ready) mw_light_drop_backdrop_after(&of(ctx).backdrop, delay);
    };
    o.backdrop_hold_elapsed = [](void *ctx) {
        // With no cover the hold counts as over, so a caller waiting for it is not kept waiting.
        // backdrop_state below answers 0 in the same case.
        return of(ctx).backdrop_ready ? mw_light_settled(&of(ctx).backdrop) : 1;
    };
    o.backdrop_state = [](void *ctx) {
        return of(ctx).backdrop_ready ? mw_light_is_up(&of(ctx).backdrop) : 0;
    };
    o.backdrop_away = [](void *ctx) {
        if (of(ctx).backdrop_ready) mw_light_away(&of(ctx).backdrop);
    };
    o.backdrop_fade_off = [](void *ctx, double seconds) {
        if (of(ctx).backdrop_ready) mw_light_fade_out(&of(ctx).backdrop, seconds);
    };
    o.backdrop_fade_sky = [](void *ctx, double seconds) {
        if (of(ctx).backdrop_ready) mw_light_fade_out_soft(&of(ctx).backdrop, seconds);
    };

    o.relight_gpu_begin = [](void *ctx, void *host, void *, int sunset, int night, double wisp,
                             double t) -> void * {
        return relight_gpu(of(ctx), host_of(host), sunset, night, wisp, t);
    };
    o.relight_build_layers = [](void *, void *host, void *picture, int sunset, int reduced,
                                int night, double wisp, double t) -> void * {
        if (!host) return nullptr;
        return keep(host_of(host), mw_relight_build_layers(mw_scene_host_root(host_of(host)),
                                                           picture_in(host, picture), sunset,
                                                           reduced, night, wisp, t));
    };
    o.sheet_fade_layers = [](void *, void *host, void *picture, uint32_t colour,
                             double t) -> void * {
        if (!host) return nullptr;
        return keep(host_of(host), mw_handover_sheet_fade(mw_scene_host_root(host_of(host)),
                                                          picture_in(host, picture), colour, t));
    };
    o.remove_layers = [](void *, void *layers) {
        // Takes the handle back and frees it on return, so it must not be used again. A null
        // handle is accepted, which lets callers pass on whatever a scene returned.
        std::unique_ptr<SceneLayers> s(static_cast<SceneLayers *>(layers));
        if (!s) return;
        for (const LayerRef &l : s->layers)
            l->removeFromSuperlayer();
        // The GPU layer was added by the host, not by a plain addSublayer here, so the host takes
        // it out.
        if (s->gpu) mw_scene_host_remove_gpu(s->host, s->gpu);
        mw_scene_host_touch(s->host);
    };
    o.drop_reveal_mask = [](void *ctx, void *picture) {
        mw_light_scenes &s = of(ctx);
        // The picture argument merely says that there is one; the mask is dropped from the hole of
        // the view's host.
        if (!picture || !s.view) return;
        mw_relight_drop_reveal_mask(mw_scene_host_hole(s.view));
        mw_scene_host_touch(s.view);
    };

    o.rise_over = [](void *ctx, void *host, void *picture, int night, double wisp, uint32_t sheet,
                     const char *line, double scale, double t) -> void * {
        mw_light_scenes &s = of(ctx);
        if (!host) return nullptr;
        auto r = std::make_unique<Rise>();
        r->clock = std::make_shared<RiseClock>();
        r->host = host_of(host);
        mw_handover_rise_args a;
        a.host = mw_scene_host_root(r->host);
        a.picture = picture_in(host, picture);
        a.night = night;
        a.wisp_stage = wisp;
        a.sheet = sheet;
        a.line = line ? line : "";
        a.scale = scale;
        a.at = t;
        a.log = s.log;
        mw_light_scenes *self = &s;
        mw_scene_host *h = r->host;
        std::shared_ptr<RiseClock> clock = r->clock;
        // Builds the GPU form if the rise asks for it. The scenes object and the host are captured
        // as bare pointers, so both must outlive the rise.
        a.gpu = [self, h, clock, night, wisp, sheet, t](const mw_handover_rise &rise) {
            return rise_gpu_form(*self, h, night, wisp, sheet, t, rise, clock);
        };
        r->rise = mw_handover_rise_over(a);
        // With no rise the handle and its clock are freed here and the caller gets null.
        if (!r->rise) return nullptr;
        mw_scene_host_touch(r->host);
        return r.release();
    };
    o.rise_gpu = [](void *, void *rise) { return static_cast<Rise *>(rise)->rise->gpu; };
    o.rise_layers = [](void *, void *rise) -> void * {
        Rise &r = *static_cast<Rise *>(rise);
        std::vector<LayerRef> layers = r.rise->layers;
        LayerRef gpu;
        // Splits the GPU layer from the plain ones, because remove_layers takes the two out by
        // different routes. The result is a separate handle: the rise still needs its own
        // rise_release.
        if (r.rise->gpu && !layers.empty()) {
            gpu = layers.front();
            layers.erase(layers.begin());
        }
        return keep(r.host, std::move(layers), std::move(gpu));
    };
    o.rise_tick = [](void *, void *rise, double t) {
        Rise &r = *static_cast<Rise *>(rise);
        // A tick that leaves the pause state as it was does not touch the host, so ticking alone
        // does not mark it as changed.
        const int paused = r.rise->paused;
        mw_handover_rise_tick(r.rise.get(), t);
        if (r.rise->paused != paused) mw_scene_host_touch(r.host);
    };
    o.rise_picture_at = [](void *, void *rise, double t) {
        Rise &r = *static_cast<Rise *>(rise);
        mw_handover_rise_picture_at(r.rise.get(), t);
        // The time is stored before the flag. A reader that sees the flag set then also sees the
        // time; the other way round it could use a picture time of 0.
        r.clock->picture_ms.store(r.rise->clock.picture_at);
        r.clock->has_picture.store(r.rise->clock.has_picture != 0);
        mw_scene_host_touch(r.host);
    };
    o.rise_end = [](void *, void *rise) {
        return mw_handover_rise_end(static_cast<Rise *>(rise)->rise.get());
    };
    o.rise_release = [](void *, void *rise) {
        std::unique_ptr<Rise> owned(static_cast<Rise *>(rise));
    };

    o.hud_make = [](void *ctx, int, double width, double height) -> void * {
        mw_light_scenes &s = of(ctx);
        if (!s.view) return nullptr;
        // A width or height of 0 keeps the host's present size. A real size is applied first,
        // since the panel is laid out from the root's bounds.
        if (width > 0 && height > 0)
            mw_scene_host_resize(s.view, width, height, mw_scene_host_scale(s.view));
        const LayerRef &root = mw_scene_host_root(s.view);
        LayerRef hud = mw_hud_create(root->bounds());
        if (!hud) return nullptr;
        root->addSublayer(hud);
        s.huds.push_back(hud);
        mw_scene_host_touch(s.view);
        return hud.get();
    };
    o.hud_update = [](void *ctx, void *hud, int, double level, double width, double height) {
        mw_light_scenes &s = of(ctx);
        for (const LayerRef &h : s.huds) {
            // The handle is only compared, never followed, so updating a panel that was already
            // hidden does nothing.
            if (h.get() != hud) continue;
            if (width > 0 && height > 0)
                mw_scene_host_resize(s.view, width, height, mw_scene_host_scale(s.view));
            mw_hud_update(h, level, mw_scene_host_root(s.view)->bounds());
            mw_scene_host_touch(s.view);
        }
    };
    // A hidden panel is done with: out of the tree and the list (the next show makes another).
    o.hud_hide = [](void *ctx, void *hud) {
        mw_light_scenes &s = of(ctx);
        auto it = std::find_if(s.huds.begin(), s.huds.end(),
                               [hud](const LayerRef &h) { return h.get() == hud; });
        if (it == s.huds.end()) return;
        // Erasing drops the list's reference; this copy keeps the layer alive through the two
        // calls that follow.
        const LayerRef h = *it;
        s.huds.erase(it);
        mw_hud_hide(h);
        h->removeFromSuperlayer();
        mw_scene_host_touch(s.view);
    };

    o.cover_colour = [](void *, int night, uint32_t *colour) {
        *colour = mw_light_plain_cover_colour(night);
        return 0;
    };
    return o;
}

} // namespace

// The main queue is not part of the configuration, so no cover can go up until
// mw_light_scenes_set_main_queue has been called. The view's host, in contrast, exists from the
// start.
mw_light_scenes *mw_light_scenes_create(const mw_light_scenes_config &c) {
    auto s = std::make_unique<mw_light_scenes>();
    s->device = c.device;
    s->clock = c.clock ? *c.clock : *mw_clock_real_monotonic();
    s->refresh_hz = c.refresh_hz;
    s->log = c.log ? c.log : stderr;
    s->cover_allowed = c.cover;
    mw_scene_host_config v;
    v.hole = true;
    v.refresh_hz = c.refresh_hz;
    s->view = mw_scene_host_create(v);
    // The table stores this object's address, which stays the same when the unique_ptr gives it
    // up.
    s->ops = make_ops(s.get());
    return s.release();
}

// Layer handles and rises still held by the caller are not freed here, and they point to the hosts
// destroyed below, so give them back first. The cover is taken down while its host and X window
// still exist, and the window goes last.
void mw_light_scenes_destroy(mw_light_scenes *s) {
    if (!s) return;
    std::unique_ptr<mw_light_scenes> owned(s);
    if (s->backdrop_ready) mw_light_away(&s->backdrop);
    mw_scene_host_destroy(s->cover);
    for (const LayerRef &h : s->huds)
        h->removeFromSuperlayer();
    mw_scene_host_destroy(s->view);
    mw_light_cover_x11_destroy(s->x);
}

const mw_tile_scene_ops *mw_light_scenes_ops(mw_light_scenes *s) {
    return s ? &s->ops : nullptr;
}

mw_scene_host *mw_light_scenes_view_host(mw_light_scenes *s) {
    return s ? s->view : nullptr;
}

// Asking for the cover makes it if it can be made; null means it is not allowed, has no queue yet
// or has no X window.
mw_light_backdrop *mw_light_scenes_cover(mw_light_scenes *s) {
    return s && cover_ready(*s) ? &s->backdrop : nullptr;
}

// The queue is handed on when a backdrop or a relight is made, so a later change does not reach
// those through this call.
void mw_light_scenes_set_main_queue(mw_light_scenes *s, mw_main_queue *queue) {
    if (s) s->queue = queue;
}

// Seconds from the clock's nanoseconds: 1500000000 gives 1.5. A null object gives 0.
double mw_light_scenes_now(const mw_light_scenes *s) {
    return s ? double(mw_clock_now_ns(&s->clock)) / 1e9 : 0;
}

// Draws one pass and returns 1 while another is needed. One time is read at the start, so the
// cover's drawing and the animation test agree on it.
int mw_light_scenes_step(mw_light_scenes *s, double width, double height, double scale) {
    if (!s) return 0;
    const double now = mw_light_scenes_now(s);
    if (width > 0 && height > 0) mw_scene_host_resize(s->view, width, height, scale);
    int moving = mw_scene_host_update(s->view);
    if (s->backdrop_ready && mw_light_is_up(&s->backdrop)) {
        if (s->cover) mw_scene_host_update(s->cover);
        mw_light_cover_x11_draw(s->x, &s->backdrop, now);
        // A cover that is up keeps the loop drawing even when nothing in the view moves.
        moving = 1;
    }
    return moving || mw_scene_host_animating(s->view, now) ? 1 : 0;
}

// Answers without updating or drawing, so it can be asked between passes. Unlike the step, it does
// not count changes that the view's update would have reported.
int mw_light_scenes_animating(mw_light_scenes *s) {
    if (!s) return 0;
    const double now = mw_light_scenes_now(s);
    if (s->backdrop_ready && mw_light_is_up(&s->backdrop)) return 1;
    return mw_scene_host_animating(s->view, now);
}

void mw_light_scenes_frame_presented(void *scenes, int screen_x, int screen_y, int width,
                                     int height, mw_light_frame_read_fn read, void *read_ctx) {
    auto *s = static_cast<mw_light_scenes *>(scenes);
    // Frames presented before the cover was ever made are dropped here, without the read function
    // being called.
    if (!s || !s->backdrop_ready) return;
    mw_light_cover_x11_frame_offered(s->x, &s->backdrop, mw_light_scenes_now(s), screen_x, screen_y,
                                     width, height, read, read_ctx);
}
