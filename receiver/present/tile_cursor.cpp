/*
 * Brings the Mac's cursor images and positions to this machine's cursor through a table of system
 * calls. An accepted image becomes a system cursor, with its bytes kept so it can be made again at
 * another scale. A visible report refreshes the screen rectangle, passes the local pointer's
 * filter, and is then left to the predictor, given to the smoother or warped at once; the pacer
 * samples smoother and predictor later, before a refresh. All hardware moves end in
 * move_on_screen. Without the hardware cursor, reports just fill the presenter's cursor layer.
 * Smoother, predictor and local pointer share cursor_lock, and a generation counter tells other
 * threads of a restart.
 */
#include "receiver/present/tile_cursor.h"

#include "receiver/base/clocks.h"
#include "receiver/present/cursor_image.h"
#include "receiver/present/diag_switches.h"
#include "receiver/present/present_switches.h"
#include "receiver/present/tile_present.h"
#include "receiver/present/trace_csv.h"

#include <cmath>
#include <mutex>
#include <vector>

namespace {

void *make_none(void *, const uint8_t *, int, int, int, int, int, int) {
    return nullptr;
}
void set_none(void *, void *) {}
void hide_none(void *, int) {}
// The -1 makes take_screen keep the stored rectangle, whose size starts at 0 × 0, and
// move_on_screen refuses a screen of that size.
int screen_none(void *, int *, int *, int *, int *) {
    return -1;
}
double one(void *) {
    return 1.0;
}
int warp_none(void *, int, int) {
    return -1;
}

const mw_tile_cursor_ops kNone{make_none, set_none, set_none,  hide_none, screen_none,
                               one,       one,      warp_none, nullptr};

// A null table falls back to kNone, so callers use any member without a test. The ctx has to come
// from the same table as the function, hence ops(p).ctx in each call.
const mw_tile_cursor_ops &ops(const mw_tile_presenter *p) {
    return p->cursor.ops ? *p->cursor.ops : kNone;
}

bool hw(const mw_tile_presenter *p) {
    return p->sw.hw_cursor;
}

bool pace_on() {
    return mw_diag_cursor_pace_allowed();
}

bool drag_sync() {
    return mw_diag_drag_sync();
}

double wall_ms_now(const mw_tile_presenter *p) {
    return mw_tile_wall_ms(p, mw_tile_now(p));
}

// The predictor's clock offset, brought up to date (under cursor_lock).
void rebase(mw_tile_cursor &c) {
    // Validity is asked for the present moment, so callers rebase right before they use the
    // predictor and not just when a new offset arrives.
    const bool valid = mw_clock_offset_valid(&c.clock, uint64_t(mw_perf_now_us()));
    mw_cursor_predictor_rebase(&c.predictor, valid, c.clock.offsetMs);
}

// The predictor starts again (under cursor_lock).
void predictor_restart(mw_tile_cursor &c) {
    mw_cursor_predictor_clear(&c.predictor);
    mw_cursor_predictor_enable(&c.predictor, drag_sync());
    // Presents issued before this point carry the old number, and mw_cursor_predict_for_present
    // then refuses them. The pacer's memory drops its last place for the same reason.
    c.generation.fetch_add(1);
}

// Handing the smoother its own ms back keeps the smoothing length across the reset.
void restart_smoother(mw_tile_cursor &c) {
    mw_cursor_smoother_reset(&c.smoother, c.smoother.ms);
}

// The cursor may be placed: the Mac's cursor is in use and shown over a shown picture.
bool placeable(const mw_tile_presenter *p) {
    const mw_tile_cursor &c = p->cursor;
    return !c.system_cursor.load() && hw(p) && p->showing.load() && !c.cursor_hidden.load();
}

// A move to (sx, sy) of the screen's own size.
int move_on_screen(mw_tile_presenter *p, double sx, double sy) {
    const mw_tile_cursor &c = p->cursor;
    const int w = c.screen_width.load(), h = c.screen_height.load();
    if (!placeable(p) || w <= 0 || h <= 0 || !std::isfinite(sx) || !std::isfinite(sy) || sx < 0 ||
        sy < 0)
        return 0;
    // The cap at w - 1 keeps the pointer on the last pixel: with w = 1920 and screen_x = 100, sx =
    // 1920 becomes 1919 and the warp goes to 2019. The lower bound needs no clamp because negative
    // values were refused above.
    const int x = c.screen_x.load() + int(std::lround(std::fmin(sx, w - 1)));
    const int y = c.screen_y.load() + int(std::lround(std::fmin(sy, h - 1)));
    return ops(p).warp(ops(p).ctx, x, y) == 0 ? 1 : 0;
}

void take_screen(mw_tile_presenter *p) {
    int x = 0, y = 0, w = 0, h = 0;
    // On a failure or an empty size the last known rectangle stays in use.
    if (ops(p).screen(ops(p).ctx, &x, &y, &w, &h) != 0 || w <= 0 || h <= 0) return;
    mw_tile_cursor &c = p->cursor;
    c.screen_x.store(x);
    c.screen_y.store(y);
    c.screen_width.store(w);
    c.screen_height.store(h);
}

void show_system(mw_tile_presenter *p) {
    // The exchange lets the show call through just when this presenter had hidden the cursor, so
    // hide and show calls stay paired however often this runs.
    if (!p->cursor.cursor_hidden.exchange(0)) return;
    ops(p).hide(ops(p).ctx, 0);
}

// The smoothing in force (under cursor_lock).
void apply_smoothing_locked(mw_tile_presenter *p, bool force) {
    mw_tile_cursor &c = p->cursor;
    const int override_ms = mw_diag_cursor_pace_override();
    const bool on = pace_on();
    const bool changed =
        mw_cursor_smoother_set(&c.smoother, override_ms, on ? 1 : 0, c.session_smoothing) != 0;
    if (!changed && !force) return;
    if (!changed) restart_smoother(c);
    // A size of 0 × 0 makes the next mw_cursor_smoother_take see a new screen, and makes
    // pace_sample_locked refuse a smoother place until then.
    c.smoother_width = c.smoother_height = 0;
    // Positions go straight to the cursor again until the pacer has taken a sample under the new
    // setting.
    c.smoother_fed = false;
    // Published as an atomic because mw_tile_cursor_pace_active reads it without the lock.
    c.smoothing_now.store(c.smoother.ms);
    if (!changed) return;
    const bool lab = on && (override_ms == 0 || override_ms == 4 || override_ms == 8);
    fprintf(p->log, "[tile] pointer smoothing %d ms (%s)\n", c.smoother.ms,
            lab ? "lab override" : "session");
    if (mw_trace_writing()) mw_trace_line("S,%.2f,%d\n", wall_ms_now(p), c.smoother.ms);
}

// smoother_fed is set by the pacer's sampling. Without that condition a position could go into the
// smoother with no pacer running to place it, and the cursor would stand still.
bool smoothing_active_locked(const mw_tile_presenter *p) {
    const mw_tile_cursor &c = p->cursor;
    return hw(p) && mw_cursor_smoothing_applies(pace_on() ? 1 : 0, c.smoothing_now.load()) &&
           c.smoother_fed;
}

} // namespace

