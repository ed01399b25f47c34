/*
 * Plays the passage between the dark screen and the tile picture: a sunrise or plain cover on the
 * way in, a sunset or plain cover on the way back, and a cover over a lost full screen. The entry
 * points start a scene, set flags and store end times in p->way; mw_tile_way_in_poll then moves
 * things on, so scenes neither advance nor end unless it keeps being called. A way in is armed
 * first, then given a rise or a cover, then told whether the window reached its Space. The arrival
 * of a picture is judged by the count of presents issued, compared with a mark taken when the
 * scene began.
 */
#include "receiver/present/tile_way.h"

#include "receiver/base/time_stamp.h"
#include "receiver/present/pool_slots.h"
#include "receiver/present/ready_path.h"
#include "receiver/present/tile_present.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace {

constexpr double kFade = 0.2;           // the plain cover fades in or off
constexpr double kSunset = 4.9;         // a sunset over the last picture
constexpr double kSunrise = 4.6;        // a sunrise over the first picture
constexpr double kReduced = 0.2;        // either, with the light reduced
// Added to a scene's duration when its end is stored: a full sunset begun at 10.0 is removed by
// the first poll at or after 14.95.
constexpr double kRemoveAfter = 0.05;   // a scene goes this long after its end
constexpr double kRiseHold = 0.6;       // the rise holds here until the first picture
constexpr double kSkyFade = 0.6;        // the soft sky fades off the picture
constexpr double kFullScreenWait = 3.0; // a full-screen return waits at most
constexpr double kKeepWarmEvery = 0.15; // an idle picture is re-presented this often
constexpr double kKeepWarmFor = 30.0;   // for this long after its last change
constexpr double kHudFor = 1.5;         // the HUD hides after its last update
constexpr uint32_t kBlack = 0x000000;
constexpr double kInf = std::numeric_limits<double>::infinity();

// Fills the operations with ones that do nothing, so callers need no null checks on them. The null
// view layer also makes the rise, the cover and the HUD decline to start.
mw_tile_window_ops make_window_none() {
    mw_tile_window_ops w{};
    w.view_set_hidden = [](void *, int) {};
    w.view_layer = [](void *) -> void * { return nullptr; };
    w.window = [](void *) -> void * { return nullptr; };
    w.full_screen = [](void *) { return 0; };
    w.toggle_full_screen = [](void *) {};
    w.backing_scale = [](void *) { return 1.0; };
    w.frame_size = [](void *, double *width, double *height) { *width = *height = 0; };
    w.show_system_cursor = [](void *) {};
    return w;
}
// Made on first use: other files copy it while their own statics are made (the program's
// host table starts as a copy), before a namespace-scope table here would be filled in.
const mw_tile_window_ops &window_none() {
    static const mw_tile_window_ops none = make_window_none();
    return none;
}

// Looked up afresh at each call, so a change of p->way.scenes takes effect at the next operation,
// with the none table standing in for null.
const mw_tile_scene_ops &sc(mw_tile_presenter *p) {
    return p->way.scenes ? *p->way.scenes : *mw_tile_scene_ops_none();
}
const mw_tile_window_ops &win(mw_tile_presenter *p) {
    return p->way.window ? *p->way.window : window_none();
}

// The hides and shows in this code go through here, which keeps way.view_hidden in step with what
// the view was last told. The poll and the choice of scene read that flag instead of asking the
// view.
void view_hidden(mw_tile_presenter *p, bool hidden) {
    p->way.view_hidden = hidden;
    win(p).view_set_hidden(win(p).ctx, hidden ? 1 : 0);
}

// The view's own layer, or null in direct mode (the light is never drawn there).
void *view_layer(mw_tile_presenter *p) {
    return win(p).view_layer(win(p).ctx);
}

void *window_of(mw_tile_presenter *p) {
    return win(p).window(win(p).ctx);
}

// A pool counts by existing, whether or not a picture has reached it; without one, the intake must
// hold a frame texture.
bool has_frame(mw_tile_presenter *p) {
    return p->fs_pool || (p->intake && p->intake->frame_texture);
}

// Any nonzero result from the scene operation gives black, even if it wrote a colour before
// failing.
uint32_t cover_colour(mw_tile_presenter *p) {
    uint32_t c = kBlack;
    if (sc(p).cover_colour(sc(p).ctx, p->way.arrival_night ? 1 : 0, &c) != 0) c = kBlack;
    return c;
}

const char *day_night(mw_tile_presenter *p) {
    return p->way.arrival_night ? "night" : "day";
}

// Reduced light wins over direction: 0.2 s for both, otherwise 4.9 s for a sunset and 4.6 s for a
// sunrise.
double relight_duration(mw_tile_presenter *p, bool sunset) {
    return p->way.arrival_reduced ? kReduced : (sunset ? kSunset : kSunrise);
}

