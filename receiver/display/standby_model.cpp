/*
 * Works out what the standby screen shows from a scene state, a layout and a time in seconds, and
 * writes it as a list of quads in paint order, later ones on top. The state holds the scene kind,
 * which changes through mw_scene_set_kind or, once the dark hold has passed, through
 * mw_scene_tick. mw_scene_build reads state and layout without changing them. The same answer
 * timeline drives both the drawing and mw_scene_is_still, so the two agree on when the animation
 * ends.
 */
#include "receiver/display/standby_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr double kDarkHold = 0.3;
constexpr double kDarkHoldAfterPicture = 5.0;
// Scene times are differences of seconds since the display began; a span that falls short of
// its length by no more than a rounding error has lasted it.
constexpr double kTimeSlack = 1e-9;
constexpr int64_t kCursorIdleMs = 3000;

double finite_or_zero(double t) {
    return std::isfinite(t) ? t : 0.0;
}

// The negated test also sends NaN to 0.
double clamp01(double v) {
    if (!(v > 0.0)) return 0.0;
    return v < 1.0 ? v : 1.0;
}

bool has_size(const mw_scene_rect &r) {
    return r.w > 0.0f && r.h > 0.0f;
}

// Rounds to the nearest whole pixel with halves going up, so 2.5 gives 3 and -2.5 gives -2.
float snap(float v) {
    return std::floor(v + 0.5f);
}

// One coordinate of a cubic Bezier curve that runs from 0 to 1, with p1 and p2 as its inner
// control values; a + b + c is 1, so t = 1 lands on 1.
double cubic(double p1, double p2, double t) {
    double c = 3.0 * p1;
    double b = 3.0 * (p2 - p1) - c;
    double a = 1.0 - c - b;
    return ((a * t + b) * t + c) * t;
}

double cubic_slope(double p1, double p2, double t) {
    double c = 3.0 * p1;
    double b = 3.0 * (p2 - p1) - c;
    double a = 1.0 - c - b;
    return (3.0 * a * t + 2.0 * b) * t + c;
}

// Finds the curve parameter whose x coordinate is the given x. Newton steps start at t = x and
// give up on a flat slope or on leaving 0..1; bisection then takes over, which needs x to rise
// with t, as it does for x1 and x2 within 0..1.
double solve_curve_x(double x1, double x2, double x) {
    double t = x;
    for (int i = 0; i < 8; ++i) {
        double err = cubic(x1, x2, t) - x;
        if (std::fabs(err) < 1e-9) return t;
        double slope = cubic_slope(x1, x2, t);
        if (std::fabs(slope) < 1e-7) break;
        t -= err / slope;
        if (!(t >= 0.0 && t <= 1.0)) break;
    }
    // The last Newton step is not tested inside the loop, and a break may leave t out of range, so
    // both are checked here.
    if (std::fabs(cubic(x1, x2, t) - x) < 1e-9 && t >= 0.0 && t <= 1.0) return t;
    double lo = 0.0, hi = 1.0;
    t = x;
    for (int i = 0; i < 64; ++i) {
        double v = cubic(x1, x2, t);
        if (std::fabs(v - x) < 1e-12) break;
        if (v < x)
            lo = t;
        else
            hi = t;
        t = (lo + hi) / 2.0;
    }
    return t;
}