const mw_tile_cursor_ops *mw_tile_cursor_ops_none(void) {
    return &kNone;
}

void mw_tile_cursor_use(mw_tile_presenter *p, const mw_tile_cursor_ops *table) {
    if (!p) return;
    // The current cursor was made by the old table, so it must be released through that table
    // before the pointer is replaced.
    mw_tile_cursor_release(p);
    p->cursor.ops = table;
}

void mw_tile_cursor_release(mw_tile_presenter *p) {
    if (!p) return;
    mw_tile_cursor &c = p->cursor;
    if (c.mac_cursor) {
        // The arrow is made current first, so the cursor is no longer in use when it is released.
        ops(p).set(ops(p).ctx, nullptr);
        ops(p).release(ops(p).ctx, c.mac_cursor);
        c.mac_cursor = nullptr;
    }
    show_system(p);
}

int mw_tile_take_cursor_image(mw_tile_presenter *p, const uint8_t *payload, size_t length) {
    if (!p) return -1;
    mw_cursor_image img;
    if (mw_cursor_image_parse(payload, length, &img) != 0) return -1;
    mw_tile_cursor &c = p->cursor;
    if (hw(p)) {
        // Four bytes a pixel: a 32 × 32 image needs 4096 bytes. The size_t casts keep the product
        // out of int arithmetic.
        std::vector<uint8_t> straight(size_t(img.width) * size_t(img.height) * 4);
        mw_cursor_image_straight(&img, straight.data());
        const double scale = ops(p).cursor_scale(ops(p).ctx);
        const mw_cursor_hw_size size =
            mw_cursor_hw_size_of(&img, ops(p).pixels_per_point(ops(p).ctx), scale);
        void *made = ops(p).make(ops(p).ctx, straight.data(), img.width, img.height, size.width,
                                 size.height, size.hot_x, size.hot_y);
        // Returning before any field changes keeps the previous cursor, its bytes and its scale.
        // After a scale change the old made_scale therefore still differs, and the next report
        // tries again.
        if (!made) return -1;
        // The new cursor is made current before the old one is released. While the system's own
        // cursor is in use it is just stored, and a later report sets it.
        if (!c.system_cursor.load()) ops(p).set(ops(p).ctx, made);
        if (c.mac_cursor) ops(p).release(ops(p).ctx, c.mac_cursor);
        c.mac_cursor = made;
        c.made_scale = scale;
        // A remake passes c.image's own bytes as the payload, and assigning a vector from its own
        // range is not allowed, so that case skips the copy.
        if (c.image.data() != payload) c.image.assign(payload, payload + length);
    }
    std::lock_guard<std::mutex> lock(p->cursor_lock);
    mw_tile_cursor_layer &l = p->cursor_layer;
    l.scale = img.scale;
    l.image_width = uint32_t(img.width);
    l.image_height = uint32_t(img.height);
    l.anchor_x = double(img.hot_x) / img.width;
    // The image counts rows from the top and the layer's anchor from the bottom: a hot spot at row
    // 8 of 32 gives 0.75.
    l.anchor_y = 1.0 - double(img.hot_y) / img.height;
    return 0;
}

