/*
 * Plays the window's side of full screen against a virtual clock, with no real window behind it. A
 * request sets flag_full and stamps requested_at_; settle() later works out from the clock when
 * the move started and ended, and changes full only at the end. The callbacks given to the way and
 * to the cover carry this object as their context, so what they ask for lands in the fields a test
 * reads. Tests move time with advance() or run_until(), then let pass() run due work before the
 * way's tick.
 */
#include "tests/support/scenes/scripted_way.h"

namespace mwtest {

namespace {

ScriptedWay *of(void *ctx) {
    return static_cast<ScriptedWay *>(ctx);
}

} // namespace

ScriptedWay::ScriptedWay() {
    // The clock starts at one second, and now() takes that second off again, so test time begins
    // at 0.
    clock_ = mw_vclock_create(MW_NS_PER_SEC);
    source_ = mw_vclock_source(clock_);
    queue_ = mw_main_queue_create(&source_);

    mw_light_window_ops w{};
    w.screen_of = [](void *ctx, const void *, mw_light_rect *frame, double *scale) {
        if (!of(ctx)->has_screen) return false;
        *frame = {0, 0, 64, 36};
        *scale = 1;
        return true;
    };
    w.make = [](void *ctx, mw_light_rect) { return of(ctx)->has_screen != 0; };
    w.order_front = [](void *ctx) { of(ctx)->cover_shown_ = 1; };
    w.order_out = [](void *ctx) { of(ctx)->cover_shown_ = 0; };
    w.visible = [](void *ctx) { return of(ctx)->cover_shown_ != 0; };
    w.seen = [](void *ctx) { return of(ctx)->cover_shown_ != 0; };
    w.picture_full_screen = [](void *ctx, const void *) { return of(ctx)->full != 0; };
    // Callbacks find the script through this pointer, so the object must stay at one address; the
    // class deletes copying.
    w.ctx = this;
    mw_light_backdrop_init(&cover, &w, queue_);

    disp.window = reinterpret_cast<SDL_Window *>(&token_);
    disp.fullscreen = 1;
    disp.scene_motion = 1;
    disp.arrival = 1;
    mw_scene_layout_reset(&layout, 800, 600, 0);
    layout.ui_scale = 2;
    scene.kind = MW_SCENE_WINDOW;
    const mw_way_ops o = ops();
    mw_way_init(&way, &o);
}

ScriptedWay::~ScriptedWay() {
    // The queue goes first because its time source was made from the clock.
    mw_main_queue_destroy(queue_);
    mw_vclock_destroy(clock_);
}

double ScriptedWay::now() const {
    return static_cast<double>(mw_vclock_now_ns(clock_) - MW_NS_PER_SEC) / 1e9;
}

void ScriptedWay::advance(double seconds) {
    // Adding 0.5 rounds to the nearest nanosecond, where the cast alone would cut a product that
    // falls just short.
    mw_vclock_advance(clock_, static_cast<int64_t>(seconds * 1e9 + 0.5));
    mw_main_queue_run(queue_);
    settle();
}

void ScriptedWay::pass() {
    mw_main_queue_run(queue_);
    settle();
    if (disp.connecting) mw_way_in_from_standby(&way, &disp, now());
    if (!disp.connecting && !disp.streaming) mw_scene_tick(&scene, MW_SCENE_WINDOW, now());
    mw_way_tick(&way, &disp, now());
}

void ScriptedWay::run_until(double t, double step) {
    // The small tolerance saves an extra step when t carries a rounding error. Time can pass t by
    // part of a step: 0.05 in steps of 0.02 ends at 0.06. A step of 0 never gets there.
    while (now() + 1e-9 < t) {
        advance(step);
        pass();
    }
}

void ScriptedWay::mac_connects(int picture_waiting) {
    disp.connecting = 1;
    mw_way_set_session_flags(&way, &disp, 1, picture_waiting);
}

void ScriptedWay::picture_streams() {
    disp.streaming = 1;
    disp.connecting = 0;
    apply_mode();
}

void ScriptedWay::session_ends() {
    disp.streaming = 0;
    disp.connecting = 0;
    mw_way_set_session_flags(&way, &disp, 0, 0);
    mw_scene_set_kind(&scene, MW_SCENE_DARK, now(), 0);
    apply_mode();
}

void ScriptedWay::apply_mode() {
    ++mode_changes;
    // When the way takes the change itself, no request is made and the deferred flag keeps its
    // value.
    if (mw_way_in_step(&way, &disp)) return;
    const int picture = disp.streaming || disp.connecting;
    const int wanted = disp.fullscreen && !disp.show_on_imac && !disp.stepped_aside;
    disp.fullscreen_deferred = 0;
    if (picture && wanted) {
        if (mw_way_in_borderless(&way, &disp) || flag_full) return;
        if (locked)
            disp.fullscreen_deferred = 1;
        else
            request(1);
    } else if (flag_full) {
        request(0);
    }
}

int ScriptedWay::moving() {
    settle();
    // A started move counts for three seconds at most, even if it never finishes: started at 1.0,
    // it is moving at 3.9 but not at 4.0. A request still waiting to start is not moving.
    return started_at_ >= 0 && now() - started_at_ < 3 ? 1 : 0;
}

void ScriptedWay::request(int enter) {
    flag_full = enter;
    request_enter_ = enter;
    requested_at_ = now();
    started_at_ = -1;
}

void ScriptedWay::settle() {
    if (requested_at_ < 0) return;
    const double t = now();
    const double start = request_enter_ ? start_delay : 0;
    const double finish = request_enter_ ? finish_delay : leave_takes;
    // Both times build on the request, not on this call, so a coarse clock step loses nothing.
    // Requested at 1.0 with delays 0.2 and 0.5, a first look at 2.0 finds the start at 1.2 and the
    // end at 1.7.
    if (started_at_ < 0 && start >= 0 && t >= requested_at_ + start)
        started_at_ = requested_at_ + start;
    if (started_at_ >= 0 && finish >= 0 && t >= started_at_ + finish) {
        full = request_enter_;
        started_at_ = -1;
        requested_at_ = -1;
    }
}

mw_way_ops ScriptedWay::ops() {
    mw_way_ops o{};
    o.now = [](void *c) { return of(c)->now(); };
    o.cover = [](void *c) { return &of(c)->cover; };
    o.picture = [](void *c) -> const void * { return of(c)->disp.window; };
    o.scene = [](void *c) { return &of(c)->scene; };
    o.layout = [](void *c) -> const mw_scene_layout * { return &of(c)->layout; };
    o.apply_mode = [](void *c, mw_disp *) { of(c)->apply_mode(); };
    o.poll = [](void *c) { of(c)->settle(); };
    o.in_full_screen = [](void *c) { return of(c)->flag_full; };
    o.settled = [](void *c, int want) {
        ScriptedWay *s = of(c);
        if (s->moving()) return 0;
        return s->full == want ? 1 : 0;
    };
    o.moving = [](void *c) { return of(c)->moving(); };
    o.toggle_full_screen = [](void *c) {
        ScriptedWay *s = of(c);
        ++s->toggles;
        if (!s->full && !s->moving()) s->request(1);
    };
    o.set_chrome = [](void *c, int on, uint32_t colour) {
        of(c)->chrome_on = on;
        if (on) of(c)->chrome_colour = colour;
    };
    o.borderless = [](void *c, int on) {
        ScriptedWay *s = of(c);
        if (on) {
            if (s->borderless) return 1;
            if (!s->borderless_allowed || s->full || !s->has_screen) return 0;
            s->flag_full = 0;
            // Dropping the pending times keeps an earlier full-screen request from settling over
            // the borderless window.
            s->requested_at_ = s->started_at_ = -1;
            s->borderless = 1;
            ++s->borderless_made;
            return 1;
        }
        if (!s->borderless) return 0;
        s->borderless = 0;
        return 1;
    };
    o.is_borderless = [](void *c) { return of(c)->borderless; };
    o.hold_give_back = [](void *c, const char *reason, double) {
        of(c)->give_backs.push_back(reason ? reason : "");
    };
    o.ctx = this;
    return o;
}

} // namespace mwtest
