/*
 * Puts the ready card on the scene's idle screens and keeps the scene layout in step with what was
 * uploaded. mw_ready_card_upload fills the geometry that mw_ready_card_to_layout copies into the
 * layout. When a line changes, mw_ready_card_to_outgoing shifts that card to the answer screen,
 * and mw_ready_answer_begin starts the answer, adding the ripple strip there as crop 1. The shift
 * has to come before the ripple, because it overwrites that screen's crop rects and sets its count
 * to 1.
 */
#include "receiver/display/ready/card_crops.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

namespace {

constexpr int kSide = 16384;           // a strip's longest side, in pixels
constexpr double kFar = 1e6;           // the farthest a pill can stand from the origin
constexpr double kLargestScale = 64.0; // the interface scale's ceiling

} // namespace

// Crops go up in index order and the loop ends at the first failure, so a result of n means crops
// 0 to n - 1 were uploaded; a result below laid_out is a partial upload. A layout of 0 crops
// returns 0 with mpx 0.
int mw_ready_card_upload(const mw_ready_renderer_ops *ops, void *scene_renderer, int screen,
                         int width, int height, const mw_ready_texts *t, mw_card_geometry *g,
                         int *laid_out, double *mpx) {
    *laid_out = mw_card_layout(MW_CARD_READY, width, height, t, g);
    *mpx = 0;
    int uploaded = 0;
    for (int i = 0; i < *laid_out; ++i) {
        int w = int(g->crop[i].w), h = int(g->crop[i].h);
        size_t stride = size_t(w) * 4;
        // The bitmap lives for one pass of the loop, so upload_crop has to be finished with the
        // pixels when it returns.
        std::vector<uint8_t> px;
        try {
            px.assign(stride * size_t(h), 0);
        } catch (const std::bad_alloc &) {
            break;
        }
        if (mw_card_render_crop(px.data(), int(stride), MW_CARD_READY, i, t, g) != 0) break;
        if (!ops || !ops->upload_crop ||
            ops->upload_crop(scene_renderer, screen, i, px.data(), w, h, int(stride)) != 0)
            break;
        ++uploaded;
        *mpx += double(w) * h / 1e6;
    }
    return uploaded;
}

void mw_ready_card_to_layout(const mw_card_geometry *g, mw_scene_layout *l) {
    l->crop_count[MW_READY_SCREEN] = g->crop_count;
    for (int i = 0; i < g->crop_count && i < MW_SCENE_CROPS; ++i)
        l->crop[MW_READY_SCREEN][i] = {g->crop[i].x, g->crop[i].y, g->crop[i].w, g->crop[i].h};
    l->band_count = MW_SCENE_BANDS;
    for (int i = 0; i < MW_SCENE_BANDS; ++i)
        l->band[i] = {g->band_top[i], g->band_height[i]};
    l->ui_scale = g->scale;
    l->new_line1 = {g->line_box.x, g->line_box.y, g->line_box.w, g->line_box.h};
    l->new_line2 = {g->pill_box.x, g->pill_box.y, g->pill_box.w, g->pill_box.h};
}

void mw_ready_card_to_outgoing(const mw_ready_renderer_ops *ops, void *scene_renderer,
                               mw_scene_layout *l) {
    if (ops && ops->move_screen)
        ops->move_screen(scene_renderer, MW_READY_SCREEN, MW_ANSWER_SCREEN);
    for (int i = 0; i < MW_SCENE_CROPS; ++i)
        l->crop[MW_ANSWER_SCREEN][i] = l->crop[MW_READY_SCREEN][i];
    l->old_line1 = l->new_line1;
    l->old_line2 = l->new_line2;
    // Only crop 0 counts as the outgoing copy, though all the rects were copied; an uploaded
    // ripple raises the count to 2.
    l->crop_count[MW_ANSWER_SCREEN] = 1;
    l->crop_count[MW_READY_SCREEN] = 0;
}

int mw_ready_ripple_upload(const mw_ready_renderer_ops *ops, void *scene_renderer,
                           const mw_card_rect *pill_rect, mw_scene_layout *l) {
    const mw_card_rect &pill = *pill_rect;
    // The negated comparisons turn away NaN as well as zero, so the zero-size pill of a card
    // without the cable ends here.
    if (!(pill.w > 0) || !(pill.h > 0) || !ops || !ops->upload_crop) return 0;
    // Every number below becomes an int or a buffer's size: nothing non-finite, nothing past
    // what a texture holds, nowhere an int cannot reach.
    if (!std::isfinite(pill.x) || !std::isfinite(pill.y) || !std::isfinite(pill.w) ||
        !std::isfinite(pill.h) || std::fabs(pill.x) > kFar || std::fabs(pill.y) > kFar)
        return 0;
    double ui = l->ui_scale;
    if (!std::isfinite(ui) || ui > kLargestScale) return 0;
    // The ring's reach in pixels, which is also its number of steps: a scale of 1.5 gives
    // ceil(10.5) = 11, so 12 frames with the blank one. A zero or negative scale counts as 1.
    int f = ui > 0 ? int(std::ceil(7 * ui)) : 7;
    int n = f;
    double radius = std::min(pill.w, pill.h) / 2.0;
    double bx0 = std::floor(pill.x - f), by0 = std::floor(pill.y - f);
    double bx1 = std::ceil(pill.x + pill.w + f), by1 = std::ceil(pill.y + pill.h + f);
    if (!(bx1 - bx0 <= kSide) || !(by1 - by0 <= kSide)) return 0;
    int bw = int(bx1 - bx0), bh = int(by1 - by0);
    // Dividing the limit instead of multiplying bh avoids overflow and holds the stacked height sh
    // to kSide.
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
    // Frame 0 stays transparent. As n equals f, frame k holds a ring k pixels wide; even-odd
    // filling leaves the pill itself clear, and cairo_fill empties the path for the next frame.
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
    // The layout is written only after the upload succeeded, so a failure leaves it as it was.
    if (ops->upload_crop(scene_renderer, MW_ANSWER_SCREEN, 1, px.data(), bw, sh, stride) != 0)
        return 0;
    l->ripple_x = int(bx0);
    l->ripple_y = float(by0);
    l->ripple_w = float(bw);
    l->ripple_h = float(bh);
    l->ripple_frames = n + 1;
    l->crop[MW_ANSWER_SCREEN][1] = {float(bx0), float(by0), float(bw), float(sh)};
    l->crop_count[MW_ANSWER_SCREEN] = std::max(2, l->crop_count[MW_ANSWER_SCREEN]);
    return 1;
}

mw_answer mw_ready_answer_begin(const mw_ready_renderer_ops *ops, void *scene_renderer, int cable,
                                int cable_at_draw, const mw_card_rect *pill, mw_scene_layout *l,
                                double now, const char **reason) {
    mw_answer a{};
    a.on = 1;
    a.start = now;
    *reason = "its line changes";
    // The delay holds even when the strip cannot be uploaded; a.ripple is then 0.
    if (cable && !cable_at_draw) {
        // A cable just plugged in: the card answers a moment later, rippling round its pill.
        a.delay = 1.1;
        *reason = "the cable is in";
        a.ripple = mw_ready_ripple_upload(ops, scene_renderer, pill, l);
    }
    return a;
}