void mw_tile_show_mac_cursor(mw_tile_presenter *p, int x, int y, int width, int height,
                             int visible) {
    if (!p || width < 1 || height < 1) return;
    mw_tile_cursor &c = p->cursor;
    if (c.system_cursor.load()) return;
    // The iMac's cursor went large or normal since the image was made: make it again.
    if (hw(p) && c.mac_cursor && !c.image.empty() &&
        ops(p).cursor_scale(ops(p).ctx) != c.made_scale)
        mw_tile_take_cursor_image(p, c.image.data(), c.image.size());
    // The software path scales the tip into the window's size and flips y: y = 270 of 1080 in a
    // window 800 high gives 800 - 200 = 600. Without a frame_size function the window counts as 0
    // × 0.
    if (!hw(p)) {
        double fw = 0, fh = 0;
        const mw_tile_window_ops *win = p->way.window;
        if (win && win->frame_size) win->frame_size(win->ctx, &fw, &fh);
        std::lock_guard<std::mutex> lock(p->cursor_lock);
        p->cursor_layer.hidden = !visible;
        p->cursor_layer.x = double(x) * fw / width;
        p->cursor_layer.y = fh - double(y) * fh / height;
        return;
    }
    if (!visible) {
        {
            // Smoother, predictor and local pointer all start afresh, so that no place from before
            // the hide is carried on when the cursor comes back.
            std::lock_guard<std::mutex> lock(p->cursor_lock);
            restart_smoother(c);
            predictor_restart(c);
            mw_local_pointer_forget(&c.local_pointer);
        }
        if (!c.cursor_hidden.exchange(1)) ops(p).hide(ops(p).ctx, 1);
    } else {
        // Showing has to come first: placeable refuses moves while cursor_hidden is set, so the
        // placing below would do nothing. The screen is read next so that the move scales to its
        // present size.
        show_system(p);
        take_screen(p);
        // A 0 here means the local pointer holds this position back, and the report then places
        // nothing.
        if (mw_local_pointer_take_mac_position(p, x, y, width, height)) {
            bool placed_elsewhere = false;
            if (drag_sync()) {
                std::lock_guard<std::mutex> lock(p->cursor_lock);
                rebase(c);
                // A ready predictor is placed by the presents and the pacer. Moving to the
                // reported position as well would pull the cursor between two places.
                placed_elsewhere = mw_cursor_predictor_ready(&c.predictor) != 0;
            }
            if (!placed_elsewhere) {
                bool smoothing;
                {
                    // The lock is dropped again before the smoother call, which takes the same
                    // non-recursive mutex itself and checks the state once more. If it refuses the
                    // position, the cursor is moved directly.
                    std::lock_guard<std::mutex> lock(p->cursor_lock);
                    smoothing = smoothing_active_locked(p);
                }
                if (!smoothing || !mw_cursor_smoother_take(p, x, y, width, height))
                    mw_tile_cursor_move(p, x, y, width, height);
            }
        }
    }
    // This also brings the Mac's image back after the system cursor was in use, since switching
    // that off changes just the flag.
    if (c.mac_cursor) ops(p).set(ops(p).ctx, c.mac_cursor);
}