// Takes the owner's field by reference and nulls it, so a second call does nothing. The reveal
// mask is dropped only when there were layers; a scene without layers needs its own drop.
void remove_scene_layers(mw_tile_presenter *p, void *&layers) {
    if (!layers) return;
    sc(p).remove_layers(sc(p).ctx, layers);
    sc(p).drop_reveal_mask(sc(p).ctx, p->layer);
    layers = nullptr;
}

// A relight over the picture on the view's layer: the GPU one when the light is not reduced,
// else (or when it fails) the layered one. Its layers, or null; `gpu` says which.
void *relight(mw_tile_presenter *p, void *host, bool sunset, double t, bool *gpu) {
    mw_tile_way &w = p->way;
    *gpu = false;
    void *layers = nullptr;
    if (!w.arrival_reduced)
        layers = sc(p).relight_gpu_begin(sc(p).ctx, host, p->layer, sunset ? 1 : 0,
                                         w.arrival_night ? 1 : 0, w.wisp_stage, t);
    if (layers) {
        *gpu = true;
        return layers;
    }
    // The reduced light comes straight here. This result may be null too, so callers must have a
    // road without a scene.
    return sc(p).relight_build_layers(sc(p).ctx, host, p->layer, sunset ? 1 : 0,
                                      w.arrival_reduced ? 1 : 0, w.arrival_night ? 1 : 0,
                                      w.wisp_stage, t);
}

const char *sun_word(mw_tile_presenter *p, bool sunset) {
    if (sunset) return p->way.arrival_night ? "moonset" : "sunset";
    return p->way.arrival_night ? "moonrise" : "sunrise";
}

// The per-session clean-up of the way back: nothing of this session's pictures stays queued.
void session_clean_up(mw_tile_presenter *p) {
    if (p->fs_pool && p->intake) {
        // A present still on its way may hold a slot: then the slots stay, and the next
        // session's first whole frame replaces them.
        if (mw_tile_quiesce(p) == 0) {
            // Slots are reset and released only after a quiesce that returned 0, when no present
            // can still hold one.
            mw_tile_in_flight_reset(p);
            // While still quiesced, so no present claims a plane that is going.
            mw_tile_release_pool_slots(p);
        }
        // Reached whether or not the quiesce succeeded, so that each mw_tile_quiesce is paired
        // with its done call.
        mw_tile_quiesce_done(p);
    }
    win(p).show_system_cursor(win(p).ctx);
    {
        // The inner scope frees cursor_lock before planning is reset and stats_lock is taken, so
        // the two locks are not held together here.
        std::lock_guard<std::mutex> lock(p->cursor_lock);
        p->cursor_layer.hidden = true;
    }
    if (p->intake) mw_tile_reset_planning(p);
    // presents_issued is not reset here: cover_mark, woke_mark and issued_seen are compared with
    // that count.
    std::lock_guard<std::mutex> lock(p->stats_lock);
    p->stats.present_stats = mw_present_stats{};
    p->stats.present_intervals = mw_present_intervals{};
}

void log_window_on(mw_tile_presenter *p) {
    double width = 0, height = 0;
    win(p).frame_size(win(p).ctx, &width, &height);
    fprintf(p->log, "[tile] window: %s, level %ld, %.0fx%.0f\n",
            win(p).full_screen(win(p).ctx) ? "native fullscreen (Space)"
                                           : "not in a fullscreen Space",
            0L, width, height);
}

// Puts the backdrop up over the window, plain, at once, in the cover colour: false when it
// cannot be put up.
bool backdrop_up_plain(mw_tile_presenter *p) {
    if (!sc(p).backdrop_up(sc(p).ctx, window_of(p), win(p).backing_scale(win(p).ctx))) return false;
    // The last argument is the fade in seconds: 0 puts the colour up at once, where other callers
    // pass kFade.
    sc(p).backdrop_reset(sc(p).ctx, cover_colour(p), 0);
    return true;
}

// The way back without a scene over the last picture.
void way_back_plain(mw_tile_presenter *p) {
    // The view is hidden first, then one of three cases applies: a light in its own window is held
    // dark in the sheet colour, a cover still up is held in the cover colour, and otherwise the
    // scene is cleared and a plain cover may go up.
    mw_tile_way &w = p->way;
    view_hidden(p, true);
    if (w.light_own_window) {
        sc(p).backdrop_hold(sc(p).ctx, w.sheet_colour);
        // The 1 removes the rise but leaves the backdrop just held, so the screen stays dark.
        mw_tile_hand_over_clear(p, 1);
    } else if (w.cover_up) {
        sc(p).backdrop_hold(sc(p).ctx, cover_colour(p));
        mw_tile_hand_over_clear(p, 1);
    } else {
        mw_tile_hand_over_clear(p, 0);
        // The backdrop call stands last in the condition, so it is tried only with a picture and a
        // view layer, and the line is logged only when the cover did go up.
        if (w.cover_own_window && has_frame(p) && view_layer(p) && backdrop_up_plain(p)) {
            fprintf(p->log, "[tile] way back: no sunset (the relight off): the plain cover over "
                            "the last picture at once\n");
        }
    }
    w.cover_own_window = false;
}

} // namespace

