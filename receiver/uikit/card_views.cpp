/*
 * Turns texts, scales and states into the look of a card and places its window. A text travels
 * with its font and an unresolved colour until mw_card_text_layout makes a layout of it; drawing
 * and height measuring both go through that function, so they wrap alike. The views draw from
 * their bounds, scale and state, and most setters ask for a redraw themselves. The backdrop's
 * setters do not: mw_card_layout sets its frame, card rectangle and scale, then marks it once.
 */
#include "receiver/uikit/card_views.h"

#include "platform/ui/canvas.h"
#include "platform/ui/render.h"
#include "receiver/base/lang.h"
#include "receiver/uikit/palette.h"
#include "receiver/uikit/text_measure.h"

#include <climits>
#include <cmath>
#include <cstring>

using mw::ui::Canvas;
using mw::ui::Colour;
using mw::ui::DynamicColourRef;
using mw::ui::Font;
using mw::ui::Path;
using mw::ui::Point;
using mw::ui::Rect;

namespace {

double fin(double x) {
    return mw_uikit_finite(x);
}

Colour named(const char *name, const mw::ui::View &view) {
    return mw_card_named_colour(name)->resolve(view.effectiveAppearance());
}

// Multiplies the alpha the colour already has: 0.5 with 0.12 gives 0.06, not 0.12.
Colour withAlpha(Colour c, double a) {
    c.a *= a;
    return c;
}

// The clamp is needed by callers that subtract from a radius: the backdrop's shadow asks for 14 k
// - 16, which is -2 at k = 1 and becomes square corners.
Path tintedRect(const Rect &r, double radius) {
    return Path::roundedRect(r, std::max(radius, 0.0));
}

// One line of `text` in `font` and `colour`, drawn centred in the view's bounds.
void drawCentredTitle(Canvas &canvas, const mw::ui::View &view, const std::string &text,
                      const Font &font, Colour colour) {
    if (text.empty()) return;
    mw::ui::TextLayout line(mw::ui::AttributedText::plain(text, font, colour));
    mw::ui::Size ts = line.size();
    Rect b = view.bounds();
    // A title wider than the view gives a negative x and so sticks out equally on both sides.
    double x = (b.width() - ts.width) / 2;
    double y = (b.height() - ts.height) / 2;
    // Both branches give the line's upper edge. Where y grows upward that is the lower gap plus
    // the line's height: a 14-point line in a 24-point view has gaps of 5 and starts at 19.
    if (view.isFlipped())
        mw_uikit_draw_text(canvas, b, line, {x, y});
    else
        line.draw(canvas, Point{b.minX() + x, b.minY() + y + ts.height});
}

} // namespace

// --- texts ---

std::string mw_card_text(const char *key, const std::string &fallback) {
    if (!key) return fallback;
    const char *t = mw_lang_tr(key);
    if (!t || !*t || std::strncmp(t, "[[", 2) == 0) return fallback;
    return t;
}

MwCardText mw_card_attributed(std::string text, Font font, DynamicColourRef colour,
                              mw::ui::TextAlignment alignment, std::optional<double> kern,
                              double line_height) {
    MwCardText t{std::move(text), font, std::move(colour), alignment, {}, fin(line_height)};
    // A kern that is not finite becomes 0 and still counts as set, which differs from none.
    if (kern) t.kern = fin(*kern);
    return t;
}

MwCardText mw_card_attributed_kern(std::string text, Font font, DynamicColourRef colour,
                                   mw::ui::TextAlignment alignment, double line_height,
                                   double kern) {
    return mw_card_attributed(std::move(text), font, std::move(colour), alignment, kern,
                              line_height);
}

MwCardText mw_card_title_text(std::string text, double k) {
    // Cleaned once so that font and line height stay in step: k = 1.5 gives a 24-point font on
    // 30-point lines.
    k = fin(k);
    return mw_card_attributed(std::move(text), Font::system(16 * k, mw::ui::FontWeight::bold),
                              mw_card_named_colour("mvText1"), mw::ui::TextAlignment::centre,
                              std::nullopt, 20 * k);
}

