/*
 * Evaluates the relight's track once at evenly spaced times and turns the results into layers
 * whose keyframe animations share one begin and one duration, so nothing has to be called while
 * they play. The full form samples first, builds the under tree, then the opening, rim, wisp and
 * cover, and places the finished under and over trees in the host last. The quick form skips the
 * track and fades a single veil. The wisp samples the track for itself, because it is also built
 * alone for the overlay. Scene coordinates run y downward from the host's top, which is why the
 * containers are geometry-flipped.
 */
#include "receiver/display/light/relight_layers.h"

#include "receiver/display/light/relight_model.h"
#include "receiver/display/light/wisp_figure.h"

#include <algorithm>
#include <cmath>

using mw::ui::AnimValue;
using mw::ui::Colour;
using mw::ui::ColourList;
using mw::ui::GradientKind;
using mw::ui::Layer;
using mw::ui::LayerRef;
using mw::ui::NumberList;
using mw::ui::Point;
using mw::ui::Rect;

namespace {

// The ring's stops: 0.98·R, 1.064·R and 1.22·R over its 1.3664·R radius.
constexpr double kBodyHalf = 1.3664;
const NumberList kRingLocations = {0, 0.7172131147540983, 0.7786885245901639, 0.8928571428571428,
                                   1};
// A disc shaded out to 1/1.12 of its square's half side, clear beyond.
const NumberList kSoftDiscLocations = {0, 0.8928571428571428, 1};

// Palette bytes from 0 to 255 become 0 to 1; alpha is already a fraction and passes unscaled.
Colour rgb(mw_rl_rgb c, double alpha = 1) {
    return {c.r / 255.0, c.g / 255.0, c.b / 255.0, alpha};
}
// Unlike rgb, takes channels as they are, without dividing by 255; used for the computed sky
// colours.
Colour colour(mw_rl_colour c) {
    return {c.r, c.g, c.b, 1};
}

// A ratio that answers 0 for a zero divisor. While the opening's radius is still 0 its outer
// radius is 0 too, and a plain division would put NaN into the gradient stops.
double over(double a, double b) {
    return b > 0 ? a / b : 0;
}

mw_relight_track track_at(int sunset, double t, double w, double h) {
    return sunset ? mw_relight_sunset_at(t, w, h) : mw_relight_arrival_at(t, w, h);
}

// Actions are turned off before the frame is set, so that neither the frame nor the values set
// later start animations of their own beside the keyframes.
LayerRef plain(const char *name, const Rect &frame) {
    LayerRef l = Layer::make(name);
    l->setActionsEnabled(false);
    l->setFrame(frame);
    return l;
}

// The gradient runs from the centre to the corner point, so on a square location 1 lies at half
// the side. The callers' stop arithmetic depends on this.
LayerRef radial(const char *name, const Rect &frame) {
    LayerRef l = plain(name, frame);
    l->setGradient(GradientKind::radial);
    l->setStartPoint({0.5, 0.5});
    l->setEndPoint({1, 1});
    return l;
}

Rect square(double side) {
    return Rect::make(0, 0, side, side);
}

// The last sample becomes the model value, so the layer keeps the end state after its
// animation; then the keyframes go on under `key`.
void animate(const LayerRef &layer, const std::string &key_path, std::vector<AnimValue> samples,
             double duration, double begin, const std::string &key) {
    // An empty list has no last sample to read, so the layer is left as it was.
    if (samples.empty()) return;
    // Must come before the samples are moved into the animation on the next line.
    layer->setValue(key_path, samples.back());
    layer->addAnimation(mw_relight_keyframes(key_path, std::move(samples), duration, begin), key);
}

// The samples behind every keyframe of the full form.
struct Samples {
    // Entry i of every list belongs to the same instant. Within one entry the locations and
    // colours must match in length: four stops for the hole, six for the rim.
    std::vector<AnimValue> sky, glow, body, hole_bounds, hole_position, hole_locations,
        hole_colours, rim_bounds, rim_locations, rim_colours;
};

Samples sample(const mw_relight_palette *pal, int sunset, double duration, int count, double w,
               double h) {
    Samples s;
    const double soft = mw_relight_soft_edge(h);
    const Colour corona0 = rgb(pal->corona, 0);
    for (int i = 0; i < count; ++i) {
        // Both ends are included: with 553 samples, i = 0 gives 0 and i = 552 gives the duration.
        // A single sample stands at 0, which avoids dividing by zero.
        double t = count > 1 ? duration * i / (count - 1) : 0;
        mw_relight_track tr = track_at(sunset, t, w, h);
        mw_relight_sky sky = mw_relight_sky_at(pal, tr.light, tr.settle);
        s.sky.push_back(ColourList{colour(sky.top), colour(sky.middle), colour(sky.bottom)});
        s.glow.push_back(tr.glow);
        s.body.push_back(Point{w / 2, tr.body_y});

        double r = std::max(0.0, tr.reveal_r);
        // The square reaches 12% past the edge, so the fade ends inside the layer. With r = 100
        // and soft = 10, outer is 112, the square 224 wide, and the stops are 0, 90/112 = 0.804,
        // 100/112 = 0.893 and 1: full up to 90, clear from 100 outward.
        double outer = 1.12 * r;
        s.hole_bounds.push_back(square(2 * outer));
        s.hole_position.push_back(Point{w / 2, tr.reveal_y});
        s.hole_locations.push_back(
            NumberList{0, over(std::max(r - soft, 0.0), outer), over(r, outer), 1});
        // As this gradient serves as a mask, its alpha counts and its colour does not:
        // reveal_amount sets how strongly the picture shows inside the opening.
        Colour black{0, 0, 0, tr.reveal_amount};
        Colour clear{0, 0, 0, 0};
        s.hole_colours.push_back(ColourList{black, black, clear, clear});

        // The rim straddles the opening's edge, reaching further inward than outward. With r = 100
        // and soft = 10 it spans 86 to 106, a band of 20, with the inner colour strongest at 98.4
        // and the peak colour at 102. Near the start r0 stops at 0, so the band is narrower than 2
        // · soft.
        double r0 = std::max(r - 1.4 * soft, 0.0), r1 = r + 0.6 * soft, band = r1 - r0;
        double rim_outer = 1.12 * r1;
        s.rim_bounds.push_back(square(2 * rim_outer));
        s.rim_locations.push_back(
            NumberList{0, over(r0, rim_outer), over(r0 + 0.62 * band, rim_outer),
                       over(r0 + 0.8 * band, rim_outer), over(r1, rim_outer), 1});
        s.rim_colours.push_back(ColourList{corona0, corona0, rgb(pal->rim_inner, 0.72 * tr.rim),
                                           rgb(pal->rim_peak, 0.55 * tr.rim), corona0, corona0});
    }
    return s;
}

// Builds everything that lies behind the picture, back to front: sky, horizon, body. Each animated
// layer here carries one animation, so all of them can use the scene's name as key.
LayerRef build_under(const std::string &name, const Rect &host_bounds,
                     const mw_relight_palette *pal, int night, const Samples &s, double duration,
                     double begin) {
    const double w = host_bounds.width(), h = host_bounds.height();
    const double radius = mw_relight_arc_for(w, h).radius;
    LayerRef under = plain((name + ".under").c_str(), host_bounds);
    under->setGeometryFlipped(true);
    under->setZPosition(-1);

    LayerRef sky = plain("tb.sky", Rect::make(0, 0, w, h));
    sky->setGradient(GradientKind::axial);
    sky->setStartPoint({0.5, 0});
    sky->setEndPoint({0.5, 1});
    sky->setLocations(
        NumberList(std::begin(mw_relight_sky_locations), std::end(mw_relight_sky_locations)));
    animate(sky, "colors", s.sky, duration, begin, name);
    under->addSublayer(sky);

    LayerRef horizon = plain("tb.horizon", Rect::make(0, 0, w, h));
    animate(horizon, "opacity", s.glow, duration, begin, name);
    // The lowest 22% of the host, strongest at the bottom edge and fading upward: for h = 1000 it
    // covers 780 to 1000. It and the line below have fixed colours; their parent's opacity makes
    // them glow together.
    LayerRef band = plain("", Rect::make(0, 0.78 * h, w, 0.22 * h));
    band->setGradient(GradientKind::axial);
    band->setStartPoint({0.5, 1});
    band->setEndPoint({0.5, 0});
    band->setColors({rgb(pal->corona, 0.55), rgb(pal->corona, 0)});
    horizon->addSublayer(band);
    double lp = mw_relight_line_width(h);
    LayerRef line = plain("", Rect::make(0, h - lp, w, lp));
    line->setBackgroundColor(rgb(pal->line));
    horizon->addSublayer(line);
    under->addSublayer(horizon);

    // The body gets bounds but no frame, since its position is animated; the ring and disc are its
    // children and travel with it.
    double side = 2 * kBodyHalf * radius;
    LayerRef body = Layer::make("tb.body");
    body->setActionsEnabled(false);
    body->setBounds(square(side));
    animate(body, "position", s.body, duration, begin, name);
    LayerRef ring = radial("", square(side));
    ring->setLocations(kRingLocations);
    ring->setColors({rgb(pal->corona, pal->ring_a0), rgb(pal->corona, pal->ring_a0),
                     rgb(pal->corona, pal->ring_a1), rgb(pal->corona, 0), rgb(pal->corona, 0)});
    body->addSublayer(ring);
    // Centres the disc in the larger ring square. For a radius of 100 the square is 273.28 wide
    // and the inset 36.64, so the disc's centre falls at 136.64, the middle of the square.
    double inset = (kBodyHalf - 1) * radius;
    LayerRef disc = radial("", Rect::make(inset, inset, 2 * radius, 2 * radius));
    disc->setCornerRadius(radius);
    disc->setMasksToBounds(true);
    // Bounds both the pointer range and the loop below to five entries at most; a negative count
    // gives an empty gradient.
    int stops = std::clamp(pal->body_stops, 0, 5);
    NumberList locations(pal->body_locations, pal->body_locations + stops);
    ColourList colours;
    for (int i = 0; i < stops; ++i)
        colours.push_back(rgb(pal->body_colours[i]));
    disc->setLocations(locations);
    disc->setColors(colours);
    if (night) {
        for (const mw_relight_crater &c : mw_relight_craters) {
            // Crater positions and sizes are fractions of the body's radius, measured from the
            // disc's centre. The factor 1.12 cancels the soft disc's 1/1.12 stop: a crater of 0.1
            // on a radius of 100 gets a half side of 11.2 and its shade ends at 10. The disc's
            // mask cuts off whatever passes its rim.
            double half = 1.12 * c.radius * radius;
            LayerRef crater =
                radial("", Rect::make(radius + c.x * radius - half, radius + c.y * radius - half,
                                      2 * half, 2 * half));
            crater->setLocations(kSoftDiscLocations);
            crater->setColors({rgb(mw_relight_crater_centre, 1.6 * c.alpha),
                               rgb(mw_relight_crater_edge, 0), rgb(mw_relight_crater_edge, 0)});
            disc->addSublayer(crater);
        }
    }
    body->addSublayer(disc);
    under->addSublayer(body);
    return under;
}

// A radial layer whose bounds, position, locations and colours follow samples.
void animate_opening(const LayerRef &layer, const std::vector<AnimValue> &bounds,
                     const std::vector<AnimValue> &position,
                     const std::vector<AnimValue> &locations, const std::vector<AnimValue> &colours,
                     double duration, double begin) {
    // Four animations sit on one layer here, so each has a key of its own instead of the scene's
    // name.
    animate(layer, "bounds", bounds, duration, begin, "tb.b");
    animate(layer, "position", position, duration, begin, "tb.p");
    animate(layer, "locations", locations, duration, begin, "tb.l");
    animate(layer, "colors", colours, duration, begin, "tb.c");
}

} // namespace