uint32_t rgb(int r, int g, int b) {
    return (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
}

mw_scene_item fill_item(float x, float y, float w, float h, uint32_t colour) {
    mw_scene_item it{};
    it.id = 0;
    it.x = x;
    it.y = y;
    it.w = w;
    it.h = h;
    it.uw = 1.0f;
    it.vh = 1.0f;
    it.alpha = 1.0f;
    it.r = uint8_t(colour >> 16);
    it.g = uint8_t(colour >> 8);
    it.b = uint8_t(colour);
    return it;
}

// Ids for crops start at 4 and run through one screen's crops before the next screen's; fills use
// id 0. The source rectangle starts as the whole crop, and callers narrow it through u, v, uw and
// vh.
mw_scene_item copy_item(int screen, int crop, float x, float y, float w, float h, float alpha) {
    mw_scene_item it{};
    it.id = uint16_t(4 + MW_SCENE_CROPS * screen + crop);
    it.x = x;
    it.y = y;
    it.w = w;
    it.h = h;
    it.uw = 1.0f;
    it.vh = 1.0f;
    it.alpha = alpha;
    it.r = it.g = it.b = 255;
    return it;
}

int crop_count(const mw_scene_layout &l, int screen) {
    return std::clamp(l.crop_count[screen], 0, int(MW_SCENE_CROPS));
}

void push_fill(mw_scene_list &list, const mw_scene_layout &l, uint32_t colour) {
    mw_scene_item it = fill_item(0.0f, 0.0f, float(l.width), float(l.height), colour);
    mw_scene_list_push(&list, &it);
}

// Draws the background part way between two colours, then the card for a window scene. With
// progress 0.5 a channel going from 20 to 244 becomes 132.
void push_sheet(mw_scene_list &list, const mw_scene_state &s, const mw_scene_layout &l) {
    double p = clamp01(s.sheet.progress);
    int c[3];
    for (int i = 0; i < 3; ++i) {
        double from = s.sheet.colour_from[i];
        c[i] = int(std::lround(from + (s.sheet.colour_to[i] - from) * p));
    }
    push_fill(list, l, rgb(c[0], c[1], c[2]));
    if (s.kind != MW_SCENE_WINDOW) return;
    const mw_scene_rect &crop = l.crop[1][0];
    // A full set of bands cuts the first crop into horizontal slices, each with its own rise and
    // alpha. Otherwise whole crops are drawn and all of them follow band 0.
    if (l.band_count == MW_SCENE_BANDS && crop.h > 0.0f) {
        for (int j = 0; j < MW_SCENE_BANDS; ++j) {
            const mw_scene_band &band = l.band[j];
            if (!(band.height > 0.0f) || !(crop.w > 0.0f)) continue;
            // The band keeps its distance from the crop's top after snapping: a crop at 100.4 with
            // a band at 140.4 draws at 140 plus the rise, and a crop height of 200 gives v = 0.2.
            mw_scene_item it = copy_item(1, 0, snap(crop.x),
                                         band.top - crop.y + snap(crop.y) + s.sheet.band_rise[j],
                                         crop.w, band.height, s.sheet.band_alpha[j]);
            it.v = (band.top - crop.y) / crop.h;
            it.vh = band.height / crop.h;
            mw_scene_list_push(&list, &it);
        }
        return;
    }
    for (int k = 0; k < crop_count(l, 1); ++k) {
        const mw_scene_rect &r = l.crop[1][k];
        if (!has_size(r)) continue;
        mw_scene_item it = copy_item(1, k, snap(r.x), snap(r.y) + s.sheet.band_rise[0], r.w, r.h,
                                     s.sheet.band_alpha[0]);
        mw_scene_list_push(&list, &it);
    }
}

// The union of the lines that have a size, padded and rounded outwards vertically.
void push_erase(mw_scene_list &list, const mw_scene_rect &a, const mw_scene_rect &b, float top_pad,
                float bottom_pad, uint32_t colour) {
    const mw_scene_rect *rects[2] = {&a, &b};
    bool any = false;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    for (const mw_scene_rect *r : rects) {
        // An empty rectangle must not join the union, or its zero position would stretch the area
        // to the window's corner.
        if (!has_size(*r)) continue;
        if (!any) {
            x0 = r->x, y0 = r->y, x1 = r->x + r->w, y1 = r->y + r->h;
            any = true;
            continue;
        }
        x0 = std::min(x0, r->x);
        y0 = std::min(y0, r->y);
        x1 = std::max(x1, r->x + r->w);
        y1 = std::max(y1, r->y + r->h);
    }
    if (!any) return;
    float top = std::floor(y0 - top_pad);
    float bottom = std::ceil(y1 + bottom_pad);
    mw_scene_item it = fill_item(x0, top, x1 - x0, bottom - top, colour);
    mw_scene_list_push(&list, &it);
}

// Cuts one text line out of the screen's first crop. The source offset is taken from the snapped
// crop position, where mw_scene_build draws that crop, so a line with no rise falls exactly on its
// own pixels. The rise moves only the target.
void push_line(mw_scene_list &list, const mw_scene_layout &l, int screen, const mw_scene_rect &line,
               float rise, double alpha) {
    if (crop_count(l, screen) < 1 || !has_size(line)) return;
    const mw_scene_rect &crop = l.crop[screen][0];
    if (!has_size(crop)) return;
    mw_scene_item it = copy_item(screen, 0, line.x, line.y + rise, line.w, line.h, float(alpha));
    it.u = (line.x - snap(crop.x)) / crop.w;
    it.v = (line.y - snap(crop.y)) / crop.h;
    it.uw = line.w / crop.w;
    it.vh = line.h / crop.h;
    mw_scene_list_push(&list, &it);
}

// Plays the changed lines over the card already in the list: screen 2 holds the outgoing copy,
// screen 1 the new card. Once the answer is done nothing is added, and the plain card below shows
// the final state.
void push_answer(mw_scene_list &list, const mw_scene_state &s, const mw_scene_layout &l,
                 double now) {
    mw_answer_values v =
        mw_answer_at(s.answer.ripple, s.calm, now - finite_or_zero(s.answer.start), s.answer.delay);
    if (v.done || crop_count(l, 2) < 1) return;
    double scale = l.ui_scale > 0.0f ? double(l.ui_scale) : 1.0;
    // Rises are rounded after scaling so the text moves by whole pixels: -1.6 at scale 2 is -3.2
    // and becomes -3.
    float ro = float(std::round(v.old_rise * scale));
    float rn = float(std::round(v.new_rise * scale));
    float top_pad = float(std::ceil(4.0 * scale));
    float bottom_pad = float(std::ceil(5.0 * scale));
    // Both erases come before the lines, since a padded erase drawn later could cover text. The
    // first line is erased in the window's colour, the second in the card's.
    push_erase(list, l.new_line1, l.old_line1, top_pad, bottom_pad,
               uint32_t(mw_scene_kind_colour(MW_SCENE_WINDOW, l.dark)));
    push_erase(list, l.new_line2, l.old_line2, top_pad, bottom_pad,
               uint32_t(mw_scene_card_colour(l.dark)));
    push_line(list, l, 2, l.old_line1, ro, v.old_alpha);
    push_line(list, l, 2, l.old_line2, ro, v.old_alpha);
    push_line(list, l, 1, l.new_line1, rn, v.new_alpha);
    push_line(list, l, 1, l.new_line2, rn, v.new_alpha);
    int n = l.ripple_frames;
    if (v.ripple_alpha > 0.0 && n >= 2 && crop_count(l, 2) >= 2 && l.ripple_w > 0.0f &&
        l.ripple_h > 0.0f) {
        // The ripple's frames are stacked vertically in crop 1 of screen 2. With 5 frames and
        // progress 0.5, k is 2, so v is 0.4 and vh is 0.2.
        int k = std::clamp(int(std::lround(v.ripple_progress * (n - 1))), 0, n - 1);
        mw_scene_item it = copy_item(2, 1, float(l.ripple_x), l.ripple_y + rn, l.ripple_w,
                                     l.ripple_h, float(v.ripple_alpha));
        it.v = float(k) / float(n);
        it.vh = 1.0f / float(n);
        mw_scene_list_push(&list, &it);
    }
}

} // namespace