MwCardText mw_card_body_text(std::string text, double k) {
    k = fin(k);
    return mw_card_attributed_kern(std::move(text), Font::system(12.5 * k),
                                   mw_card_named_colour("mvText2"), mw::ui::TextAlignment::centre,
                                   17 * k, 0);
}

mw::ui::TextLayout mw_card_text_layout(const MwCardText &text, double width,
                                       mw::ui::Appearance appearance) {
    // A text without a colour takes the general label colour of the same appearance.
    Colour c = text.colour ? text.colour->resolve(appearance) : mw_ui_label_colour(appearance);
    auto at = mw::ui::AttributedText::plain(text.text, text.font, c);
    if (text.kern) {
        mw::ui::TextAttributes a;
        a.kern = *text.kern;
        // The range is longer than any text, so the kern covers the whole string without its
        // length being worked out.
        at.add({0, INT_MAX}, a);
    }
    mw::ui::ParagraphStyle style;
    style.alignment = text.alignment;
    style.lineBreak = mw::ui::LineBreak::wordWrap;
    // A height of 0 or below leaves the lines at their natural height.
    if (text.lineHeight > 0) style.lineHeight = text.lineHeight;
    return mw::ui::TextLayout(std::move(at), style, fin(width));
}

MwCardLabel::MwCardLabel(MwCardText text) : View(Rect{}, "card label"), text_(std::move(text)) {
    setFlipped(true);
}

// Only redraws. The frame stays as it was, so a caller whose new text may wrap differently has to
// measure it with mw_card_label_height and set the frame again.
void MwCardLabel::setText(MwCardText text) {
    text_ = std::move(text);
    setNeedsDisplay(true);
}

void MwCardLabel::drawRect(Canvas &canvas, const Rect &) {
    if (text_.text.empty()) return;
    Rect b = bounds();
    mw::ui::TextLayout l = mw_card_text_layout(text_, b.width(), effectiveAppearance());
    mw_uikit_draw_text(canvas, b, l, {0, 0});
}

std::shared_ptr<MwCardLabel> mw_card_label(MwCardText text) {
    return std::make_shared<MwCardLabel>(std::move(text));
}

// Lays the text out just as drawRect does, so `width` must be the width the label will really get.
// Rounding up keeps the last line whole: 33.2 becomes 34. An empty text takes no room at all, not
// one blank line.
double mw_card_label_height(const MwCardLabel &label, double width) {
    if (label.text().text.empty()) return 0;
    mw::ui::TextLayout l = mw_card_text_layout(label.text(), width, label.effectiveAppearance());
    return std::ceil(fin(l.size().height));
}

// --- panel ---

void mw_card_panel_setup(mw::ui::Window &panel) {
    namespace cb = mw::ui::CollectionBehavior;
    panel.setReleasedWhenClosed(false);
    panel.setLevel(mw::ui::WindowLevel::popUpMenu);
    // Not opaque and with a clear background, so that the margin and the rounded corners show what
    // lies behind. The window's own shadow is off because the backdrop draws one.
    panel.setOpaque(false);
    panel.setBackgroundColour({0, 0, 0, 0});
    panel.setHasShadow(false);
    panel.setHidesOnDeactivate(false);
    panel.setAnimationBehavior(2);
    panel.setCollectionBehavior(cb::canJoinAllSpaces | cb::fullScreenAuxiliary);
}