// Points at a function-local static, so the pointer stays valid and is the same at each call.
const mw_tile_window_ops *mw_tile_window_ops_none(void) {
    return &window_none();
}

// Callers keep the count as a mark and wait for a larger one, which proves a present issued since.
// It takes stats_lock, a plain mutex, so it must not be called with that lock held.
uint64_t mw_tile_presents_issued(mw_tile_presenter *p) {
    std::lock_guard<std::mutex> lock(p->stats_lock);
    return p->stats.presents_issued;
}

// Switches the picture on or off, and returns early when showing already has the wanted value.
// Switching off picks the way back: plain when a scene is impossible, in the backdrop when
// cover_own_window is set, else on the view's own layer. The session's clean-up follows in each
// case.
void mw_tile_window_update(mw_tile_presenter *p, int on) {
    if (!p) return;
    mw_tile_way &w = p->way;
    if (on) {
        w.woke_hidden = false;
        // A new session takes over the view, so the old sunset is ended with 0, which leaves the
        // view unhidden.
        if (w.sunset_running) mw_tile_sunset_over(p, 0);
        if (p->showing.load()) return;
        mw_tile_set_showing(p, true);
        // The first present of each showing names its route again.
        mw_output_pass_rearm_route_log(p->output.get());
        view_hidden(p, false);
        log_window_on(p);
        fprintf(p->log,
                "[tile] screen EDR headroom: potential %.2f, now %.2f, reference %.2f; colour "
                "space %s\n",
                1.0, 1.0, 0.0, "sRGB");
        return;
    }
    // Cleared before the showing test, so a way in that was armed but never showed its picture is
    // disarmed as well.
    w.way_in_armed = false;
    w.cover_plain = false;
    w.fs_return = 0;
    w.woke_hidden = false;
    if (!p->showing.load()) return;
    mw_tile_set_showing(p, false);
    void *host = view_layer(p);
    // A sunset needs the light on, a picture to play over, a layer to host it and a view that is
    // still visible; if one is lacking, the plain way back runs.
    bool scene = w.arrival_light && has_frame(p) && host && !w.view_hidden;
    if (!scene) {
        way_back_plain(p);
    } else {
        // A rise still up goes before the sunset starts. Its removal drops the reveal mask on
        // p->layer, the same layer the sunset is handed.
        mw_tile_hand_over_clear(p, 0);
        double t = mw_tile_now(p);
        bool done = false;
        if (w.cover_own_window) {
            void *backdrop =
                sc(p).backdrop_up(sc(p).ctx, window_of(p), win(p).backing_scale(win(p).ctx));
            if (backdrop) {
                void *layers = nullptr;
                // In the backdrop only the GPU relight is tried. If it is reduced, has no device
                // or fails, the plain cover fades in instead of the layered scene.
                if (!w.arrival_reduced && p->device)
                    layers = sc(p).relight_gpu_begin(sc(p).ctx, backdrop, p->layer, 1,
                                                     w.arrival_night ? 1 : 0, w.wisp_stage, t);
                if (layers) {
                    w.sunset_layers = layers;
                    sc(p).backdrop_reset(sc(p).ctx, cover_colour(p), 0);
                    w.sunset_running = true;
                    w.sunset_end = t + relight_duration(p, true) + kRemoveAfter;
                    fprintf(p->log, "[tile] relight: %s over the last picture (%.1f s, gpu)\n",
                            sun_word(p, true), relight_duration(p, true));
                } else {
                    sc(p).backdrop_reset(sc(p).ctx, cover_colour(p), kFade);
                    // The plain fade counts as a running sunset although it has no layers, so the
                    // same poll step ends it: begun at 10.0, it is over at 10.25.
                    w.sunset_running = true;
                    w.sunset_end = t + kFade + kRemoveAfter;
                    fprintf(p->log,
                            "[tile] way back: the plain cover (%s) fades in over the last "
                            "picture over %.1f s\n",
                            day_night(p), kFade);
                }
                done = true;
            } else {
                // With no backdrop the flag must go, or mw_tile_sunset_over would later hold a
                // backdrop that never came up. The relight on the view's layer is tried next.
                w.cover_own_window = false;
            }
        }
        if (!done) {
            bool gpu = false;
            void *layers = relight(p, host, true, t, &gpu);
            if (layers) {
                w.sunset_layers = layers;
                w.sunset_running = true;
                w.sunset_end = t + relight_duration(p, true) + kRemoveAfter;
                fprintf(p->log, "[tile] relight: %s over the last picture (%.1f s, %s)\n",
                        sun_word(p, true), relight_duration(p, true), gpu ? "gpu" : "layers");
            } else {
                // No relight could be drawn: the way back runs as one without a scene, and no
                // line claims a relight.
                way_back_plain(p);
            }
        }
    }
    session_clean_up(p);
}

