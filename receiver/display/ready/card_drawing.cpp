/*
 * Lays the ready card out and paints it with one routine, walk_card, which works in points and
 * turns them into pixels through Walk. mw_card_layout runs it without a context to collect bounds
 * and boxes in the geometry; mw_card_draw_crop runs it again with the stored scale and origin,
 * painting into a cairo context. Both runs need the same texts, since the second works out line
 * breaks, button and pill afresh. mw_card_height has to add up the same vertical steps as the
 * walk.
 */
#include "receiver/display/ready/card_drawing.h"

#include "receiver/display/ready/card_text.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

struct CardColours {
    uint32_t title, text2, track, fill, button_text, panel, outline;
    double outline_alpha;
    uint32_t pill_text, pill_fill;
};
constexpr CardColours kDark{0xF2EFEA, 0xA8A39C, 0x3A3734, 0xE6E0D6, 0x1D1B19,
                            0x2A2826, 0xFFFFFF, 0.08,     0x5FD08F, 0x5FD08F};
constexpr CardColours kLight{0x1D1B19, 0x6B665F, 0xE4DFD7, 0x2B2622, 0xFFFFFF,
                             0xFFFFFF, 0x000000, 0.09,     0x2E8B4A, 0x34A853};
constexpr double kPillAlpha = 0.12;
constexpr double kCardWidth = 400;
constexpr double kTextWidth = 356;
// Start value for minima, negated for maxima, so the first real coordinate replaces it; an extent
// nothing widened keeps its low edge above its high edge.
constexpr double kNone = 1e9;