int mw_relight_sample_count(int sunset) {
    // Less a hair, so a product that lands a rounding above a whole number is not one more.
    return static_cast<int>(std::ceil(120 * mw_relight_duration(sunset) - 1e-9)) + 1;
}

mw::ui::Animation mw_relight_keyframes(const std::string &key_path, std::vector<AnimValue> samples,
                                       double duration, double begin) {
    // The count is taken before the samples are moved away. Three samples get the times 0, 0.5 and
    // 1; none gives an empty list.
    size_t n = samples.size();
    std::vector<double> times(n);
    for (size_t i = 0; i < n; ++i)
        times[i] = n > 1 ? double(i) / double(n - 1) : 0;
    mw::ui::Animation a =
        mw::ui::Animation::keyframes(key_path, std::move(samples), duration, std::move(times));
    a.timing = mw::ui::TimingFunction::linear();
    a.beginTime = begin;
    // Filling both ways shows the first sample until `begin` and the last one after the end, so a
    // begin slightly in the future does not flash the model value, which is already the end state.
    a.fillMode = mw::ui::FillMode::both;
    a.removedOnCompletion = false;
    return a;
}

double mw_relight_host_scale(const Layer *layer) {
    if (layer && layer->model().contentsScale > 0) return layer->model().contentsScale;
    return 1;
}