// Ends a running sunset and does nothing without one. hide is 1 when no session is showing, and 0
// when a new session keeps the view.
void mw_tile_sunset_over(mw_tile_presenter *p, int hide) {
    if (!p || !p->way.sunset_running) return;
    mw_tile_way &w = p->way;
    // The backdrop is held in the cover colour before the layers go, so the screen is already dark
    // when they are removed.
    if (w.cover_own_window) sc(p).backdrop_hold(sc(p).ctx, cover_colour(p));
    remove_scene_layers(p, w.sunset_layers);
    // Repeated because remove_scene_layers skips the mask when there are no layers, as after the
    // plain fade.
    sc(p).drop_reveal_mask(sc(p).ctx, p->layer);
    if (hide) view_hidden(p, true);
    w.sunset_running = false;
    w.cover_own_window = false;
    fprintf(p->log, "[tile] %s sunset over: stream view %s\n", mw_main_time_stamp(),
            hide ? "hidden" : "kept (a new session)");
}

// Removes whatever plays over the way in: the rise is released first, then its layers. With
// keep_dark nonzero the backdrop stays up, and the caller should have held it in a colour
// beforehand.
void mw_tile_hand_over_clear(mw_tile_presenter *p, int keep_dark) {
    if (!p) return;
    mw_tile_way &w = p->way;
    if (w.rise) {
        sc(p).rise_release(sc(p).ctx, w.rise);
        w.rise = nullptr;
    }
    w.rise_soft = 0;
    remove_scene_layers(p, w.rise_layers);
    if (w.light_own_window) {
        // Cleared even when the dark is kept, so a later clear does not take the backdrop away.
        w.light_own_window = false;
        if (!keep_dark) sc(p).backdrop_away(sc(p).ctx);
    }
}

// A null presenter or a missing window counts as full screen; only a real window can answer 0.
int mw_tile_window_counts_as_full_screen(mw_tile_presenter *p) {
    if (!p || !window_of(p)) return 1;
    return win(p).full_screen(win(p).ctx) ? 1 : 0;
}

void mw_tile_window_left_full_screen(mw_tile_presenter *p) {
    if (!p || win(p).full_screen(win(p).ctx) || p->way.fs_return) return;
    mw_tile_way &w = p->way;
    // The cover is used only when nothing else is using the view or the backdrop. Otherwise, or
    // when the backdrop fails, full screen is asked for at once without a cover.
    bool calm = p->showing.load() && !w.view_hidden && !w.sunset_running && !w.cover_up &&
                !w.rise && !sc(p).backdrop_state(sc(p).ctx);
    if (calm && sc(p).backdrop_up(sc(p).ctx, window_of(p), win(p).backing_scale(win(p).ctx))) {
        // fs_return is 0 when idle, 1 while the cover fades in and 2 once full screen was asked
        // for. The poll moves it on, and a nonzero value makes further calls here return early.
        w.fs_return = 1;
        w.fs_entered = false;
        w.fs_return_at = mw_tile_now(p);
        sc(p).backdrop_reset(sc(p).ctx, cover_colour(p), kFade);
        fprintf(p->log,
                "[tile] %s window out of full screen: the plain cover fades in over %.1f s, "
                "full screen under it\n",
                mw_main_time_stamp(), kFade);
        return;
    }
    win(p).toggle_full_screen(win(p).ctx);
}

void mw_tile_window_entered_full_screen(mw_tile_presenter *p) {
    if (p) p->way.fs_entered = true;
}

void mw_tile_set_keep_warm(mw_tile_presenter *p, int on) {
    if (p) p->way.keep_warm = on != 0;
}

void mw_tile_set_arrival(mw_tile_presenter *p, int light, int reduced, int night) {
    if (!p) return;
    p->way.arrival_light = light != 0;
    p->way.arrival_reduced = reduced != 0;
    p->way.arrival_night = night != 0;
}

void mw_tile_set_wisp_stage(mw_tile_presenter *p, double stage) {
    // Accepts 0 to 7 inclusive and turns the rest into -1: 5.5 is kept, 8 becomes -1, and so does
    // a NaN because both comparisons fail.
    if (p) p->way.wisp_stage = stage >= 0 && stage <= 7 ? stage : -1;
}

