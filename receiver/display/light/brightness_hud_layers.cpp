/*
 * Builds the brightness panel as a small layer tree and then only adjusts it. Creation returns it
 * invisible; an update places it, sets each segment's opacity and makes it visible; hiding sets
 * its opacity to 0 and keeps the layers for the next update. Frames, colours and the lit count
 * come from the model.
 */
#include "receiver/display/light/brightness_hud_layers.h"

#include "platform/ui/animation.h"
#include "receiver/display/light/brightness_hud_model.h"

#include <cmath>

using mw::ui::Colour;
using mw::ui::Layer;
using mw::ui::LayerRef;
using mw::ui::Path;
using mw::ui::Point;
using mw::ui::Rect;

namespace {

constexpr double kDesign = 24; // the glyph's design box
constexpr double kSunSide = 73.6;
const Rect kSunFrame = Rect::make(63.2, 79.36, kSunSide, kSunSide);

Colour rgb(mw_hud_rgb c, double alpha = 1) {
    return {c.r / 255.0, c.g / 255.0, c.b / 255.0, alpha};
}

// Changes with implicit actions off, whatever transaction the caller has open.
struct Quiet {
    // As a member it is opened before the constructor body runs, so the setting lands on this
    // transaction and not on the caller's.
    mw::ui::Transaction tx;
    Quiet() { mw::ui::Transaction::setDisableActions(true); }
};

} // namespace

Path mw_hud_sun_path(const Rect &box) {
    // The shorter side sets the scale, so the glyph stays round in a box that is not square.
    const double s = std::min(box.width(), box.height()) / kDesign;
    const Point c{box.midX(), box.midY()};
    Path p;
    p.addEllipse(Rect::make(c.x - 3.75 * s, c.y - 3.75 * s, 7.5 * s, 7.5 * s));
    for (int i = 0; i < 8; ++i) {
        // Sine drives x and cosine y, so i = 0 points up and i = 2 points right, from (5.5, 0) to
        // (7.25, 0) in design units.
        double a = i * M_PI / 4; // from the top, clockwise
        double dx = std::sin(a), dy = std::cos(a);
        p.moveTo({c.x + 5.5 * s * dx, c.y + 5.5 * s * dy});
        p.lineTo({c.x + 7.25 * s * dx, c.y + 7.25 * s * dy});
    }
    return p;
}

LayerRef mw_hud_create(const Rect &host_bounds) {
    Quiet quiet;
    LayerRef hud = Layer::make("tb.brightness.hud");
    hud->setFrame(mw_hud_panel_frame(host_bounds));
    hud->setZPosition(8);
    hud->setCornerRadius(22.4);
    hud->setBorderWidth(1.1);
    hud->setBorderColor({1, 1, 1, 0.1});
    hud->setBackgroundColor(rgb(mw_hud_background, mw_hud_background_alpha));
    hud->setShadowColor(rgb({30, 15, 5}));
    hud->setShadowOpacity(0.45);
    hud->setShadowRadius(48);
    hud->setShadowOffset({0, -19.2});
    hud->setOpacity(0);

    LayerRef sun = Layer::make("sun");
    sun->setFrame(kSunFrame);
    // The path is in the sun layer's own coordinates, hence a box at 0, 0 rather than kSunFrame.
    sun->setPath(mw_hud_sun_path(Rect::make(0, 0, kSunSide, kSunSide)));
    sun->setFillColor(std::nullopt);
    sun->setStrokeColor(rgb(mw_hud_segment_colour));
    // Scaled like the path: 1.3 × 73.6 / 24 is about 3.99 points.
    sun->setLineWidth(1.3 * kSunSide / kDesign);
    sun->setLineCap(mw::ui::LineCap::round);
    hud->addSublayer(sun);

    // mw_hud_update finds these layers by the name "segment" and numbers them in sublayer order,
    // so the name and the left-to-right order must be kept.
    for (int i = 0; i < mw_hud_segments; ++i) {
        LayerRef segment = Layer::make("segment");
        segment->setFrame(mw_hud_segment_frame(i));
        segment->setBackgroundColor(rgb(mw_hud_segment_colour));
        segment->setOpacity(mw_hud_unlit_opacity);
        hud->addSublayer(segment);
    }
    return hud;
}

void mw_hud_update(const LayerRef &hud, double level, const Rect &host_bounds) {
    if (!hud) return;
    Quiet quiet;
    hud->setFrame(mw_hud_panel_frame(host_bounds));
    const int lit = mw_hud_lit_count(level);
    // Advances only on segments, so the sun layer does not shift the numbering.
    int index = 0;
    for (const LayerRef &l : hud->sublayers())
        if (l->name() == "segment") l->setOpacity(mw_hud_segment_opacity(lit, index++));
    hud->setOpacity(1);
}

void mw_hud_hide(const LayerRef &hud) {
    if (!hud) return;
    Quiet quiet;
    hud->setOpacity(0);
}