void set_rgb(cairo_t *cr, uint32_t rgb, double alpha) {
    cairo_set_source_rgba(cr, ((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0,
                          (rgb & 0xff) / 255.0, alpha);
}

double clamp_radius(double w, double h, double r) {
    return std::max(0.0, std::min(std::min(w, h) / 2, r));
}

// Floor and ceil make the box cover each pixel it touches: x 10.3, w 20 and gx 2 run from
// floor(8.3) = 8 to ceil(32.3) = 33, so the width becomes 25.
mw_card_rect grown_outward(double x, double y, double w, double h, double gx, double gy) {
    double x0 = std::floor(x - gx), y0 = std::floor(y - gy);
    double x1 = std::ceil(x + w + gx), y1 = std::ceil(y + h + gy);
    return {float(x0), float(y0), float(x1 - x0), float(y1 - y0)};
}

// One run over the card: measuring (no context) or drawing one crop.
struct Walk {
    const mw_ready_texts *t = nullptr;
    const CardColours *c = nullptr;
    double s = 1, ox = 0, oy = 0;
    int drawing = -1;
    cairo_t *cr = nullptr;
    // The walk stays on crop 0, so all shapes fall into it and a valid layout has one crop.
    int current = 0;
    int used = 0;
    double minx[MW_CARD_CROPS], miny[MW_CARD_CROPS], maxx[MW_CARD_CROPS], maxy[MW_CARD_CROPS];
    mw_card_geometry *g = nullptr; // filled while measuring

    Walk() {
        std::fill(minx, minx + MW_CARD_CROPS, kNone);
        std::fill(miny, miny + MW_CARD_CROPS, kNone);
        std::fill(maxx, maxx + MW_CARD_CROPS, -kNone);
        std::fill(maxy, maxy + MW_CARD_CROPS, -kNone);
    }
    double px(double x) const { return ox + x * s; }
    double py(double y) const { return oy + y * s; }
    bool draws() const { return cr && current == drawing; }
    void widen(double x0, double y0, double x1, double y1) {
        used = std::max(used, current + 1);
        minx[current] = std::min(minx[current], x0);
        miny[current] = std::min(miny[current], y0);
        maxx[current] = std::max(maxx[current], x1);
        maxy[current] = std::max(maxy[current], y1);
    }
    // Pixel rectangles widen by a pixel on each side.
    void widen_rect(double x, double y, double w, double h) {
        widen(x - 1, y - 1, x + std::max(0.0, w) + 1, y + std::max(0.0, h) + 1);
    }
    // A rounded rectangle in points.
    void round_rect(uint32_t rgb, double x, double y, double w, double h, double r, double a) {
        double X = px(x), Y = py(y), W = w * s, H = h * s;
        // Bounds grow before the draw test, so measuring and drawing pass through the same calls.
        widen_rect(X, Y, W, H);
        if (!draws() || W <= 0 || H <= 0) return;
        mw_card_round_rect_path(cr, X, Y, W, H, clamp_radius(W, H, r * s));
        set_rgb(cr, rgb, a);
        cairo_fill(cr);
    }
    // A line with its left end at x and its baseline at b (pixels).
    void text(const mw_card_line &l, double x, double b) {
        if (!l.layout) return;
        // Slack for glyphs that reach past their advance width or the font's metrics: an ascent of
        // 20 gives 4 pixels on each side.
        double m = 0.1 * l.ascent + 2;
        widen(x - m, b - l.ascent - m, x + l.width + m, b + l.descent + m);
        if (draws()) mw_card_draw_line(cr, l, x, b);
    }
};

const CardColours &colours_of(const mw_ready_texts *t) {
    return t->dark ? kDark : kLight;
}

void walk_card(Walk &w) {
    const mw_ready_texts *t = w.t;
    const CardColours &c = *w.c;
    double s = w.s;
    double h = mw_card_height(t);
    w.widen_rect(w.px(0), w.py(0), kCardWidth * s, h * s);

    // 1. The illustration, the same in both appearances.
    w.widen_rect(w.px(148), w.py(6), 104 * s, 98 * s);
    if (w.draws()) mw_card_illustration(w.cr, 0x16110D, 0xCDBFA8, w.px(148), w.py(6), 0.65 * s);

    // 2. The title.
    mw_card_line title = mw_card_fit_line(t->title, c.title, 20 * s, 700, kTextWidth * s);
    w.text(title, w.px(200) - title.width / 2, mw_card_baseline_in_box(title, w.py(114), 23 * s));

    // 3. The status line.
    int lines = mw_card_line_count(t);
    mw::ui::Font line_font = mw_card_font(13 * s, 400);
    mw_card_line parts[3];
    int n = 1;
    if (lines == 1)
        parts[0] = mw_card_fit_line(t->line, c.text2, 13 * s, 400, kTextWidth * s);
    else
        n = std::max(
            1, std::min(lines, mw_card_wrap(t->line, line_font, c.text2, parts, kTextWidth * s)));
    double lx0 = kNone, lx1 = -kNone;
    for (int i = 0; i < n; ++i) {
        double x = w.px(200) - parts[i].width / 2;
        w.text(parts[i], x, mw_card_baseline_in_box(parts[i], w.py(143 + 16 * i), 16 * s));
        if (parts[i].layout) lx0 = std::min(lx0, x), lx1 = std::max(lx1, x + parts[i].width);
    }
    // The bottom of the content so far, in points. Each optional block moves it by what
    // mw_card_height adds for it: 18 for progress, 40 for the button.
    double end = 143 + 16 * lines;
    if (w.g) {
        w.g->lines = lines;
        if (lx1 > lx0)
            w.g->line_box = grown_outward(lx0, w.py(143), lx1 - lx0, 16 * lines * s, 2 * s, s);
    }

    // 4 and 5. Progress, or the install button.
    if (t->updating) {
        w.round_rect(c.track, 90, end + 12, 220, 4, 2, 1);
        // Non-finite progress counts as 0. A started bar is at least 4 points long, its own
        // height, so its ends stay round: 0.01 gives 2.2 and is drawn as 4, while 0.5 gives 110.
        double p = std::isfinite(t->progress) ? std::clamp(t->progress, 0.0, 1.0) : 0.0;
        if (p > 0) w.round_rect(c.fill, 90, end + 12, std::max(4.0, p * 220), 4, 2, 1);
        end += 18;
    } else if (t->install_label[0]) {
        // The label is measured in pixels, so its width is divided by s for the button: 160 pixels
        // at s = 2 are 80 points, giving a 100-point button from x 150. A label past 336 points
        // meets the 356 cap, and past 352 it is cut.
        mw_card_line label = mw_card_text(t->install_label, line_font, c.button_text);
        double bw = std::min(kTextWidth, label.width / s + 20);
        double bx = 200 - bw / 2, by = end + 12;
        w.round_rect(c.fill, bx, by, bw, 21, 6, 1);
        if (w.g) w.g->install = {float(w.px(bx)), float(w.py(by)), float(bw * s), float(21 * s)};
        mw_card_line cut =
            mw_card_cut_line(t->install_label, line_font, c.button_text, (bw - 4) * s);
        w.text(cut, w.px(200) - cut.width / 2,
               mw_card_baseline_in_box(cut, w.py(by + 2.5), 16 * s));
        end += 40;
    }

    // 6. The info panel: its outline ring, the panel, the separator.
    double pt = end + 18;
    {
        double X = w.px(22), Y = w.py(pt), W = 356 * s, H = 80 * s, g = 0.5 * s;
        w.widen_rect(X - g, Y - g, W + 2 * g, H + 2 * g);
        if (w.draws()) {
            cairo_save(w.cr);
            // Even-odd filling paints only the half-point band between the two paths; save and
            // restore keep that rule from the later fills.
            cairo_set_fill_rule(w.cr, CAIRO_FILL_RULE_EVEN_ODD);
            mw_card_round_rect_path(w.cr, X - g, Y - g, W + 2 * g, H + 2 * g,
                                    clamp_radius(W + 2 * g, H + 2 * g, 10.5 * s));
            mw_card_round_rect_path(w.cr, X, Y, W, H, clamp_radius(W, H, 10 * s));
            set_rgb(w.cr, c.outline, c.outline_alpha);
            cairo_fill(w.cr);
            cairo_restore(w.cr);
        }
    }
    w.round_rect(c.panel, 22, pt, 356, 80, 10, 1);
    w.round_rect(c.outline, 36, pt + 40, 328, 0.5, 0, c.outline_alpha);

    // 7. Row 1: the cable.
    mw_card_line cable_label = mw_card_text(t->cable_label, line_font, c.title);
    w.text(cable_label, w.px(36), mw_card_baseline_in_box(cable_label, w.py(pt + 12), 16 * s));
    if (t->cable) {
        mw_card_line conn = mw_card_text(t->connection, mw_card_font(11.5 * s, 600), c.pill_text);
        double pw = conn.width / s + 16, pxl = 364 - pw, pyt = pt + 10;
        w.round_rect(c.pill_fill, pxl, pyt, pw, 20, 10, kPillAlpha);
        w.text(conn, w.px(pxl + 8), mw_card_baseline_in_box(conn, w.py(pt + 12), 16 * s));
        if (w.g) {
            w.g->pill = {float(w.px(pxl)), float(w.py(pyt)), float(pw * s), float(20 * s)};
            w.g->pill_box = grown_outward(w.px(pxl), w.py(pyt), pw * s, 20 * s, 2 * s, s);
        }
    } else {
        // Without the cable w.g->pill keeps its zero size, which makes mw_ready_ripple_upload
        // return early.
        mw_card_line conn = mw_card_text(t->connection, line_font, c.text2);
        double x = w.px(364) - conn.width;
        w.text(conn, x, mw_card_baseline_in_box(conn, w.py(pt + 12), 16 * s));
        if (w.g && conn.layout)
            w.g->pill_box = grown_outward(x, w.py(pt + 12), conn.width, 16 * s, 2 * s, s);
    }

    // 8. Row 2: the computer's name, never over its label.
    double r2 = pt + 40;
    mw_card_line name_label = mw_card_text(t->name_label, line_font, c.title);
    w.text(name_label, w.px(36), mw_card_baseline_in_box(name_label, w.py(r2 + 12), 16 * s));
    // What the label leaves of the 328-point row after a 12-point gap, in pixels: at s = 1 a
    // 90-pixel label leaves 226. The floor keeps the width positive when the label fills the row.
    double room = std::max(1.0, (328 - 12) * s - name_label.width);
    mw_card_line name = mw_card_cut_line(t->computer_name, line_font, c.text2, room);
    double nx = w.px(364) - name.width;
    w.text(name, nx, mw_card_baseline_in_box(name, w.py(r2 + 12), 16 * s));
    if (w.g) {
        w.g->name_label = {float(w.px(36)), float(w.py(r2 + 12)), float(name_label.width),
                           float(16 * s)};
        w.g->name = {float(nx), float(w.py(r2 + 12)), float(name.width), float(16 * s)};
        w.g->name_cut = name.truncated ? 1 : 0;
        // Band edges: between illustration and title, title and line, line and panel, and the
        // panel's middle.
        double mids[4] = {109, 140, (143 + 16 * lines + pt) / 2, pt + 40};
        for (int i = 0; i < 4; ++i)
            w.g->band_top[i + 1] = float(std::floor(w.py(mids[i])));
    }
}

bool setup(Walk &w, int kind, const mw_ready_texts *t, double scale, double ox, double oy) {
    if (kind != MW_CARD_READY || !t || !(scale > 0)) return false;
    w.t = t;
    w.c = &colours_of(t);
    w.s = scale;
    w.ox = ox;
    w.oy = oy;
    return true;
}

} // namespace

// 263 covers everything but the status rows and the optional block. The additions have to match
// the steps of end in walk_card, or the margin under the panel changes.
double mw_card_height(const mw_ready_texts *t) {
    if (!t) return 279;
    double h = 263 + 16.0 * mw_card_line_count(t);
    if (t->updating)
        h += 18;
    else if (t->install_label[0])
        h += 40;
    return h;
}

// Measured at one pixel a point, whatever the drawable: the scale is worked out from the card's
// height, and the height needs this count first. An empty line still takes one row.
int mw_card_line_count(const mw_ready_texts *t) {
    if (!t || !t->line[0]) return 1;
    mw_card_line parts[3];
    int n = mw_card_wrap(t->line, mw_card_font(13, 400), 0, parts, kTextWidth);
    return std::clamp(n, 1, 3);
}

int mw_card_layout(int kind, int width, int height, const mw_ready_texts *t, mw_card_geometry *g) {
    if (!g) return 0;
    *g = mw_card_geometry{};
    if (kind != MW_CARD_READY || !t || width <= 0 || height <= 0) return 0;
    double h = mw_card_height(t);
    // The tighter side decides: 1920 x 1080 with a 279-point card gives min(4.8, 3.87) = 3.87, so
    // the card is about 1548 pixels wide, ox is about 186 and oy 0.
    double scale = std::min(width / kCardWidth, height / h);
    double ox = (width - kCardWidth * scale) / 2, oy = (height - h * scale) / 2;
    Walk w;
    if (!setup(w, kind, t, scale, ox, oy)) return 0;
    w.g = g;
    walk_card(w);
    g->scale = float(scale);
    g->origin_x = float(ox);
    g->origin_y = float(oy);
    g->height_pt = float(h);
    g->crop_count = std::max(1, w.used);
    for (int i = 0; i < g->crop_count; ++i) {
        // Bounds go outwards to whole pixels, then are cut to the drawable. An empty result
        // becomes one pixel, as mw_card_render_crop refuses a size of 0.
        double x0 = std::max(0.0, std::floor(w.minx[i])), y0 = std::max(0.0, std::floor(w.miny[i]));
        double x1 = std::min(double(width), std::ceil(w.maxx[i]));
        double y1 = std::min(double(height), std::ceil(w.maxy[i]));
        if (x1 <= x0 || y1 <= y0)
            g->crop[i] = {0, 0, 1, 1};
        else
            g->crop[i] = {float(x0), float(y0), float(x1 - x0), float(y1 - y0)};
    }
    // Five bands across crop 0, edges in order and inside it.
    const mw_card_rect &c0 = g->crop[0];
    float top = c0.y, bottom = c0.y + c0.h;
    g->band_top[0] = top;
    // Each edge is held against the one before it, already clamped, so the loop has to run
    // upwards; no height can then be negative, and together they fill the crop.
    for (int i = 1; i < MW_CARD_BANDS; ++i)
        g->band_top[i] = std::clamp(g->band_top[i], g->band_top[i - 1], bottom);
    for (int i = 0; i < MW_CARD_BANDS; ++i) {
        float next = i + 1 < MW_CARD_BANDS ? g->band_top[i + 1] : bottom;
        g->band_height[i] = next - g->band_top[i];
    }
    return g->crop_count;
}

int mw_card_draw_crop(cairo_t *cr, int kind, int crop, const mw_ready_texts *t,
                      const mw_card_geometry *g) {
    if (!cr || !g || crop < 0 || crop >= g->crop_count) return -1;
    Walk w;
    if (!setup(w, kind, t, g->scale, g->origin_x, g->origin_y)) return -1;
    w.cr = cr;
    w.drawing = crop;
    cairo_save(cr);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
    // Moves the crop's corner to cr's origin, so the walk can keep using drawable pixels. Walk's g
    // stays null, so this run writes no geometry.
    cairo_translate(cr, -g->crop[crop].x, -g->crop[crop].y);
    walk_card(w);
    cairo_restore(cr);
    // Cairo errors stick to the context, so this one test covers the whole walk.
    return cairo_status(cr) == CAIRO_STATUS_SUCCESS ? 0 : -1;
}

// The surface draws straight into pixels and does not own them; the flush completes the writes
// before the caller reads them. Pixels that nothing paints keep what they held, hence the zeroed
// bitmap.
int mw_card_render_crop(uint8_t *pixels, int stride, int kind, int crop, const mw_ready_texts *t,
                        const mw_card_geometry *g) {
    if (!pixels || !g || crop < 0 || crop >= g->crop_count) return -1;
    int w = int(g->crop[crop].w), h = int(g->crop[crop].h);
    if (w <= 0 || h <= 0 || stride < cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, w))
        return -1;
    cairo_surface_t *surface =
        cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_ARGB32, w, h, stride);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return -1;
    }
    cairo_t *cr = cairo_create(surface);
    int rc = mw_card_draw_crop(cr, kind, crop, t, g);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    return rc;
}

