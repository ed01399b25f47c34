/*
 * Draws a switch, a push button, a glyph tile, a tag and a pill in the palette's colours. Colours
 * are palette numbers resolved against the view's appearance while drawing, so switching between
 * light and dark needs only a redraw. Mouse, space bar and accessibility presses on the switch
 * meet in flip, which changes the value and then sends the action; setOn from code stops at the
 * value callback. The button, tag and pill report a size of measured text plus padding, and the
 * tag and pill take the same padding off again when drawing, so those numbers must change
 * together.
 */
#include "receiver/uikit/controls.h"

#include "platform/ui/canvas.h"
#include "platform/ui/render.h"
#include "platform/ui/window.h"
#include "receiver/uikit/glyphs/glyphs.h"
#include "receiver/uikit/palette.h"

using mw::ui::Canvas;
using mw::ui::Colour;
using mw::ui::ControlState;
using mw::ui::Path;
using mw::ui::Rect;

namespace {

constexpr double kDisabledAlpha = 0.4;

Colour resolve(int colour, const mw::ui::View &v) {
    return mw_ui_colour_resolve(colour, v.effectiveAppearance());
}

// Everything drawn between begin and end is composited once, at 40 % when disabled.
struct FadeGroup {
    Canvas &canvas;
    double alpha;
    FadeGroup(Canvas &c, bool disabled) : canvas(c), alpha(disabled ? kDisabledAlpha : 1) {
        // Without the group a disabled switch would draw track and knob at 40 % each, and the
        // track would show through the knob.
        canvas.beginGroup();
    }
    // Runs on every way out of drawRect, including the button's early return for an empty title.
    // Copying is deleted because a copy would end the same group twice.
    ~FadeGroup() { canvas.endGroup(alpha); }
    FadeGroup(const FadeGroup &) = delete;
    FadeGroup &operator=(const FadeGroup &) = delete;
};

} // namespace

bool mw_uikit_is_dark(const mw::ui::View &view) {
    return mw::ui::bestMatchAquaOrDark(view.effectiveAppearance()) ==
           mw::ui::AppearanceMatch::darkAqua;
}

// --- switch ---

MVSwitch::MVSwitch() : Control(Rect::make(0, 0, 32, 19), "switch") {
    setFlipped(true);
    // setOn writes this text only on a change, so the starting value is given here.
    setAccessibilityValue("0");
}

// The callback comes last so that it finds the new value in place. The early return also stops a
// callback that sets the same value again from calling itself without end.
void MVSwitch::setOn(bool on) {
    if (on == on_) return;
    on_ = on;
    setAccessibilityValue(on ? "1" : "0");
    setNeedsDisplay(true);
    if (valueChanged_) valueChanged_(*this);
}

ControlState MVSwitch::state() const {
    return on_ ? ControlState::on : ControlState::off;
}

void MVSwitch::setState(ControlState s) {
    // Every state other than on counts as off.
    setOn(s == ControlState::on);
}

// The value callback runs before the action, so an action handler already reads the new state.
void MVSwitch::flip() {
    setOn(!on_);
    sendAction();
}

bool MVSwitch::accessibilityPerformPress() {
    // performClick tests this too, but returns nothing; the test here lets the caller learn that
    // the press had no effect.
    if (!isEnabled()) return false;
    performClick();
    return true;
}

void MVSwitch::mouseDown(const mw::ui::Event &) {
    if (!isEnabled()) return;
    // Taking the focus lets the space bar work the switch after a click. The flip happens on the
    // press, without waiting for the release.
    if (mw::ui::Window *w = window()) w->makeFirstResponder(this);
    flip();
}

void MVSwitch::keyDown(const mw::ui::Event &event) {
    // A disabled switch drops the key; an enabled one passes on everything but the space.
    if (!isEnabled()) return;
    if (event.characters == " ") {
        flip();
        return;
    }
    View::keyDown(event);
}

void MVSwitch::performClick() {
    if (isEnabled()) flip();
}