int mw_tile_warp_system_cursor(mw_tile_presenter *p, int x, int y, int width, int height) {
    if (!p || width <= 0 || height <= 0 || !placeable(p)) return 0;
    const mw_tile_cursor &c = p->cursor;
    if (c.screen_width.load() <= 0 || c.screen_height.load() <= 0) return 0;
    // A negative x or y only asks whether a move is possible: (-1, -1) moves nothing and still
    // gives 1.
    if (x >= 0 && y >= 0) mw_tile_cursor_move(p, x, y, width, height);
    return 1;
}

// Takes no lock, because the pacer and the present path call it with cursor_lock already held and
// a second lock of that mutex would deadlock.
int mw_tile_cursor_move(mw_tile_presenter *p, double x, double y, int frame_width,
                        int frame_height) {
    if (!p || frame_width <= 0 || frame_height <= 0) return 0;
    const mw_tile_cursor &c = p->cursor;
    if (!std::isfinite(x) || !std::isfinite(y) || x < 0 || y < 0) return 0;
    // Mac pixels scale to the screen's: x = 960 of a 1920 wide frame on a 2560 wide screen gives
    // 1280. An unknown screen gives 0 here and is refused by move_on_screen.
    return move_on_screen(p, x * c.screen_width.load() / frame_width,
                          y * c.screen_height.load() / frame_height);
}

void mw_tile_set_system_cursor(mw_tile_presenter *p, int on) {
    if (!p) return;
    mw_tile_cursor &c = p->cursor;
    // The flag goes up before the arrow is restored, so that placeable already refuses new moves
    // from the other threads.
    c.system_cursor.store(on ? 1 : 0);
    if (!on) return;
    {
        std::lock_guard<std::mutex> lock(p->cursor_lock);
        predictor_restart(c);
    }
    show_system(p);
    ops(p).set(ops(p).ctx, nullptr);
}

int mw_tile_hardware_cursor_on(mw_tile_presenter *p) {
    return p && hw(p) ? 1 : 0;
}

void mw_cursor_set_smoothing(mw_tile_presenter *p, int ms) {
    if (!p) return;
    std::lock_guard<std::mutex> lock(p->cursor_lock);
    p->cursor.session_smoothing = mw_cursor_smoothing_ms(ms);
    // Forced, so that a session value equal to the old one still starts with an empty smoother.
    apply_smoothing_locked(p, true);
    predictor_restart(p->cursor);
}