void mw_tile_show_brightness_hud(mw_tile_presenter *p, int dark, double level) {
    if (!p) return;
    mw_tile_way &w = p->way;
    void *host = view_layer(p);
    if (!host || w.view_hidden) return;
    double width = 0, height = 0;
    win(p).frame_size(win(p).ctx, &width, &height);
    if (!w.hud_layer) w.hud_layer = sc(p).hud_make(sc(p).ctx, dark, width, height);
    if (!w.hud_layer) return;
    sc(p).hud_update(sc(p).ctx, w.hud_layer, dark, level, width, height);
    ++w.hud_generation;
    // Each update pushes the hide back: updates at 10.0 and 11.0 leave the HUD up until 12.5.
    w.hud_hide_at = mw_tile_now(p) + kHudFor;
}

void mw_tile_mac_screens_woke(mw_tile_presenter *p) {
    if (!p || !p->showing.load()) return;
    p->way.woke_mark = mw_tile_presents_issued(p);
    p->way.woke_hidden = true;
    fprintf(p->log, "[tile] %s the Mac's screens woke: picture hidden until its first new frame\n",
            mw_main_time_stamp());
}

void mw_tile_hide_picture(mw_tile_presenter *p, int hide) {
    if (!p) return;
    view_hidden(p, hide != 0);
    // Hiding also cancels a pending wake, or the next new frame would show the view again. Showing
    // leaves the cursor as it is.
    if (hide) {
        std::lock_guard<std::mutex> lock(p->cursor_lock);
        p->cursor_layer.hidden = true;
        p->way.woke_hidden = false;
    }
}

void mw_tile_way_note_frame(mw_tile_presenter *p, double at) {
    // The time must be on the clock of mw_tile_now, as the poll subtracts it from that to find how
    // long the picture has been idle.
    if (p) p->way.last_frame_at = at;
}

// Must come before a rise or cover, which both return 0 when unarmed. It resets cover_at_once, so
// mw_tile_way_in_cover_at_once has to be called after it. A null line becomes empty text.
void mw_tile_way_in_arm(mw_tile_presenter *p, uint32_t sheet_colour, const char *line) {
    if (!p) return;
    p->way.way_in_armed = true;
    p->way.cover_at_once = false;
    p->way.sheet_colour = sheet_colour;
    p->way.sheet_line = line ? line : "";
}

void mw_tile_way_in_cover_at_once(mw_tile_presenter *p) {
    if (p) p->way.cover_at_once = true;
}

int mw_tile_way_in_covered(mw_tile_presenter *p) {
    return p && p->way.sunset_running && p->way.cover_own_window ? 1 : 0;
}

// Starts a sunrise that holds until the first picture; returns 1 when it runs. The first tests
// refuse without changing anything, but a 0 after them means the old sunset and hand-over have
// already been cleared.
int mw_tile_hand_over_rise(mw_tile_presenter *p, int own_window) {
    if (!p) return 0;
    mw_tile_way &w = p->way;
    void *view = view_layer(p);
    if (!w.way_in_armed || w.rise || !w.arrival_light || w.arrival_reduced || !view) return 0;
    if (w.sunset_running) mw_tile_sunset_over(p, 0);
    mw_tile_hand_over_clear(p, 0);
    double t = mw_tile_now(p);
    double scale = win(p).backing_scale(win(p).ctx);
    // Written as a negation so that a NaN scale becomes 1 as well as zero and negative ones.
    if (!(scale > 0)) scale = 1;
    void *host = view;
    if (own_window) {
        host = sc(p).backdrop_up(sc(p).ctx, window_of(p), scale);
        if (!host) return 0;
    }
    void *rise = sc(p).rise_over(sc(p).ctx, host, p->layer, w.arrival_night ? 1 : 0, w.wisp_stage,
                                 w.sheet_colour, w.sheet_line.c_str(), scale, t);
    if (!rise) return 0;
    bool gpu = sc(p).rise_gpu(sc(p).ctx, rise) != 0;
    // A rise in its own window without the GPU needs a separate sky fade at its end; 1 means that
    // fade is still to come, 2 that it has begun.
    w.rise_soft = own_window && !gpu ? 1 : 0;
    // Taken before the window update below, so only presents issued from here on count as the
    // first picture.
    w.cover_mark = mw_tile_presents_issued(p);
    w.rise = rise;
    w.rise_layers = sc(p).rise_layers(sc(p).ctx, rise);
    // No end is known while the rise holds; infinity keeps the poll from removing it before the
    // scene reports one.
    w.rise_end = kInf;
    // light_own_window goes with the rise, but cover_own_window outlives it, so the next way back
    // plays in the backdrop too.
    w.light_own_window = w.cover_own_window = own_window != 0;
    if (own_window) {
        sc(p).backdrop_show(sc(p).ctx, 0, w.sheet_colour, w.cover_at_once ? 0 : kFade);
        fprintf(p->log,
                "[tile] way in: %s in its own window over the whole screen, holding at %.1f s "
                "for the first picture (%s%s)\n",
                sun_word(p, false), kRiseHold,
                gpu ? "gpu" : "layers, ending in the sky fading off the picture",
                w.cover_at_once ? "; a picture waits: at once" : "");
    } else {
        // Over the sheet the picture goes on now, under the rise. In its own window that waits for
        // mw_tile_way_in_space.
        mw_tile_window_update(p, 1);
        fprintf(p->log,
                "[tile] hand-over: %s over the sheet, holding at %.1f s for the first picture "
                "(%s)\n",
                sun_word(p, false), kRiseHold, gpu ? "gpu" : "layers");
    }
    return 1;
}