// Returns 1 when the item was added; a full list, a nearly invisible item or one without size
// gives 0 and changes nothing. The global alpha counts only in the visibility test and is not
// multiplied into the stored item.
int mw_scene_list_push(mw_scene_list *list, const mw_scene_item *item) {
    if (!list || !item || !list->items) return 0;
    if (list->count < 0 || list->count >= list->capacity) return 0;
    if (!(double(item->alpha) * double(list->global_alpha) >= 1.0 / 512.0)) return 0;
    if (!(item->w > 0.0f) || !(item->h > 0.0f)) return 0;
    mw_scene_item &slot = list->items[list->count++];
    slot = *item;
    slot.alpha = std::min(slot.alpha, 1.0f);
    return 1;
}

// The ends are exact, so an animation starts at 0 and finishes at 1 without solver error; NaN
// gives 0. Control points on the diagonal make a straight line, which needs no solving.
double mw_ease_bezier(double x1, double y1, double x2, double y2, double x) {
    if (!(x > 0.0)) return 0.0;
    if (x >= 1.0) return 1.0;
    if (x1 == y1 && x2 == y2) return x;
    return cubic(y1, y2, solve_curve_x(x1, x2, x));
}

// Clears the whole layout, so crops, bands and lines must be filled in afterwards. A 1600 by 900
// area is fitted and centred: 1920 by 1200 gives scale 1.2, origin_x 0 and origin_y 60.
void mw_scene_layout_reset(mw_scene_layout *layout, int width, int height, int dark) {
    if (!layout) return;
    std::memset(layout, 0, sizeof *layout);
    layout->width = std::max(width, 1);
    layout->height = std::max(height, 1);
    float w = float(layout->width), h = float(layout->height);
    layout->scale = std::min(w / 1600.0f, h / 900.0f);
    layout->origin_x = (w - 1600.0f * layout->scale) / 2.0f;
    layout->origin_y = (h - 900.0f * layout->scale) / 2.0f;
    layout->dark = dark;
    for (int &cap : layout->crop_capacity)
        cap = MW_SCENE_CROPS;
}