void mw_cursor_apply_smoothing(mw_tile_presenter *p, int force) {
    if (!p) return;
    std::lock_guard<std::mutex> lock(p->cursor_lock);
    apply_smoothing_locked(p, force != 0);
}

int mw_cursor_smoothing_active(mw_tile_presenter *p) {
    if (!p) return 0;
    std::lock_guard<std::mutex> lock(p->cursor_lock);
    return smoothing_active_locked(p) ? 1 : 0;
}

int mw_cursor_smoother_take(mw_tile_presenter *p, double x, double y, int width, int height) {
    if (!p) return 0;
    // Read before the lock, so that waiting for it does not make the sample look later than it
    // came.
    const double now = wall_ms_now(p);
    std::lock_guard<std::mutex> lock(p->cursor_lock);
    if (!smoothing_active_locked(p)) return 0;
    mw_tile_cursor &c = p->cursor;
    // Samples are in pixels of one Mac screen. After a size change x = 1000 means another place,
    // so old and new samples must not be blended.
    if (width != c.smoother_width || height != c.smoother_height) {
        restart_smoother(c);
        c.generation.fetch_add(1);
        c.smoother_width = width;
        c.smoother_height = height;
    }
    return mw_cursor_smoother_add(&c.smoother, now, x, y);
}

int mw_cursor_predictor_take(mw_tile_presenter *p, int kind, uint64_t event_us, uint8_t buttons,
                             double x, double y, int width, int height) {
    if (!p || !hw(p) || !drag_sync()) return 0;
    std::lock_guard<std::mutex> lock(p->cursor_lock);
    mw_tile_cursor &c = p->cursor;
    mw_cursor_predictor_enable(&c.predictor, true);
    // The predictor's samples follow the same rule: a new screen size empties it and raises the
    // generation, which also turns away presents issued under the old size.
    if (width != c.mac_width || height != c.mac_height) {
        mw_cursor_predictor_clear(&c.predictor);
        mw_cursor_predictor_enable(&c.predictor, true);
        c.generation.fetch_add(1);
    }
    c.mac_width = width;
    c.mac_height = height;
    rebase(c);
    mw_cursor_predictor_add(&c.predictor, kind, event_us, buttons, x, y);
    return mw_cursor_predictor_ready(&c.predictor);
}

void mw_tile_take_clock_offset(mw_tile_presenter *p, const mw_clock_offset *clock) {
    mw_tile_take_clock_offset(clock); // the latency figures' copy
    if (!p) return;
    std::lock_guard<std::mutex> lock(p->cursor_lock);
    // A null clock counts as a zeroed record, and the rebase hands the change to the predictor at
    // once.
    p->cursor.clock = clock ? *clock : mw_clock_offset{};
    rebase(p->cursor);
}

void mw_local_pointer_set(mw_tile_presenter *p, int on) {
    if (!p) return;
    const int want = on && hw(p) ? 1 : 0;
    mw_tile_cursor &c = p->cursor;
    // Asking for the state already in force changes nothing, so a repeated "on" does not reset a
    // stroke under way.
    if (c.local_pointer_on.load() == want) return;
    {
        std::lock_guard<std::mutex> lock(p->cursor_lock);
        mw_local_pointer_switch(&c.local_pointer, want != 0);
        c.local_pointer_on.store(want);
        c.local_notice_done = false;
    }
    fprintf(p->log, "[cursor] local pointer %s\n",
            want ? "on: the iMac's mouse moves the cursor at once; the Mac's position settles it "
                   "once the hand is still"
                 : "off: the cursor follows the Mac's position");
}

