/*
 * Joins the standby picture, the ready window and the way in to a session through one shared
 * record. The ready window and its scene table are made on first ask, so the neighbours must be
 * set before that. Once a display is bound and the main queue arrives, an X11 way window is made
 * and its operations drive the way. Each session tick then carries the session's facts and the
 * presenter's operations into the same way. Teardown takes the way window first and the ready
 * window after it.
 */
#include "receiver/program/wire_standby.h"

#include "platform/screen/screen.h"
#include "receiver/display/disp_scene_ops.h"
#include "receiver/display/light/light_backdrop.h"
#include "receiver/display/monitor/active_space.h"
#include "receiver/display/monitor/display_monitor.h"
#include "receiver/display/monitor/move_hold.h"
#include "receiver/display/ready/mac_facts.h"
#include "receiver/display/ready/ready_window.h"
#include "receiver/display/ready/status_texts.h"
#include "receiver/display/scene_pacing.h"
#include "receiver/display/standby_renderer.h"
#include "receiver/display/way/way_session.h"
#include "receiver/display/way/way_window_x11.h"
#include "receiver/present/tile_way.h"

namespace {

// The ready window and the way window are created and destroyed here; upkeep, input, cover and
// display are borrowed and never freed here. The scene table is filled only while ready is set.
// The way is held by value, and its address goes out as the scene table's ctx, so the record must
// stay in place.
struct Standby {
    const mw_upkeep_ops *upkeep = nullptr;
    const mw_input_ops *input = nullptr;
    mw_ready_window *ready = nullptr;
    mw_disp_scene_ops scenes{};
    mw_way way{};
    mw_way_window_x11 *window = nullptr;
    mw_light_backdrop *cover = nullptr;
    mw_disp *display = nullptr;
};
Standby g;

mw_scene_renderer *scene_renderer(void *r) {
    return static_cast<mw_scene_renderer *>(r);
}

// Filled by position, so the order must follow the fields of mw_ready_renderer_ops. The detail and
// release entries have the same signature, and swapping them would still compile.
const mw_ready_renderer_ops kRenderer = {
    [](SDL_Renderer *r) -> void * { return mw_scene_renderer_create(r); },
    [](void *r) { return mw_scene_renderer_premultiplied(scene_renderer(r)); },
    [](void *r, int lean) { mw_scene_renderer_set_detail(scene_renderer(r), lean); },
    [](void *r) { mw_scene_renderer_destroy(scene_renderer(r)); },
    [](void *r, int screen, int crop, const uint8_t *pixels, int w, int h, int row_bytes) {
        return mw_scene_upload_crop(scene_renderer(r), screen, crop, pixels, w, h, row_bytes);
    },
    [](void *r, int screen) { mw_scene_release_screen(scene_renderer(r), screen); },
    [](void *r, int from, int to) { mw_scene_move_screen(scene_renderer(r), from, to); },
    [](void *r, const mw_scene_item *items, int count) {
        mw_scene_draw(scene_renderer(r), items, count);
    },
    mw_scene_pacing_vsync,
};

// The way's clock is its table's (the cover's queue), whatever the draw pass's scene time is.
double way_now() {
    // Until mw_standby_main_queue has given the way its operations there is no clock, and the time
    // stands at 0.
    return g.way.ops.now ? g.way.ops.now(g.way.ops.ctx) : 0;
}

// The presenter's way-in operations.
mw_tile_presenter *tile(void *p) {
    return static_cast<mw_tile_presenter *>(p);
}
// Also filled by position, with several entries of one signature, so a swapped pair would compile
// and answer the wrong call. The first argument of each is the presenter taken from the session's
// facts.
const mw_way_presenter_ops kPresenterWay = {
    [](void *p, uint32_t colour, const char *title) { mw_tile_way_in_arm(tile(p), colour, title); },
    [](void *p) { mw_tile_way_in_cover_at_once(tile(p)); },
    [](void *p) { return mw_tile_way_in_cover(tile(p)); },
    // The rise stands in the cover's own window over the whole screen.
    [](void *p) { return mw_tile_hand_over_rise(tile(p), 1); },
    [](void *p) { return mw_tile_way_in_covered(tile(p)); },
    [](void *p) { mw_tile_way_in_space(tile(p)); },
    [](void *p) { mw_tile_way_in_windowed(tile(p)); },
    [](void *p) { mw_tile_way_in_session_ended(tile(p)); },
};

// Built afresh for each call, so the tick and the hold question read the facts in the same manner.
// Both point at the shared way, so what a tick changes there is seen by the next question.
mw_way_session_in session_in(const mw_way_session_facts *f) {
    mw_way_session_in in{};
    in.display = static_cast<mw_disp *>(f->display);
    in.way = &g.way;
    in.socket = f->socket;
    in.connected = f->connected ? 1 : 0;
    in.sender_name = f->sender_name;
    in.picture_waiting = f->picture_waiting ? 1 : 0;
    in.stream_active = f->stream_active ? 1 : 0;
    in.presenter = f->presenter;
    in.presenter_ops = &kPresenterWay;
    return in;
}

void way_in_session_tick(const mw_way_session_facts *f, uint64_t now_ms) {
    if (!f || !f->display) return;
    auto *d = static_cast<mw_disp *>(f->display);
    // The flags go in before the tick, so the tick works with this pass's connection and waiting
    // picture and not with the last pass's.
    mw_way_set_session_flags(&g.way, d, f->connected, f->picture_waiting);
    const mw_way_session_in in = session_in(f);
    mw_way_in_session_tick(&in, now_ms);
}

bool way_in_holds(const mw_way_session_facts *f) {
    if (!f || !f->display) return false;
    const mw_way_session_in in = session_in(f);
    // Both must be true: a way in that is pending but does not hold the picture back answers
    // false.
    return mw_way_in_pending(&in) && mw_way_in_holds_picture(&in);
}

// The two unnamed flags are ignored, and the table's last argument is fixed at 0. The result is -1
// when no ready window can be made.
int draw_standby(void *d, int scene, bool tb_link, bool, bool) {
    const mw_disp_scene_ops *s = mw_standby_scenes();
    if (!s) return -1;
    return s->draw_standby(s->ctx, static_cast<mw_disp *>(d), scene, tb_link ? 1 : 0, 0);
}

void make_scenes() {
    mw_ready_deps deps{};
    deps.renderer = &kRenderer;
    deps.way_in_from_standby = [](void *, mw_disp *d) {
        mw_way_in_from_standby(&g.way, d, way_now());
    };
    deps.way_tick = [](void *, mw_disp *d, double) { mw_way_tick(&g.way, d, way_now()); };
    // The cover is this program's own and the ready window comes back under it: only other
    // windows cover the window.
    deps.occluded = [](void *, mw_disp *) {
        return g.cover && mw_light_is_up(g.cover) ? 0 : mw_picture_window_covered();
    };
    deps.display_asleep = [](void *) { return mw_screen_display_asleep() == 1 ? 1 : 0; };
    // Taken as they stand now. A later mw_standby_set_neighbours changes only the record, not the
    // pointers already handed to this ready window.
    deps.upkeep = g.upkeep;
    deps.input = g.input;
    g.ready = mw_ready_window_create(&deps);
    if (!g.ready) return;
    mw_disp_scene_ops rest{};
    rest.way_in_step = mw_way_scene_step;
    rest.way_in_borderless = mw_way_scene_borderless;
    rest.shield = mw_display_monitor_shield_op;
    rest.ctx = &g.way;
    g.scenes = mw_ready_scene_ops(g.ready, &rest);
}

} // namespace