// The way in without a sunrise; returns 1 when the cover is up. It needs an armed way in, a view
// layer, and no rise or cover already there.
int mw_tile_way_in_cover(mw_tile_presenter *p) {
    if (!p) return 0;
    mw_tile_way &w = p->way;
    if (!w.way_in_armed || w.rise || w.cover_up || !view_layer(p)) return 0;
    if (w.sunset_running) {
        // Cleared first so that ending the sunset skips backdrop_hold; the backdrop is put up and
        // reset anew below.
        w.cover_own_window = false;
        mw_tile_sunset_over(p, 0);
    }
    mw_tile_hand_over_clear(p, 0);
    if (!sc(p).backdrop_up(sc(p).ctx, window_of(p), win(p).backing_scale(win(p).ctx))) return 0;
    w.cover_mark = mw_tile_presents_issued(p);
    // The poll clears only cover_up when the picture arrives. cover_own_window stays set, so the
    // way back uses the backdrop as well.
    w.cover_own_window = w.cover_plain = w.cover_up = true;
    sc(p).backdrop_reset(sc(p).ctx, cover_colour(p), w.cover_at_once ? 0 : kFade);
    const char *why = !w.arrival_light    ? "the relight off"
                      : w.arrival_reduced ? "Reduce Motion, or Sunrise and sunset off"
                                          : "no sunrise could be drawn";
    fprintf(p->log,
            "[tile] way in: the plain cover (%s) %s over the whole screen, until the first "
            "picture (%s)\n",
            day_night(p), w.cover_at_once ? "up at once (a picture waits)" : "fades in over 0.2 s",
            why);
    return 1;
}

void mw_tile_way_in_space(mw_tile_presenter *p) {
    // Returns when already showing, so a repeated call does not switch the picture on twice. Under
    // a cover or light the view appears unseen.
    if (!p || p->showing.load()) return;
    mw_tile_way &w = p->way;
    if (w.cover_up) {
        mw_tile_window_update(p, 1);
        fprintf(p->log, "[tile] way in: the picture's window is in its Space under the cover\n");
    } else if (w.rise && w.light_own_window) {
        mw_tile_window_update(p, 1);
        sc(p).backdrop_later(sc(p).ctx, 0.1);
        fprintf(p->log, "[tile] way in: the picture's window is in its Space under the light\n");
    }
}

void mw_tile_way_in_windowed(mw_tile_presenter *p) {
    if (!p) return;
    mw_tile_way &w = p->way;
    if (w.cover_up) {
        w.cover_up = w.cover_plain = w.cover_own_window = false;
        w.way_in_armed = false;
        sc(p).backdrop_fade_off(sc(p).ctx, kFade);
        fprintf(p->log, "[tile] way in: the window stays a window: the cover fades off it\n");
    } else if (w.rise && w.light_own_window) {
        mw_tile_hand_over_clear(p, 0);
        w.cover_own_window = false;
        // Disarmed and without cover_own_window, mw_tile_hand_over_first_picture skips the way-in
        // branch and plays a relight on the view's layer.
        w.way_in_armed = false;
        fprintf(p->log, "[tile] way in: the window stays a window: the light goes, and plays "
                        "over its first picture\n");
    }
}

void mw_tile_way_in_session_ended(mw_tile_presenter *p) {
    if (!p) return;
    mw_tile_way &w = p->way;
    bool showing = p->showing.load() != 0;
    // Before the picture was on, the backdrop is held and the flags dropped. A rise over a view
    // already showing but without a frame goes back through mw_tile_window_update instead. In each
    // case the way in ends disarmed.
    if (w.cover_up && !showing) {
        fprintf(p->log, "[tile] way in: the session ended under its cover: its dark stays until "
                        "the ready window is back\n");
        sc(p).backdrop_hold(sc(p).ctx, cover_colour(p));
        w.cover_up = w.cover_plain = w.cover_own_window = false;
    } else if (w.rise && w.light_own_window && !showing) {
        fprintf(p->log, "[tile] way in: the session ended under its first light: its dark stays "
                        "until the ready window is back\n");
        // Held before the clear, whose 1 then leaves the backdrop in place while the light goes.
        sc(p).backdrop_hold(sc(p).ctx, w.sheet_colour);
        mw_tile_hand_over_clear(p, 1);
        w.cover_own_window = false;
    } else if (w.rise && showing && !has_frame(p)) {
        fprintf(p->log, "[tile] hand-over: the session ended before its first picture: the "
                        "sunrise goes with it\n");
        mw_tile_window_update(p, 0);
    }
    w.way_in_armed = false;
}