void mw_local_pointer_move(mw_tile_presenter *p, double dx, double dy) {
    if (!p || !p->cursor.local_pointer_on.load()) return;
    mw_tile_cursor &c = p->cursor;
    const double now = mw_tile_now(p);
    std::lock_guard<std::mutex> lock(p->cursor_lock);
    // The local pointer gives way while the predictor is ready, so that just one of them drives
    // the cursor.
    const bool show = placeable(p) && !mw_cursor_predictor_ready(&c.predictor);
    // Read before the move is applied, since applying it may change the flag.
    const bool first = !c.local_pointer.moved;
    double x = 0, y = 0;
    if (!mw_local_pointer_apply_move(&c.local_pointer, show, &x, &y, dx, dy, c.screen_width.load(),
                                     c.screen_height.load(), now))
        return;
    // Mac positions still in the smoother are dropped when the hand starts to move, or the pacer
    // would draw the cursor back along them.
    if (first) restart_smoother(c);
    // The place is already in this screen's pixels, so it skips the frame scaling of
    // mw_tile_cursor_move.
    move_on_screen(p, x, y);
    if (mw_trace_writing())
        mw_trace_line("L,%.2f,%.1f,%.1f\n", wall_ms_now(p), c.local_pointer.x, c.local_pointer.y);
}

void mw_local_pointer_touch(mw_tile_presenter *p) {
    if (!p || !p->cursor.local_pointer_on.load()) return;
    const double now = mw_tile_now(p);
    std::lock_guard<std::mutex> lock(p->cursor_lock);
    mw_local_pointer_note_activity(&p->cursor.local_pointer, now);
}

int mw_local_pointer_take_mac_position(mw_tile_presenter *p, int x, int y, int width, int height) {
    // With the local pointer off the answer is 1, so the Mac's position is placed as usual.
    if (!p || !p->cursor.local_pointer_on.load()) return 1;
    const double now = mw_tile_now(p);
    std::lock_guard<std::mutex> lock(p->cursor_lock);
    return mw_local_pointer_take_mac(&p->cursor.local_pointer, x, y, width, height, now) ? 1 : 0;
}

void mw_local_pointer_report(mw_tile_presenter *p) {
    if (!p || !p->cursor.local_pointer_on.load()) return;
    mw_tile_cursor &c = p->cursor;
    const double now = mw_tile_now(p);
    std::lock_guard<std::mutex> lock(p->cursor_lock);
    mw_local_pointer &lp = c.local_pointer;
    double x = 0, y = 0;
    if (mw_local_pointer_settle(&lp, &x, &y, c.screen_width.load(), c.screen_height.load(), now))
        move_on_screen(p, x, y);
    // Logged once for each switching on: mw_local_pointer_set clears the flag when the setting
    // changes.
    if (lp.disabled && !c.local_notice_done) {
        c.local_notice_done = true;
        fprintf(p->log,
                "[cursor] local pointer off until the switch turns on again: %d strokes in a row "
                "ended %.0f px or more from the prediction (the Mac's display may look like "
                "another size than this screen)\n",
                3, 16.0);
    }
    if (now - c.local_report_at < 10.0) return;
    // Leaving before the time is stored means a quiet spell does not start the ten seconds again:
    // after a report at 100 s and nothing until 130 s, a move at 130 s is reported on the next
    // pass.
    if (!lp.moves && !lp.echoes_held && !lp.settles) return;
    c.local_report_at = now;
    fprintf(p->log,
            "[cursor] local pointer: %u moves shown at once, %u Mac echoes held back, %u settles "
            "(%u moved the cursor %.0f px or more, max %.1f px)\n",
            lp.moves, lp.echoes_held, lp.settles, lp.big_settles, 4.0, lp.largest_settle);
    lp.moves = lp.echoes_held = lp.settles = lp.big_settles = 0;
    lp.largest_settle = 0;
}

uint64_t mw_tile_cursor_generation(mw_tile_presenter *p) {
    return p ? p->cursor.generation.load() : 0;
}