mw::ui::LayerRef mw_relight_wisp_layer(const mw_relight_palette *colours, int sunset, double stage,
                                       double begin, double duration, double scale,
                                       const Rect &rect) {
    if (!colours || !mw_wisp_stage_valid(stage)) return nullptr;
    // A zero, negative, NaN or infinite scale falls back to 1 before the figure is rendered with
    // it.
    if (!(scale > 0) || !std::isfinite(scale)) scale = 1;
    const double w = rect.width(), h = rect.height();
    std::optional<mw_wisp_image> image = mw_wisp_render(colours, stage, h, scale);
    if (!image) return nullptr;
    mw_wisp_placement place = mw_wisp_place(stage, h);

    int count = mw_relight_sample_count(sunset);
    std::vector<AnimValue> alpha, glow;
    for (int i = 0; i < count; ++i) {
        // Divides by count − 1 unguarded, so the relight's sample count must be at least 2. The
        // samples spread over the `duration` passed in, while their number comes from `sunset`;
        // the callers here pass the duration that belongs to the same `sunset`.
        mw_relight_track tr = track_at(sunset, duration * i / (count - 1), w, h);
        alpha.push_back(tr.wisp_alpha);
        // The track's glow may exceed 1, but it drives two opacities, the halo's and the shadow's,
        // so it is capped.
        glow.push_back(std::min(tr.wisp_glow, 1.0));
    }
    const std::string key = sunset ? "tb.sunset" : "tb.arrival";

    LayerRef wisp = plain("tb.wisp", rect);
    animate(wisp, "opacity", alpha, duration, begin, key);

    // The halo's shade ends at glow_radius for the same 1.12 reason as the craters. With h = 1000,
    // a glow height of 100 and a radius of 50, the square spans 844 to 956 and is centred at 900.
    double half = 1.12 * place.glow_radius;
    LayerRef halo =
        radial("", Rect::make(w / 2 - half, h - place.glow_height - half, 2 * half, 2 * half));
    halo->setLocations(kSoftDiscLocations);
    halo->setColors(
        {rgb(colours->wisp_glow, 0.35), rgb(colours->wisp_glow, 0), rgb(colours->wisp_glow, 0)});
    animate(halo, "opacity", glow, duration, begin, key);
    wisp->addSublayer(halo);

    const Rect &ir = image->rect; // y up from the trunk's base
    // Converts the y-up rectangle to y-down: its top edge maxY becomes h − maxY. With h = 1000 and
    // a rectangle from −5 to 200, the frame runs from 800 to 1005, the trunk's base staying on the
    // bottom edge at 1000.
    LayerRef figure =
        plain("", Rect::make(w / 2 + ir.minX(), h - ir.maxY(), ir.width(), ir.height()));
    // The picture is y-up and this layer stands in a y-down one: turn it upright.
    figure->setTransform(mw::ui::Affine::scale(1, -1));
    figure->setContents(image->image);
    figure->setContentsScale(scale);
    // With no offset the shadow becomes a glow around the figure's outline, brightening in step
    // with the halo.
    figure->setShadowColor(rgb(colours->wisp_glow));
    figure->setShadowOffset({0, 0});
    figure->setShadowRadius(0.012 * h);
    animate(figure, "shadowOpacity", glow, duration, begin, key);
    wisp->addSublayer(figure);
    return wisp;
}