void mw_card_round_rect_path(cairo_t *cr, double x, double y, double w, double h, double r) {
    r = clamp_radius(w, h, r);
    if (r <= 0) {
        cairo_rectangle(cr, x, y, w, h);
        return;
    }
    // Keeps cairo from joining the first arc to an earlier point, so callers can put two outlines
    // in one path for a ring. The arcs run clockwise from the top right, and cairo adds the
    // straight sides between them.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

void mw_card_illustration(cairo_t *cr, uint32_t fill, uint32_t line, double x, double y,
                          double scale) {
    if (!cr || !(scale > 0)) return;
    cairo_save(cr);
    cairo_translate(cr, x, y);
    cairo_scale(cr, scale, scale);

    // The screen.
    mw_card_round_rect_path(cr, 10, 10, 140, 96, 15);
    set_rgb(cr, fill, 1);
    cairo_fill_preserve(cr);
    set_rgb(cr, line, 1);
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);

    // The glow and the rising disc, inside the screen.
    cairo_save(cr);
    mw_card_round_rect_path(cr, 10, 10, 140, 96, 15);
    cairo_clip(cr);
    cairo_pattern_t *glow = cairo_pattern_create_radial(80, 106, 0, 80, 106, 90);
    cairo_pattern_add_color_stop_rgba(glow, 0, 1.0, 0.5412, 0.2392, 0.65);
    cairo_pattern_add_color_stop_rgba(glow, 1, 1.0, 0.5412, 0.2392, 0);
    cairo_set_source(cr, glow);
    cairo_paint(cr);
    cairo_pattern_destroy(glow);

    cairo_new_path(cr);
    // With y down, the arc from pi to 2 pi goes over the top. The clip that follows narrows the
    // screen's clip and does not replace it.
    cairo_arc(cr, 80, 106, 34, M_PI, 2 * M_PI);
    cairo_close_path(cr);
    cairo_clip(cr);
    cairo_pattern_t *disc = cairo_pattern_create_radial(80, 106, 0, 80, 106, 36);
    cairo_pattern_set_extend(disc, CAIRO_EXTEND_PAD);
    cairo_pattern_add_color_stop_rgb(disc, 0, 1.0, 0.9451, 0.8392);
    cairo_pattern_add_color_stop_rgb(disc, 0.4, 1.0, 0.7529, 0.4157);
    cairo_pattern_add_color_stop_rgb(disc, 0.82, 1.0, 0.4784, 0.1804);
    cairo_pattern_add_color_stop_rgb(disc, 1, 0.8863, 0.3137, 0.1098);
    cairo_set_source(cr, disc);
    cairo_paint(cr);
    cairo_pattern_destroy(disc);
    // Lifts both clips; the stand and foot lie below the screen and would vanish otherwise.
    cairo_restore(cr);

    // Horizon, stand and foot.
    mw_card_round_rect_path(cr, 18, 105, 124, 2, 1);
    set_rgb(cr, 0xFFD9A8, 1);
    cairo_fill(cr);
    cairo_move_to(cr, 70, 106);
    cairo_line_to(cr, 90, 106);
    cairo_line_to(cr, 95, 132);
    cairo_line_to(cr, 65, 132);
    cairo_close_path(cr);
    set_rgb(cr, line, 1);
    cairo_fill(cr);
    mw_card_round_rect_path(cr, 54, 130, 52, 7, 3.5);
    cairo_fill(cr);
    cairo_restore(cr);
}