int mw_cursor_predict_for_present(mw_tile_presenter *p, uint64_t capture_ns, uint64_t generation,
                                  double presented) {
    if (!p || !hw(p) || !drag_sync()) return 0;
    std::lock_guard<std::mutex> lock(p->cursor_lock);
    mw_tile_cursor &c = p->cursor;
    rebase(c);
    // The generation is raised only under cursor_lock, so it cannot change between this test and
    // the move. A present issued at 7 is refused once a restart has made it 8.
    if (c.generation.load() != generation) return 0;
    double x = 0, y = 0;
    if (!mw_cursor_predictor_at_present(&c.predictor, capture_ns, &x, &y, presented)) return 0;
    return mw_tile_cursor_move(p, std::round(x), std::round(y), c.mac_width, c.mac_height);
}

// Reads the switches and one atomic without cursor_lock, so the pacer can ask before it takes the
// lock.
int mw_tile_cursor_pace_active(mw_tile_presenter *p) {
    if (!p || !hw(p)) return 0;
    return mw_cursor_smoothing_applies(pace_on() ? 1 : 0, p->cursor.smoothing_now.load()) ||
                   drag_sync()
               ? 1
               : 0;
}

namespace {

// The pacer's place for the refresh at refresh_wall_ms: the smoother's, or the predictor's while
// it drives, in pixels of a fw × fh Mac screen. False when there is none (under cursor_lock).
bool pace_sample_locked(mw_tile_presenter *p, double refresh_wall_ms, double period_ms, double *ox,
                        double *oy, int *ofw, int *ofh) {
    mw_tile_cursor &c = p->cursor;
    double x = 0, y = 0;
    int fw = 0, fh = 0;
    bool have = false;
    if (hw(p) && mw_cursor_smoothing_applies(pace_on() ? 1 : 0, c.smoothing_now.load())) {
        // Set even when the smoother has no place yet. Positions are accepted only once this is
        // true, so waiting for a first sample would leave the smoother empty for good.
        c.smoother_fed = true;
        if (mw_cursor_smoother_sample(&c.smoother, &x, &y, refresh_wall_ms, period_ms)) {
            have = true;
            fw = c.smoother_width;
            fh = c.smoother_height;
        }
    }
    if (drag_sync()) {
        rebase(c);
        double px = 0, py = 0;
        // The predictor's place wins over the smoother's and brings its own screen size along; a
        // place from one with the size of the other would scale wrongly.
        if (mw_cursor_predictor_tick(&c.predictor, &px, &py)) {
            have = true;
            x = px;
            y = py;
            fw = c.mac_width;
            fh = c.mac_height;
        }
    }
    // The outputs are written only on success, so on false the caller's values stay as they were.
    if (!have || fw <= 0 || fh <= 0 || !std::isfinite(x) || !std::isfinite(y)) return false;
    *ox = x;
    *oy = y;
    *ofw = fw;
    *ofh = fh;
    return true;
}

// The hooks the presentation threads' cursor pacer runs on; it holds cursor_lock around
// sample, warp and idle.
mw_tile_presenter *hooked(void *ctx) {
    return static_cast<mw_tile_presenter *>(ctx);
}
bool hook_active(void *ctx) {
    return mw_tile_cursor_pace_active(hooked(ctx)) != 0;
}
bool hook_sample(void *ctx, double refresh_wall_ms, double period_ms, double *x, double *y,
                 double *frame_width, double *frame_height) {
    int fw = 0, fh = 0;
    if (!pace_sample_locked(hooked(ctx), refresh_wall_ms, period_ms, x, y, &fw, &fh)) return false;
    *frame_width = fw;
    *frame_height = fh;
    return true;
}
void hook_warp(void *ctx, int32_t x, int32_t y, double frame_width, double frame_height) {
    mw_tile_cursor_move(hooked(ctx), x, y, int(frame_width), int(frame_height));
}
// The low 32 bits are enough to notice a change, but the result must not be compared with the full
// 64-bit counter.
uint32_t hook_generation(void *ctx) {
    return uint32_t(hooked(ctx)->cursor.generation.load());
}
void hook_idle(void *ctx) {
    restart_smoother(hooked(ctx)->cursor);
}

} // namespace