void MVSwitch::drawRect(Canvas &canvas, const Rect &) {
    FadeGroup group(canvas, !isEnabled());
    // Drawn at a fixed 32 x 19, whatever the bounds, with half the height as radius for round
    // ends.
    canvas.fill(Path::roundedRect(Rect::make(0, 0, 32, 19), 9.5),
                resolve(on_ ? MW_UI_ACCENT : MW_UI_TRACK, *this));
    Colour knob = on_ && mw_uikit_is_dark(*this) ? Colour::hex(0x1D1B19) : Colour{1, 1, 1, 1};
    // The knob keeps a gap of 1.5 on each side: it spans 1.5 to 17.5 when off and 14.5 to 30.5
    // when on, out of 32.
    mw::ui::fillWithShadow(canvas, Path::ellipse(Rect::make(on_ ? 14.5 : 1.5, 1.5, 16, 16)), knob,
                           Colour{0, 0, 0, 0.3}, {0, 1}, 2);
}

// --- primary button ---

MVPrimaryButton::Metrics MVPrimaryButton::metrics(long size) {
    using mw::ui::Font;
    using mw::ui::FontWeight::medium;
    using mw::ui::FontWeight::regular;
    switch (size) {
    case 1:
        return {Font::system(13, regular), 14, 28, 7};
    case 2:
        return {Font::system(14, medium), 17.7, 30.2, 7.3};
    // Any size other than 1 and 2 gets these measures.
    default:
        return {Font::system(13, regular), 10, 22, 6};
    }
}

std::shared_ptr<MVPrimaryButton> MVPrimaryButton::make(std::string title, long size,
                                                       Action action) {
    return std::make_shared<MVPrimaryButton>(std::move(title), size, std::move(action));
}

MVPrimaryButton::MVPrimaryButton(std::string title, long size, Action action)
    : Button(Rect{}, "primary button"), size_(size) {
    setTitle(std::move(title));
    setAction(std::move(action));
    setBordered(false);
    setFlipped(true);
}

void MVPrimaryButton::setIsDefaultButton(bool on) {
    default_ = on;
    // Turning the default off clears the key equivalent, even one that was set separately.
    setKeyEquivalent(on ? "\r" : "", 0);
}

mw::ui::DynamicColourRef MVPrimaryButton::fillColour() const {
    return mw_ui_colour(MW_UI_ACCENT);
}

mw::ui::DynamicColourRef MVPrimaryButton::titleColour() const {
    return mw_ui_colour(MW_UI_ON_ACCENT);
}

mw::ui::Size MVPrimaryButton::intrinsicContentSize() const {
    Metrics m = metrics(size_);
    double w = title().empty() ? 0 : mw::ui::measureText(title(), m.font).width;
    // Insets and title are rounded up as one sum, unlike the card button, which rounds the title
    // alone.
    return {std::ceil(2 * m.sideInset + w), m.height};
}

void MVPrimaryButton::drawRect(Canvas &canvas, const Rect &) {
    FadeGroup group(canvas, !isEnabled());
    Metrics m = metrics(size_);
    Rect b = bounds();
    Path shape = Path::roundedRect(b, m.cornerRadius);
    mw::ui::Appearance a = effectiveAppearance();
    canvas.fill(shape, fillColour()->resolve(a));
    if (isHighlighted()) canvas.fill(shape, Colour{0, 0, 0, 0.12});
    if (title().empty()) return;
    mw::ui::TextLayout line =
        mw_uikit_centred_line(title(), m.font, titleColour()->resolve(a), b.width());
    // The layout centres the line across the full width, hence x 0 below; only the height is
    // worked out here.
    double y = mw_uikit_round((b.height() - line.size().height) / 2);
    mw_uikit_draw_text(canvas, b, line, {0, y});
}

void MVPrimaryButton::keyDown(const mw::ui::Event &event) {
    // Return also works when it was set as key equivalent without making this the default button.
    // Other keys, and Return while disabled, go to Button.
    if (isEnabled() && event.characters == "\r" && (default_ || keyEquivalent() == "\r")) {
        performClick();
        return;
    }
    Button::keyDown(event);
}

// --- tile ---

void mw_uikit_glyph_stroke(Canvas &canvas, int glyph, mw::ui::Colour colour, const Rect &square) {
    mw_glyph_stroke(canvas, glyph, colour, true, square);
}

MVTile::MVTile(int glyph, MwGlyphStrokeFn stroke)
    : View(Rect::make(0, 0, 28, 28), "tile"), glyph_(glyph), stroke_(stroke) {
    setFlipped(true);
}

void MVTile::setGlyph(int glyph) {
    glyph_ = glyph;
    setNeedsDisplay(true);
}