// The margin stays 64 at every k. A 400 x 300 card in a 1440 x 900 area at the origin gets a 528 x
// 428 panel at (456, 236), which puts the card itself at (520, 300). An area smaller than the
// panel is overhung on both sides.
void mw_card_layout(mw::ui::Window &panel, SetupCardBackdrop &backdrop, mw::ui::View &content,
                    double width, double height, double k, const Rect &area) {
    // fin has to come before the clamp: std::max would let a NaN through, because comparing it
    // with 0 is false.
    width = std::max(fin(width), 0.0);
    height = std::max(fin(height), 0.0);
    double pw = width + 128, ph = height + 128;
    double x = std::floor(fin(area.minX()) + (fin(area.width()) - pw) / 2);
    double y = std::floor(fin(area.minY()) + (fin(area.height()) - ph) / 2);
    panel.setFrame(Rect::make(x, y, pw, ph), false);
    backdrop.setFrame(Rect::make(0, 0, pw, ph));
    backdrop.setCardRect(Rect::make(64, 64, width, height));
    backdrop.setK(k);
    content.setFrame(Rect::make(64, 64, width, height));
    // Comes after the setters, since setCardRect and setK do not ask for a redraw.
    backdrop.setNeedsDisplay(true);
}

// --- views ---

SetupCardFlipped::SetupCardFlipped() : View(Rect{}, "card view") {
    setFlipped(true);
}

void SetupCardBackdrop::setCardRect(const Rect &r) {
    cardRect_ = Rect::make(fin(r.minX()), fin(r.minY()), fin(r.width()), fin(r.height()));
}

void SetupCardBackdrop::setK(double k) {
    k_ = fin(k);
}

void SetupCardBackdrop::drawRect(Canvas &canvas, const Rect &) {
    double r = 14 * k_;
    Colour paper = named("mvPaperCard", *this);
    // The shadow comes from a smaller shape lower down, so it shows mostly below the card.
    canvas.save();
    // For a card at (64, 64) of 400 x 300 the shape is (80, 96) of 368 x 268. Its lower edge meets
    // the card's at 364 and its upper edge lies 32 below the card's, so the paper drawn next hides
    // the shape and leaves only the blur around it.
    mw::ui::fillWithShadow(canvas, tintedRect(cardRect_.insetBy(16, 16).offsetBy(0, 16), r - 16),
                           paper, Colour{40 / 255.0, 25 / 255.0, 10 / 255.0, 0.4}, {0, 0}, 34);
    canvas.restore();
    canvas.fill(tintedRect(cardRect_, r), paper);
    // Path and radius shrink by the same half point, so the edge stays concentric with the paper's
    // corners.
    canvas.stroke(tintedRect(cardRect_.insetBy(0.5, 0.5), r - 0.5), mw::ui::StrokeStyle{},
                  named("mvSeparator", *this));
}

SetupCardBadge::SetupCardBadge() : View(Rect{}, "card badge") {}

void SetupCardBadge::setK(double k) {
    k_ = fin(k);
    setNeedsDisplay(true);
}

// The middle point is the lowest, as y grows upward. A 32 x 32 badge at k = 1 has its centre at
// (16, 16) and the points (10, 15.6), (14, 11.6) and (22, 20.4). The tick's size follows k alone;
// the bounds only move its centre.
std::array<Point, 3> SetupCardBadge::tickPoints() const {
    double s = k_ > 0 ? 1.6 * k_ : 1.6;
    Rect b = bounds();
    Point c{b.midX(), b.minY() + b.height() / 2};
    return {Point{c.x - 3.75 * s, c.y - 0.25 * s}, Point{c.x - 1.25 * s, c.y - 2.75 * s},
            Point{c.x + 3.75 * s, c.y + 2.75 * s}};
}

void SetupCardBadge::drawRect(Canvas &canvas, const Rect &) {
    Colour ok = named("mvOK", *this);
    canvas.fill(Path::ellipse(bounds()), withAlpha(ok, 0.12));
    auto p = tickPoints();
    Path tick;
    tick.moveTo(p[0]);
    tick.lineTo(p[1]);
    tick.lineTo(p[2]);
    mw::ui::StrokeStyle style;
    // Falls back like tickPoints, so at k = 0 the tick keeps both its shape and its thickness.
    style.width = k_ > 0 ? 2.2 * k_ : 2.2;
    style.cap = mw::ui::LineCap::round;
    style.join = mw::ui::LineJoin::round;
    canvas.stroke(tick, style, ok);
}