// Setting the current kind again does nothing, so repeated calls neither restart the dark hold nor
// drop a running answer. A real change discards the answer, which belonged to the old scene.
void mw_scene_set_kind(mw_scene_state *state, int kind, double now, int after_picture) {
    if (!state || state->kind == kind) return;
    state->kind = kind;
    state->since = finite_or_zero(now);
    state->after_picture = after_picture;
    state->answer = mw_answer{};
}

int mw_scene_tick(mw_scene_state *state, int requested, double now) {
    if (!state) return MW_SCENE_NONE;
    if (state->kind == MW_SCENE_DARK && requested != MW_SCENE_DARK) {
        bool long_hold = state->after_picture && !state->calm && !state->arrival_off;
        double hold = long_hold ? kDarkHoldAfterPicture : kDarkHold;
        if (finite_or_zero(now) - state->since >= hold - kTimeSlack)
            mw_scene_set_kind(state, requested, now, 0);
    }
    return state->kind;
}

int mw_scene_is_still(const mw_scene_state *state, double now) {
    if (!state) return 1;
    // A sheet counts as still because its look comes from the state and not from the passing time.
    if (state->sheet.on || state->kind != MW_SCENE_WINDOW || !state->answer.on) return 1;
    mw_answer_values v = mw_answer_at(state->answer.ripple, state->calm,
                                      finite_or_zero(now) - finite_or_zero(state->answer.start),
                                      state->answer.delay);
    return v.done;
}

int mw_scene_kind_colour(int kind, int dark) {
    if (kind == MW_SCENE_WINDOW) return int(dark ? rgb(30, 29, 27) : rgb(244, 242, 239));
    if (kind == MW_SCENE_DARK) return int(dark ? rgb(14, 11, 8) : rgb(20, 16, 12));
    return 0;
}