std::vector<LayerRef> mw_relight_build_layers(const LayerRef &host, const LayerRef &picture,
                                              int sunset, int quick, int night, double wisp_stage,
                                              double begin) {
    if (!host) return {};
    const Rect hb = host->bounds();
    const double w = hb.width(), h = hb.height();
    // The negated comparisons also turn away a NaN size, which would otherwise spread into every
    // frame and sample.
    if (!(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h)) return {};
    const std::string name = sunset ? "tb.sunset" : "tb.arrival";
    const mw_relight_palette *pal = mw_relight_palette_for(night);
    const bool hosted = picture && picture->superlayer() == host.get();

    // From here on `over` names this layer and hides the ratio helper of the same name.
    LayerRef over = plain((name + ".over").c_str(), hb);
    over->setGeometryFlipped(true);
    over->setZPosition(5);
    auto place = [&](const LayerRef &under) {
        if (hosted) {
            const auto &subs = host->sublayers();
            // An index is kept because the insertions shift the list. With the picture at 2, under
            // goes in at 2, the picture moves to 3 and over lands at 4; without an under layer,
            // over lands at 3.
            size_t at = size_t(std::find(subs.begin(), subs.end(), picture) - subs.begin());
            if (under) host->insertSublayer(under, at++);
            host->insertSublayer(over, at + 1);
        } else {
            if (under) host->addSublayer(under);
            host->addSublayer(over);
        }
    };

    if (quick) {
        LayerRef veil = plain("", Rect::make(0, 0, w, h));
        veil->setBackgroundColor(rgb(sunset ? pal->settled : pal->sheet));
        // A sunset ends with the veil opaque and an arrival with it clear; since the last sample
        // is also the model value, that state stays after the 0.2 s.
        std::vector<AnimValue> values =
            sunset ? std::vector<AnimValue>{0.0, 1.0} : std::vector<AnimValue>{1.0, 0.0};
        animate(veil, "opacity", values, 0.2, begin, name);
        over->addSublayer(veil);
        place(nullptr);
        return {over};
    }

    const double duration = mw_relight_duration(sunset);
    const Samples s = sample(pal, sunset, duration, mw_relight_sample_count(sunset), w, h);
    LayerRef under = build_under(name, hb, pal, night, s, duration, begin);

    if (picture) {
        // The mask has the picture's bounds but the samples are in host coordinates, so the
        // opening lines up with the rim only where the picture fills the host. It is flipped to
        // share their y-down direction.
        LayerRef reveal = plain("tb.reveal", picture->bounds());
        reveal->setGeometryFlipped(true);
        LayerRef opening = Layer::make("tb.hole");
        opening->setActionsEnabled(false);
        opening->setGradient(GradientKind::radial);
        opening->setStartPoint({0.5, 0.5});
        opening->setEndPoint({1, 1});
        animate_opening(opening, s.hole_bounds, s.hole_position, s.hole_locations, s.hole_colours,
                        duration, begin);
        reveal->addSublayer(opening);
        if (hosted) picture->setMask(reveal);
    }

    LayerRef rim = Layer::make("tb.rim");
    rim->setActionsEnabled(false);
    rim->setGradient(GradientKind::radial);
    rim->setStartPoint({0.5, 0.5});
    rim->setEndPoint({1, 1});
    // Reuses the hole's positions, which keeps the rim concentric with the opening in every
    // sample.
    animate_opening(rim, s.rim_bounds, s.hole_position, s.rim_locations, s.rim_colours, duration,
                    begin);
    over->addSublayer(rim);

    if (wisp_stage >= 0) {
        // A wisp that cannot be made is left out and the rest of the scene is still built.
        if (LayerRef wisp =
                mw_relight_wisp_layer(pal, sunset, wisp_stage, begin, duration,
                                      mw_relight_host_scale(host.get()), Rect::make(0, 0, w, h)))
            over->addSublayer(wisp);
    }

    if (!sunset) {
        LayerRef cover = plain("", Rect::make(0, 0, w, h));
        cover->setBackgroundColor(rgb(pal->sheet));
        // The model opacity is 0 and the animation starts from 1, so the cover hides the scene at
        // first and stays clear once the fade is over. Being added last, it also lies over the rim
        // and the wisp.
        cover->setOpacity(0);
        mw::ui::Animation a = mw::ui::Animation::basic("opacity", 1.0, 0.0, 0.35);
        a.beginTime = begin;
        a.timing = {0.2, 0.8, 0.2, 1};
        a.fillMode = mw::ui::FillMode::both;
        a.removedOnCompletion = false;
        cover->addAnimation(a, "tb.arrival");
        over->addSublayer(cover);
    }

    // The trees join the host only now, when they are complete.
    place(under);
    return {under, over};
}

mw::ui::LayerRef mw_relight_wisp_overlay(const LayerRef &host, int sunset, int night, double stage,
                                         double begin) {
    if (!host || !mw_wisp_stage_valid(stage)) return nullptr;
    const Rect hb = host->bounds();
    LayerRef wisp = mw_relight_wisp_layer(
        mw_relight_palette_for(night), sunset, stage, begin, mw_relight_duration(sunset),
        mw_relight_host_scale(host.get()), Rect::make(0, 0, hb.width(), hb.height()));
    if (!wisp) return nullptr;
    LayerRef overlay = plain(sunset ? "tb.sunset.wisp" : "tb.arrival.wisp", hb);
    overlay->setGeometryFlipped(true);
    // One above the GPU layer's z position of 5, so the figure is not hidden by the drawn scene.
    overlay->setZPosition(6);
    overlay->addSublayer(wisp);
    host->addSublayer(overlay);
    return overlay;
}

void mw_relight_drop_reveal_mask(const LayerRef &picture) {
    // The name is checked so that a mask set for another purpose stays in place; calling this
    // again, or with no picture, does nothing.
    if (picture && picture->mask() && picture->mask()->name() == "tb.reveal")
        picture->setMask(nullptr);
}
