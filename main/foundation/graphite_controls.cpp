/*
 * Draws the switch, push button and slider, and works out the geometry they share between drawing,
 * sizing and tracking. Each `drawRect` opens a `DisabledGroup` first, so the whole control fades
 * as one picture, then resolves theme colours for the view's present appearance. The button
 * measures its title and image the same way for its intrinsic size, its starting x and its
 * drawing, so those three must change together. The slider does likewise: `knobRect` turns a
 * fraction into a position and `valueAt` reverses it.
 */
#include "main/foundation/graphite_controls.h"

#include "main/foundation/glyphs.h"
#include "main/foundation/theme.h"
#include "platform/ui/canvas.h"
#include "platform/ui/render.h"
#include "platform/ui/text.h"

#include <algorithm>
#include <cmath>

namespace corvex {

using mw::ui::Canvas;
using mw::ui::Colour;
using mw::ui::Path;
using mw::ui::Rect;

namespace {

constexpr double kDisabledAlpha = 0.4;

Colour resolve(const Theme::Ref &c, const mw::ui::View &v) {
    return c->resolve(v.effectiveAppearance());
}

// Everything drawn between begin and end is composited at 40 % when the control is disabled.
struct DisabledGroup {
    Canvas &canvas;
    bool on;
    // The group closes when the object leaves scope, so declare it before any drawing. Fading the
    // finished group, not each shape, keeps the track from showing through the knob.
    DisabledGroup(Canvas &c, bool disabled) : canvas(c), on(disabled) {
        if (on) canvas.beginGroup();
    }
    ~DisabledGroup() {
        if (on) canvas.endGroup(kDisabledAlpha);
    }
};

} // namespace

bool isDark(const mw::ui::View &view) {
    return mw::ui::bestMatchAquaOrDark(view.effectiveAppearance()) ==
           mw::ui::AppearanceMatch::darkAqua;
}

// --- switch ---

GraphiteSwitch::GraphiteSwitch(const Rect &frame) : Button(frame, "switch") {
    setButtonType(Type::switchButton);
    setBordered(false);
    setTitle("");
    setFlipped(true);
    // The constructor starts the accessibility value at off; after that `setState` keeps it in
    // step.
    setAccessibilityValue("0");
}

void GraphiteSwitch::setOn(bool on) {
    setState(on ? mw::ui::ControlState::on : mw::ui::ControlState::off);
}

// `setOn` comes through here too, so the spoken value follows both ways of changing the state. A
// state other than on reads as "0".
void GraphiteSwitch::setState(mw::ui::ControlState s) {
    Button::setState(s);
    setAccessibilityValue(s == mw::ui::ControlState::on ? "1" : "0");
}

bool GraphiteSwitch::accessibilityPerformPress() {
    performClick();
    return true;
}

void GraphiteSwitch::drawRect(Canvas &canvas, const Rect &) {
    DisabledGroup group(canvas, !isEnabled());
    bool on = isOn();
    // The radius is half the height, which makes the ends full half circles.
    canvas.fill(Path::roundedRect(Rect::make(0, 0, 32, 19), 9.5),
                resolve(on ? Theme::accent() : Theme::switchTrack(), *this));
    Colour knob = resolve(on && isDark(*this) ? Theme::knobOnDark() : Theme::knob(), *this);
    // The 16 pt knob keeps a 1.5 pt margin at either end: when on it spans 14.5 to 30.5 of the 32
    // pt track.
    mw::ui::fillWithShadow(canvas, Path::ellipse(Rect::make(on ? 14.5 : 1.5, 1.5, 16, 16)), knob,
                           Colour{0, 0, 0, 0.3}, {0, 1}, 2);
}

// --- button ---

const GraphiteButton::MetricValues &GraphiteButton::values(Metrics m) {
    // Rows are indexed by the `Metrics` value, so they must stay in the enum's order, and a new
    // case needs a row at its own place. Columns follow `MetricValues`.
    static const MetricValues table[] = {
        {22, 6, 10, 20, 13, mw::ui::FontWeight::regular},
        {24, 6, 10, 20, 13, mw::ui::FontWeight::regular},
        {28, 7, 14, 28, 13, mw::ui::FontWeight::regular},
        {30, 7, 18, 36, 14, mw::ui::FontWeight::semibold},
    };
    return table[static_cast<int>(m)];
}

mw::ui::Font GraphiteButton::font(Metrics m) {
    return mw::ui::Font::system(values(m).fontSize, values(m).fontWeight);
}

GraphiteButton::GraphiteButton(std::string title, Style style, Metrics metrics,
                               std::optional<mw::ui::Image> leadingImage, Action action)
    : Button(Rect::make(0, 0, 80, values(metrics).height), "button"), style_(style),
      metrics_(metrics), leadingImage_(std::move(leadingImage)) {
    setTitle(std::move(title));
    setAction(std::move(action));
    setBordered(false);
    setButtonType(Type::momentaryPushIn);
    setFlipped(true);
}

void GraphiteButton::setStyle(Style s) {
    style_ = s;
    setNeedsDisplay(true);
}
// Only redraws: the frame keeps its size, while `intrinsicContentSize` reports the new one.
void GraphiteButton::setMetrics(Metrics m) {
    metrics_ = m;
    setNeedsDisplay(true);
}
void GraphiteButton::setInsideSetup(bool on) {
    insideSetup_ = on;
    setNeedsDisplay(true);
}
void GraphiteButton::setLeadingImage(std::optional<mw::ui::Image> image) {
    leadingImage_ = std::move(image);
    setNeedsDisplay(true);
}

namespace {
mw::ui::Size titleSize(const std::string &title, GraphiteButton::Metrics m) {
    // An empty title counts as nothing in both directions, so an image-only button has no text
    // width to centre.
    if (title.empty()) return {0, 0};
    return mw::ui::measureText(title, GraphiteButton::font(m));
}
} // namespace

mw::ui::Size GraphiteButton::intrinsicContentSize() const {
    const MetricValues &v = values(metrics_);
    // The image takes 16 pt, plus a 6 pt gap when a title follows. A 50 pt title with an image in
    // regular metrics gives 50 + 22 + 20 = 92 wide and 22 high.
    double image = !leadingImage_ ? 0 : title().empty() ? 16 : 22;
    return {titleSize(title(), metrics_).width + image + v.widthAllowance, v.height};
}

double GraphiteButton::contentX() const {
    double tw = titleSize(title(), metrics_).width;
    double iw = leadingImage_ ? 16 : 0;
    double gap = leadingImage_ && !title().empty() ? 6 : 0;
    // Centres image, gap and title on a whole point, but never starts before the side inset. With
    // 72 pt of content in regular metrics, a 92 pt button starts at 10; a 60 pt one would give -6
    // and is held at 10.
    return std::max(values(metrics_).sideInset,
                    std::round((bounds().width() - (gap + iw + tw)) / 2));
}

Colour GraphiteButton::textColour() const {
    // The setup colours apply for the setup size or when the owner has flagged the button; the
    // secondary style looks the same either way.
    bool setupLook = metrics_ == Metrics::setup || insideSetup_;
    switch (style_) {
    case Style::primary:
        return resolve(setupLook ? Theme::setupOnAccent() : Theme::onAccent(), *this);
    case Style::secondary:
        return resolve(Theme::text1(), *this);
    case Style::ghost:
        return resolve(setupLook ? Theme::setupText2() : Theme::text2(), *this);
    }
    return {0, 0, 0, 1};
}

void GraphiteButton::drawRect(Canvas &canvas, const Rect &) {
    DisabledGroup group(canvas, !isEnabled());
    const MetricValues &v = values(metrics_);
    const double r = v.cornerRadius;
    const Rect b = bounds();
    mw::ui::StrokeStyle hair;
    hair.width = 0.5;
    switch (style_) {
    case Style::primary:
        canvas.fill(Path::roundedRect(b, r), resolve(Theme::accent(), *this));
        break;
    case Style::secondary:
        if (isDark(*this)) {
            canvas.fill(Path::roundedRect(b, r), resolve(Theme::control(), *this));
            canvas.save();
            // Clipped to a strip as high as the corner radius, so the light line shows along the
            // top edge only.
            canvas.clip(Path::rect(Rect::make(b.minX(), b.minY(), b.width(), r)));
            canvas.stroke(Path::roundedRect(b.insetBy(0.5, 0.5), r - 0.5), hair, {1, 1, 1, 0.12});
            canvas.restore();
            // A 0.5 pt line centred 0.25 pt in lies wholly inside the bounds, and the radius
            // shrinks by the same amount to keep the corners parallel. It comes after the light
            // line so that it covers the overlap.
            canvas.stroke(Path::roundedRect(b.insetBy(0.25, 0.25), r - 0.25), hair, {0, 0, 0, 0.4});
        } else {
            // In light mode the fill is inset by 0.5 pt and carries a soft shadow, with the
            // outline drawn over its edge.
            mw::ui::fillWithShadow(canvas, Path::roundedRect(b.insetBy(0.5, 0.5), r),
                                   resolve(Theme::control(), *this), {0, 0, 0, 0.1}, {0, 0.5}, 1.5);
            canvas.stroke(Path::roundedRect(b.insetBy(0.25, 0.25), r - 0.25), hair,
                          {0, 0, 0, 0.18});
        }
        break;
    case Style::ghost:
        break;
    }
    // Laid over whatever the style drew, so a ghost button, otherwise without a background, shows
    // one while pressed.
    if (isHighlighted()) canvas.fill(Path::roundedRect(b, r), Colour{0, 0, 0, 0.12});

    Colour text = textColour();
    mw::ui::Size ts = titleSize(title(), metrics_);
    double iw = leadingImage_ ? 16 : 0;
    double gap = leadingImage_ && !title().empty() ? 6 : 0;
    double x = contentX();
    // Images and text draw upright: turn the flipped space back for them.
    canvas.save();
    canvas.concat(mw::ui::flippedContent(b));
    const double h = b.height();
    if (leadingImage_) {
        // y is the margin from the top, but the space now runs upwards, so the image's lower edge
        // is at h - y - 16: for a height of 28, y is 6 and the edge is at 6.
        double y = std::round((h - 16) / 2);
        Glyphs::tinted(*leadingImage_, text).draw(canvas, Rect::make(x, h - y - 16, 16, 16));
    }
    if (!title().empty()) {
        double y = std::round((h - ts.height) / 2);
        mw::ui::TextLayout layout(mw::ui::AttributedText::plain(title(), font(metrics_), text));
        // The point given is the top of the text, h - y: a 16 pt line in a 22 pt button has y = 3
        // and starts at 19.
        layout.draw(canvas, mw::ui::Point{x + iw + gap, h - y});
    }
    canvas.restore();
}

// --- slider ---

namespace {
// How far the knob's shadow reaches past the knob: its offset and three blur sigmas.
constexpr double kKnobShadowReach = 6;
} // namespace

Rect GraphiteSliderCell::barRect(const Rect &v) {
    return Rect::make(v.minX(), (v.height() - 4) / 2, v.width(), 4);
}

Rect GraphiteSliderCell::knobRect(const Rect &v, double f) {
    return Rect::make(v.minX() + std::max(v.width() - 18, 0.0) * f, (v.height() - 18) / 2, 18, 18);
}

void GraphiteSliderCell::drawBar(Canvas &canvas, const Rect &v, double f,
                                 mw::ui::Appearance appearance) {
    Rect bar = barRect(v);
    Path track = Path::roundedRect(bar, 2);
    canvas.fill(track, Theme::switchTrack()->resolve(appearance));
    canvas.save();
    // The clip gives the filled part the track's rounded left end. Its right end stays square, but
    // it stops at the knob's centre, where the knob drawn afterwards hides it.
    canvas.clip(track);
    double knobCentre = knobRect(v, f).midX();
    canvas.fillRect(Rect::make(bar.minX(), bar.minY(), std::max(knobCentre - bar.minX(), 0.0), 4),
                    Theme::accent()->resolve(appearance));
    canvas.restore();
}

void GraphiteSliderCell::drawKnob(Canvas &canvas, const Rect &knob, bool flipped) {
    // Only the centre of `knob` is used; the circle is 18 pt across whatever the rectangle's size.
    Path oval = Path::ellipse(Rect::make(knob.midX() - 9, knob.midY() - 9, 18, 18));
    // The shadow must fall downwards on screen, so its offset changes sign with the direction of
    // y.
    mw::ui::fillWithShadow(canvas, oval, {1, 1, 1, 1}, {0, 0, 0, 0.25}, {0, flipped ? 1.0 : -1.0},
                           3);
    mw::ui::StrokeStyle hair;
    hair.width = 0.5;
    canvas.stroke(oval, hair, {0, 0, 0, 0.2});
}

GraphiteSlider::GraphiteSlider(double value, double minimum, double maximum, Action action)
    : Slider(Rect::make(0, 0, 120, 18), "slider") {
    setFlipped(true);
    // The knob fills the control's height: its shadow (blur 3 pt, 1 pt down) falls outside.
    setDrawingOutset(kKnobShadowReach);
    setMinValue(minimum);
    setMaxValue(maximum);
    setValue(value);
    setAction(std::move(action));
    setContinuous(true);
}

void GraphiteSlider::drawRect(Canvas &canvas, const Rect &) {
    DisabledGroup group(canvas, !isEnabled());
    Rect v = bounds();
    GraphiteSliderCell::drawBar(canvas, v, fraction(), effectiveAppearance());
    GraphiteSliderCell::drawKnob(canvas, GraphiteSliderCell::knobRect(v, fraction()), isFlipped());
}

// The inverse of `knobRect`: taking off 9 puts the knob's centre under the pointer. At width 120
// with a range of 0 to 1, x = 60 gives (60 - 9) / 102 = 0.5. Points past either end clamp to the
// limits, and a slider with no travel gives the minimum instead of dividing by zero.
double GraphiteSlider::valueAt(mw::ui::Point p) const {
    Rect v = bounds();
    double travel = v.width() - 18;
    double f = travel > 0 ? std::clamp((p.x - v.minX() - 9) / travel, 0.0, 1.0) : 0;
    return minValue() + (maxValue() - minValue()) * f;
}

} // namespace corvex
