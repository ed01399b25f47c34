/*
 * Builds the sunrise shown over the picture, as a GPU layer or as a layer tree, and steers it by
 * changing the time its layers run on. After the build, the tick takes the current media time and
 * stops the held layers at the hold point; the picture's arrival restarts them from there and
 * takes the wait line down. Times here are seconds, while the shared clock takes milliseconds. The
 * paused and released flags make each step happen once, and a release before the hold means no
 * pause at all.
 */
#include "receiver/display/light/handover_rise.h"

#include "platform/ui/font.h"
#include "platform/ui/text.h"
#include "platform/ui/utf16.h"
#include "receiver/display/light/relight_layers.h"

#include <algorithm>
#include <cmath>
#include <limits>

using mw::ui::Colour;
using mw::ui::Layer;
using mw::ui::LayerRef;
using mw::ui::Rect;

namespace {

constexpr double kLead = 0.2;     // the sheet's fade before the sunrise starts
constexpr double kHold = 0.6;     // scene time at which the sunrise holds
constexpr double kLineWait = 4.0; // after the hold, the line for a long wait
constexpr double kLineSize = 38.4;

Colour sheet_colour(uint32_t rgb, double alpha = 1) {
    return Colour::hex(rgb & 0xFFFFFF, alpha);
}

// The line, centred across the host at 56 % of its height from the top.
LayerRef make_line(const LayerRef &host, const std::string &text, double scale) {
    const Rect hb = host->bounds();
    const double w = hb.width(), h = hb.height();
    LayerRef line = Layer::make("tb.handover.line");
    line->setActionsEnabled(false);
    line->setFrame(hb);
    line->setGeometryFlipped(true);
    line->setZPosition(7);

    mw::ui::Font font = mw::ui::Font::system(kLineSize, mw::ui::FontWeight::medium);
    mw::ui::FontMetrics m = mw::ui::fontMetrics(font);
    double height = std::ceil(std::max(m.lineHeight, m.ascent + m.descent));
    LayerRef words = Layer::make("");
    words->setActionsEnabled(false);
    words->setFrame(Rect::make(0, std::floor(0.56 * h), w, height));
    // Text is set y-up; this layer stands in a y-down one, so it is turned upright.
    words->setTransform(mw::ui::Affine::scale(1, -1));
    mw::ui::ParagraphStyle style;
    style.alignment = mw::ui::TextAlignment::centre;
    style.lineBreak = mw::ui::LineBreak::truncateTail;
    style.maxLines = 1;
    words->setText(mw::ui::LayerText{
        mw::ui::AttributedText::plain(mw::ui::validUtf8(text), font,
                                      Colour{246 / 255.0, 238 / 255.0, 226 / 255.0, 0.68}),
        style});
    words->setContentsScale(scale > 0 && std::isfinite(scale) ? scale : 1);
    line->addSublayer(words);
    line->setOpacity(0);
    return line;
}

// With hold_at 10.8, speed 0 and offset 10.8 keep the layers at 10.8. Speed 1, offset 10.8 and
// begin 13 then make media time 14 show as 11.8, so the scene goes on where it stood.
void set_timing(const std::vector<LayerRef> &layers, double speed, double offset, double begin) {
    for (const LayerRef &l : layers)
        l->setTiming({begin, speed, offset});
}

} // namespace

mw::ui::Animation mw_handover_fade_anim(double from, double to, double begin, double duration) {
    mw::ui::Animation a = mw::ui::Animation::basic("opacity", from, to, duration);
    a.timing = mw::ui::TimingFunction::easeInEaseOut();
    a.beginTime = begin;
    a.fillMode = mw::ui::FillMode::both;
    a.removedOnCompletion = false;
    return a;
}

std::unique_ptr<mw_handover_rise> mw_handover_rise_over(const mw_handover_rise_args &args) {
    if (!args.host) return nullptr;
    auto rise = std::make_unique<mw_handover_rise>();
    rise->log = args.log;
    // A call at 10.0 gives begin 10.2, hold_at 10.8 and line_at 14.8.
    rise->begin = args.at + kLead;
    rise->hold_at = rise->begin + kHold;
    rise->line_at = rise->hold_at + kLineWait;
    mw_handover_clock_init(&rise->clock, rise->begin * 1000);

    std::vector<LayerRef> built;
    if (args.gpu) built = args.gpu(*rise);
    if (!built.empty()) {
        rise->gpu = 1;
        rise->layers = built;
        rise->held.assign(built.begin() + 1, built.end());
    } else {
        built = mw_relight_build_layers(args.host, args.picture, 0, 0, args.night, args.wisp_stage,
                                        rise->begin);
        if (built.empty()) return nullptr;
        rise->layers = built;
        rise->held = built;
        // The mask is held as well, so that animations on it stop with the scene. It goes into
        // held but not into layers, the list of what the rise added.
        if (args.picture && args.picture->mask()) rise->held.push_back(args.picture->mask());
    }

    // The arrival's cover becomes the sheet, fading off the scene's first frame before the
    // sunrise starts.
    if (!rise->gpu && built.size() > 1 && !built[1]->sublayers().empty()) {
        const LayerRef &cover = built[1]->sublayers().back();
        // The last sublayer counts as the cover only if it fills its parent and carries the
        // arrival animation; any other layer there is left as it is.
        if (cover->frame() == built[1]->bounds() && cover->animation("tb.arrival")) {
            cover->removeAllAnimations();
            cover->setBackgroundColor(sheet_colour(args.sheet));
            cover->setOpacity(0);
            cover->addAnimation(mw_handover_fade_anim(1, 0, args.at, kLead), "tb.handover.sky");
        }
    }

    if (!args.line.empty()) {
        rise->line = make_line(args.host, args.line, args.scale);
        // Filling both ways keeps the line at 0 until line_at. The line joins layers but not held,
        // so its own fade still runs while the sunrise stands still.
        rise->line->addAnimation(mw_handover_fade_anim(0, 1, rise->line_at, 0.4),
                                 "tb.handover.wait");
        args.host->addSublayer(rise->line);
        rise->layers.push_back(rise->line);
    }
    return rise;
}