SetupCardPill::SetupCardPill() : View(Rect{}, "card pill") {}

void SetupCardPill::setTitle(std::string title) {
    title_ = std::move(title);
    setNeedsDisplay(true);
}

// Changes the fill and the text colour but not the title, which the caller sets separately.
void SetupCardPill::setAllowed(bool on) {
    allowed_ = on;
    setNeedsDisplay(true);
}

void SetupCardPill::setK(double k) {
    k_ = fin(k);
    setNeedsDisplay(true);
}

Font SetupCardPill::font() const {
    return Font::system(11.5 * k_, mw::ui::FontWeight::semibold);
}

DynamicColourRef SetupCardPill::textColour() const {
    return mw_card_named_colour(allowed_ ? "mvOK" : "mvText2");
}

// Only the text is rounded, before the padding is added: a title 60.3 wide at k = 1 gives 61 + 16
// = 77. An empty title leaves just the padding.
double SetupCardPill::fittingWidth() const {
    double w = title_.empty() ? 0 : mw::ui::measureText(title_, font()).width;
    return std::ceil(w) + 16 * k_;
}

void SetupCardPill::drawRect(Canvas &canvas, const Rect &) {
    Colour fill = allowed_ ? withAlpha(named("mvOK", *this), 0.12) : named("mvSelection", *this);
    canvas.fill(tintedRect(bounds(), 9 * k_), fill);
    drawCentredTitle(canvas, *this, title_, font(), textColour()->resolve(effectiveAppearance()));
}

void SetupCardRow::setK(double k) {
    k_ = fin(k);
    setNeedsDisplay(true);
}

// Paints only the background. setName and setPill merely store their pointers, so the two show up
// only once the card has added them as subviews.
void SetupCardRow::drawRect(Canvas &canvas, const Rect &) {
    canvas.fill(tintedRect(bounds(), 8 * k_), named("mvPaper", *this));
}

SetupCardButton::SetupCardButton() : Button(Rect{}, "card button") {
    setBordered(false);
}

void SetupCardButton::setK(double k) {
    k_ = fin(k);
    setNeedsDisplay(true);
}

void SetupCardButton::setSecondary(bool on) {
    secondary_ = on;
    setNeedsDisplay(true);
}

Font SetupCardButton::font() const {
    return Font::system(13 * k_, mw::ui::FontWeight::medium);
}

DynamicColourRef SetupCardButton::textColour() const {
    return mw_card_named_colour(secondary_ ? "mvText1" : "mvOnAccent");
}

// A title 80.2 wide at k = 1 gives 81 + 28 = 109.
double SetupCardButton::fittingWidth() const {
    double w = title().empty() ? 0 : mw::ui::measureText(title(), font()).width;
    return std::ceil(w) + 28 * k_;
}

void SetupCardButton::performClick() {
    if (isEnabled()) sendAction();
}

void SetupCardButton::drawRect(Canvas &canvas, const Rect &) {
    double r = 7 * k_;
    Rect b = bounds();
    if (!secondary_) {
        Colour accent = named("mvAccent", *this);
        // The pressed accent is made slightly transparent, so what lies behind the button shows
        // through a little.
        canvas.fill(tintedRect(b, r), isHighlighted() ? withAlpha(accent, 0.85) : accent);
    } else {
        canvas.fill(tintedRect(b, r), named("mvGroup", *this));
        // The pressed tint goes over the group fill, not in its place, and before the edge so that
        // it does not cover the line.
        if (isHighlighted()) canvas.fill(tintedRect(b, r), named("mvSelection", *this));
        canvas.stroke(tintedRect(b.insetBy(0.5, 0.5), r - 0.5), mw::ui::StrokeStyle{},
                      named("mvSeparator", *this));
    }
    drawCentredTitle(canvas, *this, title(), font(), textColour()->resolve(effectiveAppearance()));
}