void mw_tile_hand_over_first_picture(mw_tile_presenter *p) {
    if (!p) return;
    mw_tile_way &w = p->way;
    void *host = view_layer(p);
    if (!w.arrival_light || !host) return;
    if (w.way_in_armed) {
        // A scene is already waiting for this picture, and the poll will carry it on from the
        // count of presents.
        if (w.rise || w.cover_own_window || w.cover_up) return;
        if (w.arrival_reduced) {
            mw_tile_hand_over_clear(p, 0);
            w.rise_layers =
                sc(p).sheet_fade_layers(sc(p).ctx, host, p->layer, w.sheet_colour, mw_tile_now(p));
            w.rise_end = mw_tile_now(p) + kFade + kRemoveAfter;
            fprintf(p->log,
                    "[tile] hand-over: the sheet fades off the first picture (%.1f s: Reduce "
                    "Motion, or Sunrise and sunset off)\n",
                    kFade);
            return;
        }
        if (mw_tile_hand_over_rise(p, 0)) {
            // The picture is already here, so the new rise is told at once instead of holding. If
            // no rise could start, the relight below is tried.
            sc(p).rise_picture_at(sc(p).ctx, w.rise, mw_tile_now(p));
            return;
        }
    }
    mw_tile_hand_over_clear(p, 0);
    double t = mw_tile_now(p);
    bool gpu = false;
    void *layers = relight(p, host, false, t, &gpu);
    if (!layers) return; // nothing could be drawn: the picture shows as it is
    w.rise_layers = layers;
    double duration = relight_duration(p, false);
    // Begun at 10.0, a full sunrise ends at 14.65 and a reduced one at 10.25.
    w.rise_end = t + duration + kRemoveAfter;
    fprintf(p->log, "[tile] relight: %s over the first picture (%.1f s, tree %.2f, %s)\n",
            sun_word(p, false), duration, w.wisp_stage, gpu ? "gpu" : "layers");
}

void mw_tile_way_in_over_video(mw_tile_presenter *p) {
    if (!p) return;
    mw_tile_way &w = p->way;
    if (!w.rise && !w.cover_up) return;
    // The view and showing are switched off directly, not through mw_tile_window_update, so no
    // sunset starts and no session clean-up runs. A rise is told its picture has come and plays on
    // to its end in the poll.
    view_hidden(p, true);
    mw_tile_set_showing(p, false);
    w.cover_own_window = false;
    if (w.cover_up) {
        w.cover_up = w.cover_plain = false;
        sc(p).backdrop_fade_off(sc(p).ctx, kFade);
        fprintf(p->log,
                "[tile] %s way in over: the cover fades off the first picture over %.1f s (a "
                "video session)\n",
                mw_main_time_stamp(), kFade);
    } else {
        sc(p).rise_picture_at(sc(p).ctx, w.rise, mw_tile_now(p));
    }
}