void mw_standby_set_neighbours(const mw_upkeep_ops *upkeep, const mw_input_ops *input) {
    g.upkeep = upkeep;
    g.input = input;
}

const mw_disp_scene_ops *mw_standby_scenes(void) {
    // A failed creation leaves ready null, so the next call tries again.
    if (!g.ready) make_scenes();
    return g.ready ? &g.scenes : nullptr;
}

void mw_standby_bind(mw_disp *d) {
    g.display = d;
}

// Can be called again with another queue: the old way window is always taken down first. A null
// queue only detaches. The display has to be bound before a queue is given, or no way window is
// made.
void mw_standby_main_queue(mw_main_queue *queue, mw_light_backdrop *cover) {
    mw_display_monitor_set_queue(queue);
    mw_move_hold_set_queue(queue);
    g.cover = queue ? cover : nullptr;
    if (g.window) {
        // The way lets go of the old window's operations before that window is destroyed; in the
        // other order it would be left with operations on freed memory.
        mw_way_init(&g.way, nullptr);
        mw_way_window_x11_destroy(g.window);
        g.window = nullptr;
    }
    if (!queue || !g.display) return;
    // Static because the window is given its address, and a local table would end with this call.
    static const mw_way_hold_ops kHold = {
        [](void *, uint32_t colour, const char *text) { return mw_move_hold_take(colour, text); },
        [](void *, const char *reason, double seconds) { mw_move_hold_give_back(reason, seconds); },
        [](void *) { mw_move_hold_check(); },
        nullptr,
    };
    g.window = mw_way_window_x11_create(g.display, cover, queue, &kHold);
    // On failure the way stays without the window's operations.
    if (!g.window) return;
    mw_way_window_x11_set_scene(g.window, mw_ready_scene_state(g.ready), mw_ready_layout(g.ready));
    const mw_way_ops ops = mw_way_window_x11_ops(g.window);
    mw_way_init(&g.way, &ops);
}

void mw_standby_release(void) {
    // The way window was given the ready window's scene state and layout, so it has to go before
    // the ready window does.
    mw_standby_main_queue(nullptr, nullptr);
    mw_ready_window_destroy(g.ready);
    g.ready = nullptr;
    // Emptied so that nothing in it leads to the freed ready window; the next mw_standby_scenes
    // fills it again.
    g.scenes = mw_disp_scene_ops{};
}

void mw_standby_fill_ops(mw_display_ops *o) {
    o->draw_standby = draw_standby;
    o->way_in_session_tick = way_in_session_tick;
    o->way_in_holds = way_in_holds;
    o->ready_note_sender_name = mw_ready_note_sender_name;
    o->ready_note_mac_state = [](int state) {
        // State 0 withdraws what was noted about the Mac; other values are noted as they come.
        if (state == 0)
            mw_ready_clear_mac_state();
        else
            mw_ready_note_mac_state(state);
    };
    o->status_mode_requested = mw_status_mode_requested;
    o->active_space_cache_enable = [](bool on) { mw_active_space_cache_enable(on ? 1 : 0); };
    o->active_space_poll = [] {
        mw_display_monitor_drain();
        mw_active_space_poll();
    };
    o->active_space_cached = [] { return mw_active_space_cached() != 0; };
}
