// The ready window's answer to a changed line: the previous card kept as the outgoing copy,
// the animation's start, and the ripple strip around the connection pill when the cable comes in.
#include "receiver/display/ready/ready_compose.h"
#include "receiver/display/ready/ready_record.h"

#include "receiver/base/time_stamp.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <string.h>
#include <vector>

namespace {

constexpr int kSide = 16384;           // a strip's longest side, in pixels
constexpr double kFar = 1e6;           // the farthest a pill can stand from the origin
constexpr double kLargestScale = 64.0; // the interface scale's ceiling

// The ripple strip as crop 1 of idle screen 2. 1 when it was uploaded.
int make_ripple(mw_ready_window *rw, mw_disp *d) {
    const mw_card_rect &pill = rw->card.pill;
    if (!(pill.w > 0) || !(pill.h > 0) || !rw->deps.renderer || !rw->deps.renderer->upload_crop)
        return 0;
    // Every number below becomes an int or a buffer's size: nothing non-finite, nothing past
    // what a texture holds, nowhere an int cannot reach.
    if (!std::isfinite(pill.x) || !std::isfinite(pill.y) || !std::isfinite(pill.w) ||
        !std::isfinite(pill.h) || std::fabs(pill.x) > kFar || std::fabs(pill.y) > kFar)
        return 0;
    double ui = rw->layout.ui_scale;
    if (!std::isfinite(ui) || ui > kLargestScale) return 0;
    int f = ui > 0 ? int(std::ceil(7 * ui)) : 7;
    int n = f;
    double radius = std::min(pill.w, pill.h) / 2.0;
    double bx0 = std::floor(pill.x - f), by0 = std::floor(pill.y - f);
    double bx1 = std::ceil(pill.x + pill.w + f), by1 = std::ceil(pill.y + pill.h + f);
    if (!(bx1 - bx0 <= kSide) || !(by1 - by0 <= kSide)) return 0;
    int bw = int(bx1 - bx0), bh = int(by1 - by0);
    if (bw <= 0 || bh <= 0 || bh > kSide / (n + 1)) return 0;
    int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, bw);
    int sh = bh * (n + 1);
    std::vector<uint8_t> px;
    try {
        px.assign(size_t(stride) * size_t(sh), 0);
    } catch (const std::bad_alloc &) {
        return 0;
    }
    cairo_surface_t *surface =
        cairo_image_surface_create_for_data(px.data(), CAIRO_FORMAT_ARGB32, bw, sh, stride);
    cairo_t *cr = cairo_create(surface);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_set_source_rgba(cr, 0.1451, 0.5961, 0.3529, 1);
    double px0 = pill.x - bx0, py0 = pill.y - by0;
    for (int k = 1; k <= n; ++k) {
        double g = double(k) * f / n;
        double top = double(k) * bh;
        mw_card_round_rect_path(cr, px0 - g, top + py0 - g, pill.w + 2 * g, pill.h + 2 * g,
                                radius + g);
        mw_card_round_rect_path(cr, px0, top + py0, pill.w, pill.h, radius);
        cairo_fill(cr);
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    if (rw->deps.renderer->upload_crop(d->scene_renderer, 2, 1, px.data(), bw, sh, stride) != 0)
        return 0;
    mw_scene_layout &l = rw->layout;
    l.ripple_x = int(bx0);
    l.ripple_y = float(by0);
    l.ripple_w = float(bw);
    l.ripple_h = float(bh);
    l.ripple_frames = n + 1;
    l.crop[2][1] = {float(bx0), float(by0), float(bw), float(sh)};
    l.crop_count[2] = std::max(2, l.crop_count[2]);
    return 1;
}

} // namespace

void mw_ready_structure_key(mw_ready_window *rw, int kind, const mw_ready_texts *t, char *out,
                            size_t size) {
    (void)kind;
    mw_ready_structure_key_of(t, rw->layout.width, rw->layout.height, out, size);
}

int mw_ready_keep_outgoing(mw_ready_window *rw, mw_disp *d, int kind, const mw_ready_texts *t) {
    mw_ready_stop_answer(rw, d);
    const mw_scene_state &s = rw->scene;
    if (!d->scene_renderer || !rw->deps.renderer || kind != MW_SCENE_WINDOW ||
        s.kind != MW_SCENE_WINDOW || s.sheet.on || !rw->snapshot[1][0] ||
        rw->layout.crop_count[1] < 1)
        return 0;
    char key[MW_READY_SNAPSHOT_SIZE];
    mw_ready_structure_key(rw, kind, t, key, sizeof key);
    if (strcmp(key, rw->structure) != 0) return 0;
    if (rw->deps.renderer->move_screen) rw->deps.renderer->move_screen(d->scene_renderer, 1, 2);
    mw_scene_layout &l = rw->layout;
    for (int i = 0; i < MW_SCENE_CROPS; ++i)
        l.crop[2][i] = l.crop[1][i];
    l.old_line1 = l.new_line1;
    l.old_line2 = l.new_line2;
    l.crop_count[2] = 1;
    l.crop_count[1] = 0;
    return 1;
}

void mw_ready_answer(mw_ready_window *rw, mw_disp *d, int kind, const mw_ready_texts *t,
                     double now) {
    (void)kind;
    mw_answer a{};
    a.on = 1;
    a.start = now;
    const char *reason = "its line changes";
    if (t->cable) {
        a.delay = rw->cable_at_draw ? 0.0 : 1.1;
        if (!rw->cable_at_draw) {
            reason = "the cable is in";
            a.ripple = make_ripple(rw, d);
        }
    }
    rw->scene.answer = a;
    mw_ready_force_redraw(rw, d);
    mw_ready_log(rw, "[disp] %s the %s answers: %s\n", mw_main_time_stamp(), "ready window",
                 reason);
}