void mw_tile_way_in_poll(mw_tile_presenter *p) {
    if (!p) return;
    mw_tile_way &w = p->way;
    // The clock, showing and the count are read once, so the steps below judge the same moment.
    double now = mw_tile_now(p);
    bool showing = p->showing.load() != 0;
    uint64_t issued = mw_tile_presents_issued(p);
    // A new frame is one whose present was issued (keep-warm presents are not counted there),
    // whichever road it came by: tiles, motion or a re-present of the way in.
    if (issued != w.issued_seen) {
        w.issued_seen = issued;
        w.last_frame_at = now;
    }

    // 1. Keep-warm.
    if (w.keep_warm && showing && !w.view_hidden && !w.sunset_running && w.last_frame_at > 0) {
        double idle = now - w.last_frame_at;
        // With the last frame at 100.0, re-presents run from 100.15 to 130.0, at least 0.15 s
        // apart. A negative last_keep_warm_at means none was made yet.
        if (idle >= kKeepWarmEvery && idle <= kKeepWarmFor &&
            (w.last_keep_warm_at < 0 || now - w.last_keep_warm_at >= kKeepWarmEvery)) {
            w.last_keep_warm_at = now;
            if (w.keep_warm_present) w.keep_warm_present(w.keep_warm_ctx, p);
        }
    }
    // 2. The Mac's screens woke: the picture shows with its first new frame.
    if (w.woke_hidden && issued > w.woke_mark) {
        w.woke_hidden = false;
        view_hidden(p, false);
        fprintf(p->log, "[tile] %s first frame after the Mac's screens woke: picture shown\n",
                mw_main_time_stamp());
    }
    // 3. A view left up after its session.
    if (!showing && !w.sunset_running && !w.rise_layers && !w.view_hidden) {
        // The test above waits while a sunset runs or rise layers remain, because those scenes
        // still need the view.
        view_hidden(p, true);
        fprintf(p->log, "[tile] %s stream view still up after the session ended: hidden\n",
                mw_main_time_stamp());
    }
    // 4. The plain cover goes once a present of a new frame was issued.
    if (w.cover_up && showing && issued > w.cover_mark) {
        // The count must exceed the mark: with a mark of 40, the 41st present starts the fade.
        w.cover_up = false;
        sc(p).backdrop_fade_off(sc(p).ctx, kFade);
        fprintf(p->log,
                "[tile] %s way in over: the cover fades off the first picture over %.1f s\n",
                mw_main_time_stamp(), kFade);
    }
    // 5. The rise.
    if (w.rise) {
        if (issued > w.cover_mark) sc(p).rise_picture_at(sc(p).ctx, w.rise, now);
        sc(p).rise_tick(sc(p).ctx, w.rise, now);
        // Read again at each poll, because the end becomes finite only once the scene can tell it.
        w.rise_end = sc(p).rise_end(sc(p).ctx, w.rise);
        if (std::isfinite(w.rise_end) && w.rise_soft != 0) {
            // The start of the sky fade, 2.75 s before the reported end: for an end of 20.0 the
            // fade is due at 17.25, and the rise is then removed at 17.9 instead.
            double d = w.rise_end - kRemoveAfter - kSunrise + 1.9;
            if (w.rise_soft == 1 && d <= now) {
                // Moving from 1 to 2 lets the fade begin only once, though the end is worked out
                // again at later polls.
                w.rise_soft = 2;
                d = now;
                sc(p).backdrop_fade_sky(sc(p).ctx, kSkyFade);
                fprintf(p->log,
                        "[tile] %s way in over: the sky fades off the picture over %.1f s (Soft, "
                        "no GPU pass)\n",
                        mw_main_time_stamp(), kSkyFade);
            }
            w.rise_end = d + kSkyFade + kRemoveAfter;
        }
    }
    // 6. The return to full screen under a cover.
    if (w.fs_return) {
        if (!window_of(p) || !showing) {
            w.fs_return = 0;
        } else if (w.fs_return == 1) {
            if (sc(p).backdrop_hold_elapsed(sc(p).ctx) || now - w.fs_return_at >= kFullScreenWait) {
                w.fs_return = 2;
                // The clock restarts, so the wait for the window to arrive has its own 3 s after
                // the wait for the cover.
                w.fs_return_at = now;
                // Asked again because the window may have returned by itself under the cover, and
                // a toggle would then take it out.
                if (!win(p).full_screen(win(p).ctx)) win(p).toggle_full_screen(win(p).ctx);
                fprintf(p->log, "[tile] %s full screen asked again under the cover\n",
                        mw_main_time_stamp());
            }
        } else if (w.fs_entered || now - w.fs_return_at >= kFullScreenWait) {
            if (w.fs_entered)
                fprintf(p->log,
                        "[tile] %s back in its Space under the cover: it fades off the picture "
                        "over %.1f s\n",
                        mw_main_time_stamp(), kFade);
            else
                fprintf(p->log,
                        "[tile] %s full screen did not come back under the cover in %.0f s: the "
                        "cover goes\n",
                        mw_main_time_stamp(), kFullScreenWait);
            // The cover fades off whether full screen came back or the wait ran out, so the
            // picture is not left covered.
            sc(p).backdrop_fade_off(sc(p).ctx, kFade);
            w.fs_return = 0;
        }
    }
    // 7. Scenes past their end.
    if ((w.rise_layers || w.rise) && now >= w.rise_end) mw_tile_hand_over_clear(p, 0);
    // If a session is showing by now the view must stay; otherwise it is hidden with the end of
    // the sunset.
    if (w.sunset_running && now >= w.sunset_end) mw_tile_sunset_over(p, showing ? 0 : 1);
    // The HUD's delayed hide: only the last update's.
    if (w.hud_layer && w.hud_hide_at >= 0 && now >= w.hud_hide_at) {
        sc(p).hud_hide(sc(p).ctx, w.hud_layer);
        w.hud_layer = nullptr; // hidden is gone: the next show makes a new one
        // A negative time means no hide is due.
        w.hud_hide_at = -1;
    }
}