void mw_handover_rise_tick(mw_handover_rise *rise, double t) {
    // The test is written as !(t >= hold_at) so that a time that is not a number does nothing.
    if (!rise || rise->released || rise->paused || !(t >= rise->hold_at)) return;
    // Time stands at the hold: 0.6 s into the sunrise.
    set_timing(rise->held, 0, rise->hold_at, 0);
    rise->paused = 1;
    if (rise->log)
        std::fprintf(rise->log,
                     "[tile] hand-over: the sunrise holds at %.1f s for the first picture\n",
                     kHold);
}

void mw_handover_rise_picture_at(mw_handover_rise *rise, double t) {
    if (!rise || rise->released) return;
    rise->released = 1;
    double start = rise->clock.start;
    double ms = t * 1000;
    // An arrival before the sunrise began, or one that is not a number, counts as the start, so
    // picture_at is never earlier than start.
    rise->clock.picture_at = std::isnan(ms) || start > ms ? start : ms;
    rise->clock.has_picture = 1;

    // Time resumes at the hold point from now.
    if (rise->paused) set_timing(rise->held, 1, rise->hold_at, t);
    bool line_up = t >= rise->line_at;
    if (rise->line) {
        // The clock's fade runs from 4600 to 5000 ms after the start, the same span as the line's
        // 0.4 s fade-in from line_at. It therefore gives about the level the line has now, and the
        // fade-out starts there without a jump. Change the two spans together.
        double now = line_up ? mw_handover_clock_fade(&rise->clock, t * 1000) : 0;
        rise->line->removeAllAnimations();
        rise->line->setOpacity(0);
        if (now > 0)
            rise->line->addAnimation(mw_handover_fade_anim(now, 0, t, 0.2), "tb.handover.wait.out");
    }

    double held = t - rise->hold_at > 0 ? t - rise->hold_at : 0;
    if (!rise->log) return;
    if (held > 0)
        std::fprintf(rise->log,
                     "[tile] hand-over: the first picture is on screen: the sunrise runs on after "
                     "holding %.2f s%s\n",
                     held, line_up ? " (the line for a long wait was up)" : "");
    else
        std::fprintf(rise->log,
                     "[tile] hand-over: the first picture is on screen before the hold: the "
                     "sunrise runs on\n");
}

double mw_handover_rise_end(const mw_handover_rise *rise) {
    if (!rise || !rise->released) return std::numeric_limits<double>::infinity();
    // Time spent at the hold moves the end back by as much. With begin 10, hold_at 10.6 and the
    // picture at 12.6, two seconds were held and the end is 16.65; a picture before hold_at adds
    // nothing.
    return rise->begin + 4.6 + std::max(0.0, rise->clock.picture_at / 1000 - rise->hold_at) + 0.05;
}

std::vector<LayerRef> mw_handover_sheet_fade(const LayerRef &host, const LayerRef &picture,
                                             uint32_t sheet, double begin) {
    if (!host) return {};
    LayerRef fade = Layer::make("tb.handover.fade");
    fade->setActionsEnabled(false);
    fade->setFrame(host->bounds());
    fade->setZPosition(5);
    fade->setBackgroundColor(sheet_colour(sheet));
    fade->setOpacity(0);
    fade->addAnimation(mw_handover_fade_anim(1, 0, begin, kLead), "tb.handover.fade");
    const auto &subs = host->sublayers();
    // The sheet goes straight above the picture. If the picture is null or not a direct sublayer
    // of the host, the sheet goes after the last sublayer.
    auto it = picture ? std::find(subs.begin(), subs.end(), picture) : subs.end();
    if (it != subs.end())
        host->insertSublayer(fade, size_t(it - subs.begin()) + 1);
    else
        host->addSublayer(fade);
    return {fade};
}