void MVTile::drawRect(Canvas &canvas, const Rect &) {
    canvas.fill(Path::roundedRect(bounds(), 7), resolve(MW_UI_TILE, *this));
    // Without a stroke function the tile stays blank. Save and restore keep canvas changes made by
    // the function from reaching later drawing.
    if (stroke_) {
        canvas.save();
        stroke_(canvas, glyph_, resolve(MW_UI_TEXT1, *this), glyphRect());
        canvas.restore();
    }
}

// --- tag ---

MVTag::MVTag(std::string text) : View(Rect{}, "tag"), text_(std::move(text)) {
    setFlipped(true);
}

mw::ui::Font MVTag::font() {
    return mw::ui::Font::system(11, mw::ui::FontWeight::semibold);
}

mw::ui::Size MVTag::intrinsicContentSize() const {
    mw::ui::Size s = mw::ui::measureText(text_, font());
    // The 12 is 6 on each side, matching drawRect: text of 30.4 x 13.2 gives 43 x 16.
    return {std::ceil(s.width + 12), std::ceil(s.height + 2)};
}

void MVTag::drawRect(Canvas &canvas, const Rect &) {
    Rect b = bounds();
    canvas.fill(Path::roundedRect(b, 5), resolve(MW_UI_CORVEX_TAG_FILL, *this));
    mw::ui::TextLayout line =
        mw_uikit_centred_line(text_, font(), resolve(MW_UI_CORVEX_TAG, *this), b.width() - 12);
    mw_uikit_draw_text(canvas, b, line, {6, (b.height() - line.size().height) / 2});
}

// --- pills ---

MVPill::MVPill(std::string text, long style)
    : View(Rect{}, "pill"), text_(std::move(text)), style_(style) {
    setFlipped(true);
}

std::shared_ptr<MVPill> MVPill::okPill(std::string text) {
    return std::make_shared<MVPill>(std::move(text), ok);
}
std::shared_ptr<MVPill> MVPill::amberPill(std::string text) {
    return std::make_shared<MVPill>(std::move(text), amber);
}
std::shared_ptr<MVPill> MVPill::badPill(std::string text) {
    return std::make_shared<MVPill>(std::move(text), bad);
}
std::shared_ptr<MVPill> MVPill::neutralPill(std::string text) {
    return std::make_shared<MVPill>(std::move(text), neutral);
}

namespace {
// Holds palette numbers, not colours, so that both can be resolved later for the view's
// appearance.
struct PillColours {
    int fill, ink;
};
PillColours pillColours(long style) {
    switch (style) {
    case MVPill::ok:
        return {MW_UI_OK_FILL, MW_UI_OK};
    case MVPill::amber:
        return {MW_UI_AMBER_FILL, MW_UI_AMBER};
    case MVPill::bad:
        return {MW_UI_BAD_FILL, MW_UI_BAD};
    // Neutral and any unknown style end up here.
    default:
        return {MW_UI_SELECTION, MW_UI_TEXT2};
    }
}
} // namespace

mw::ui::DynamicColourRef MVPill::fillColour() const {
    return mw_ui_colour(pillColours(style_).fill);
}

mw::ui::DynamicColourRef MVPill::inkColour() const {
    return mw_ui_colour(pillColours(style_).ink);
}

mw::ui::Font MVPill::font() {
    return mw::ui::Font::system(11.5, mw::ui::FontWeight::semibold);
}

mw::ui::Size MVPill::intrinsicContentSize() const {
    mw::ui::Size s = mw::ui::measureText(text_, font());
    // The 16 is 8 on each side; drawRect starts the text at 8 and gives it the width less 16.
    return {std::ceil(s.width + 16), std::ceil(s.height + 4)};
}

void MVPill::drawRect(Canvas &canvas, const Rect &) {
    Rect b = bounds();
    mw::ui::Appearance a = effectiveAppearance();
    // What is painted is this flattened colour, not fillColour() itself, so code that has to match
    // a pill must flatten too.
    Colour fill = mw_flatten_over_group_in(fillColour()->resolve(a), a);
    // Half the height as radius keeps the ends round at any height.
    canvas.fill(Path::roundedRect(b, b.height() / 2), fill);
    mw::ui::TextLayout line =
        mw_uikit_centred_line(text_, font(), inkColour()->resolve(a), b.width() - 16);
    mw_uikit_draw_text(canvas, b, line, {8, (b.height() - line.size().height) / 2});
}