void mw_tile_cursor_pace_hooks(mw_tile_presenter *p, mw_tile_cursor_hooks *hooks) {
    if (!p || !hooks) return;
    // The hooks keep a bare pointer to the presenter, so the pacer has to stop calling them before
    // the presenter goes.
    hooks->ctx = p;
    hooks->active = hook_active;
    hooks->sample = hook_sample;
    hooks->warp = hook_warp;
    hooks->generation = hook_generation;
    hooks->idle = hook_idle;
}

int mw_tile_cursor_pace_step(mw_tile_presenter *p, double refresh_wall_ms, double period_ms,
                             mw_tile_cursor_pace_memory *m) {
    if (!p || !m) return 0;
    std::lock_guard<std::mutex> lock(p->cursor_lock);
    mw_tile_cursor &c = p->cursor;
    double x = 0, y = 0;
    int fw = 0, fh = 0;
    if (!pace_sample_locked(p, refresh_wall_ms, period_ms, &x, &y, &fw, &fh)) {
        // Forgetting the last place makes the next sample go out even if it is the same pixel,
        // since the cursor may have been moved otherwise in between.
        m->have_last = false;
        return 0;
    }
    // The clamp keeps an overshoot on the Mac's screen: x = -3.2 gives 0, and 1925 of 1920 gives
    // 1920, which move_on_screen then caps at its last pixel.
    const int ix = int(std::lround(std::fmin(std::fmax(x, 0.0), double(fw))));
    const int iy = int(std::lround(std::fmin(std::fmax(y, 0.0), double(fh))));
    const uint64_t generation = c.generation.load();
    // After a restart the old place no longer counts as sent, so the comparison below cannot
    // swallow the first new one.
    if (generation != m->generation) {
        m->generation = generation;
        m->have_last = false;
    }
    if (m->have_last && ix == m->last_x && iy == m->last_y) return 0;
    const int moved = mw_tile_cursor_move(p, ix, iy, fw, fh);
    if (moved) {
        m->sent = true;
        if (mw_trace_writing()) mw_trace_line("W,%.2f,%d,%d\n", refresh_wall_ms, ix, iy);
    }
    // Remembered even if the move was refused, so the same place is not tried again at each
    // refresh; sent records only moves that succeeded.
    m->have_last = true;
    m->last_x = ix;
    m->last_y = iy;
    return moved;
}

void mw_tile_cursor_pace_idle(mw_tile_presenter *p, mw_tile_cursor_pace_memory *m) {
    if (!p || !m) return;
    // Only the first idle pass after a move takes the lock and restarts the smoother; later passes
    // just clear the memory.
    if (m->sent) {
        std::lock_guard<std::mutex> lock(p->cursor_lock);
        restart_smoother(p->cursor);
    }
    m->sent = false;
    m->have_last = false;
}

void mw_tile_cursor_diag_hooks(mw_tile_presenter *p, mw_diag_hooks *hooks) {
    if (!hooks) return;
    hooks->ctx = p;
    hooks->cursor_pace = [](void *ctx, int, bool) {
        // The switch's values are already published; the smoothing reads them.
        mw_cursor_apply_smoothing(static_cast<mw_tile_presenter *>(ctx), 0);
    };
    hooks->drag_sync = [](void *ctx, bool on) {
        auto *p = static_cast<mw_tile_presenter *>(ctx);
        if (!p) return;
        std::lock_guard<std::mutex> lock(p->cursor_lock);
        mw_tile_cursor &c = p->cursor;
        // A drag the predictor held back would otherwise leave the cursor where it was.
        if (!on && c.predictor.active && c.predictor.buttons != 0 && c.predictor.have_last)
            mw_tile_cursor_move(p, std::round(c.predictor.last_x), std::round(c.predictor.last_y),
                                c.mac_width, c.mac_height);
        predictor_restart(c);
        c.drag_sync_changes.fetch_add(1);
    };
}