int mw_scene_card_colour(int dark) {
    return int(dark ? rgb(42, 40, 38) : rgb(255, 255, 255));
}

// Returns the number of items written. A sheet takes precedence over the scene kind, and a kind
// other than dark or window gives an empty list. When capacity runs out the later items, which lie
// on top, are the ones left out.
int mw_scene_build(const mw_scene_state *state, const mw_scene_layout *layout, mw_scene_item *items,
                   int capacity, double now) {
    if (!state || !layout || !items || capacity <= 0) return 0;
    now = finite_or_zero(now);
    mw_scene_list list{items, 0, capacity, 1.0f};
    const mw_scene_layout &l = *layout;
    if (state->sheet.on) {
        push_sheet(list, *state, l);
        return list.count;
    }
    if (state->kind == MW_SCENE_DARK) {
        push_fill(list, l, uint32_t(mw_scene_kind_colour(MW_SCENE_DARK, l.dark)));
        return list.count;
    }
    if (state->kind != MW_SCENE_WINDOW) return 0;
    push_fill(list, l, uint32_t(mw_scene_kind_colour(MW_SCENE_WINDOW, l.dark)));
    for (int k = 0; k < crop_count(l, 1); ++k) {
        const mw_scene_rect &r = l.crop[1][k];
        if (!has_size(r)) continue;
        mw_scene_item it = copy_item(1, k, snap(r.x), snap(r.y), r.w, r.h, 1.0f);
        mw_scene_list_push(&list, &it);
    }
    if (state->answer.on) push_answer(list, *state, l, now);
    return list.count;
}

mw_answer_values mw_answer_at(int ripple, int calm, double since_start, double delay) {
    double t = finite_or_zero(since_start) - finite_or_zero(delay);
    const double a[4] = {calm ? 0.42 : 0.55, 0.0, calm ? 0.58 : 0.85, calm ? 1.0 : 0.35};
    const double b[4] = {calm ? 0.42 : 0.2, calm ? 0.0 : 0.8, calm ? 0.58 : 0.2, 1.0};
    mw_answer_values v{};
    double c = mw_ease_bezier(a[0], a[1], a[2], a[3], clamp01(t / 0.14));
    v.old_alpha = 1.0 - c;
    v.old_rise = calm ? 0.0 : -4.0 * c;
    double f = mw_ease_bezier(b[0], b[1], b[2], b[3], clamp01((t - 0.14) / 0.24));
    v.new_alpha = f;
    v.new_rise = calm ? 0.0 : 5.0 * (1.0 - f);
    double p = (t - 0.14) / 0.6;
    if (ripple && p > 0.0 && p < 1.0) {
        v.ripple_progress = mw_ease_bezier(0.2, 0.8, 0.2, 1.0, p);
        v.ripple_alpha = 0.6 * (1.0 - v.ripple_progress);
    }
    v.done = t >= (ripple ? 0.74 : 0.38) - kTimeSlack;
    return v;
}

// Returns 1 only when the flag flips, so a caller can act on changes alone. Exactly 3000 ms
// without motion does not hide the cursor yet; 3001 does.
int mw_scene_cursor_hide_update(int *flag, int kind, int fullscreen_allowed,
                                int64_t ms_since_motion) {
    if (!flag) return 0;
    int hide = ms_since_motion > kCursorIdleMs && fullscreen_allowed && kind == MW_SCENE_DARK;
    int changed = hide != (*flag != 0);
    *flag = hide;
    return changed;
}

int mw_scene_cursor_hide_reset(int *flag) {
    if (!flag) return 0;
    int was = *flag != 0;
    *flag = 0;
    return was;
}

// With a picture or a connection under way the picture's own rule decides, and the idle flag is
// ignored even if still set.
int mw_scene_cursor_hidden(int flag, int picture_or_connecting, int picture_rule) {
    if (picture_or_connecting) return picture_rule != 0;
    return flag != 0;
}
