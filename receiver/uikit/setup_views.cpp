/*
 * Draws the setup window's status capsule, page-dot footer and background, sizes the terms line
 * and reports where wrapped text breaks. Setters store state, and drawing reads it back later,
 * turning palette entries into colours for the appearance in force at that moment. The capsule's
 * intrinsic width and its drawing share the same gaps and mark width, so a change to one must be
 * matched in the other. Escape in the content view travels to a weakly held owner, which decides
 * what cancelling means.
 */
#include "receiver/uikit/setup_views.h"

#include "platform/ui/canvas.h"
#include "receiver/uikit/palette.h"
#include "receiver/uikit/text_measure.h"

#include <algorithm>
#include <cmath>
#include <numbers>

using mw::ui::Canvas;
using mw::ui::Colour;
using mw::ui::Path;
using mw::ui::Rect;

namespace {

Colour resolve(int colour, const mw::ui::View &view) {
    return mw_ui_colour_resolve(colour, view.effectiveAppearance());
}

constexpr double kCapsuleHeight = 28.48;
// Used before the mark and again after the title, so the intrinsic width counts it twice.
constexpr double kSideGap = 12.5;
constexpr double kMarkGap = 8.3;

} // namespace

// --- status capsule ---

ImacStatusCapsule::ImacStatusCapsule() : View(Rect{}, "status capsule") {
    setFlipped(true);
}

void ImacStatusCapsule::setTitle(std::string title) {
    title_ = std::move(title);
    setNeedsDisplay(true);
}

void ImacStatusCapsule::setStyle(long style) {
    style_ = style;
    setNeedsDisplay(true);
}

double ImacStatusCapsule::markWidth() const {
    // Any value other than neutral, even one outside the enum, gets the dot's size.
    return style_ == neutral ? 13.5 : 8.3;
}

mw::ui::Font ImacStatusCapsule::font() const {
    return mw::ui::Font::system(14, mw::ui::FontWeight::semibold);
}

mw::ui::DynamicColourRef ImacStatusCapsule::textColour() const {
    switch (style_) {
    case allowed:
        return mw_ui_colour(MW_UI_OK);
    case failed:
        return mw_ui_colour(MW_UI_BAD);
    default:
        return mw_ui_colour(MW_UI_SETUP_TEXT1);
    }
}

mw::ui::Size ImacStatusCapsule::intrinsicContentSize() const {
    // An empty title skips measuring but keeps every gap: a dot alone is 8.3 + 12.5 + 8.3 + 12.5 =
    // 41.6, rounded up to 42 wide.
    double text = title_.empty() ? 0 : mw::ui::measureText(title_, font()).width;
    return {std::ceil(markWidth() + kSideGap + kMarkGap + text + kSideGap), kCapsuleHeight};
}

void ImacStatusCapsule::drawRect(Canvas &canvas, const Rect &) {
    Rect b = bounds();
    double h = b.height();
    canvas.fill(Path::roundedRect(b, 10.4),
                resolve(style_ == failed ? MW_UI_BAD_FILL : MW_UI_SETUP_WELL, *this));
    double m = markWidth();
    Rect mark = Rect::make(kSideGap, (h - m) / 2, m, m);
    Colour ink = textColour()->resolve(effectiveAppearance());
    if (style_ == neutral) {
        // A waiting ring with its top quarter darker.
        Rect ring = mark.insetBy(1.3, 1.3);
        mw::ui::StrokeStyle line;
        // Half of this is the 1.3 inset above, so the stroke's outer edge stays on the 13.5 mark
        // instead of spreading to 16.1.
        line.width = 2.6;
        canvas.stroke(Path::ellipse(ring), line, resolve(MW_UI_SETUP_SEPARATOR, *this));
        Path arc;
        constexpr double deg = std::numbers::pi / 180;
        // In a flipped view y grows downwards, so 270 degrees points up and 225 to 315 is the
        // quarter centred on the top.
        arc.addArc({ring.midX(), ring.minY() + ring.height() / 2}, ring.width() / 2, 225 * deg,
                   315 * deg, false);
        canvas.stroke(arc, line, resolve(MW_UI_SETUP_TEXT2, *this));
    } else {
        canvas.fill(Path::ellipse(mark), ink);
    }
    if (title_.empty()) return;
    mw::ui::TextLayout line(mw::ui::AttributedText::plain(title_, font(), ink));
    // The title starts 29.1 from the left after a dot and 34.3 after the ring, matching the room
    // intrinsicContentSize leaves for it.
    mw_uikit_draw_text(canvas, b, line, {m + kSideGap + kMarkGap, (h - line.size().height) / 2});
}

// --- terms line ---

ImacTermsLine::ImacTermsLine(const Rect &frame) : TextView(frame, "imac-terms-line") {
    setLinkTextAttributes({mw_ui_colour(MW_UI_SETUP_TEXT1), true});
}

void ImacTermsLine::setWords(mw::ui::AttributedText words, mw::ui::DynamicColourRef colour) {
    // One line per "\n"-separated piece, never wrapped: the widest gives the width.
    mw::ui::TextLayout pieces(words);
    double widest = 0;
    for (double w : pieces.lineWidths())
        widest = std::max(widest, std::ceil(mw_uikit_finite(w)));
    double lines = 1 + double(std::count(words.text.begin(), words.text.end(), '\n'));
    // A widest line of 210.3 is rounded up to 211 and stored as 212; two newlines make three
    // lines, 54.6 high.
    wordsSize_ = {std::min(widest + 1, maxWidth), lines * lineHeight};
    setTextColour(std::move(colour));
    // Moved from last, because the layout and the newline count above still read words.
    setAttributedText(std::move(words));
}

void ImacTermsLine::viewDidChangeEffectiveAppearance() {
    TextView::viewDidChangeEffectiveAppearance();
    setNeedsDisplay(true);
}

// --- footer ---

ImacSetupFooterView::ImacSetupFooterView() : View(Rect{}, "setup footer") {
    setFlipped(true);
}

void ImacSetupFooterView::setRowCentre(double centre) {
    // A centre that is not finite becomes 0, which dotRectAt treats as unset.
    rowCentre_ = mw_uikit_finite(centre);
}

Rect ImacSetupFooterView::dotRectAt(int index) const {
    double centre = rowCentre_ > 0 ? rowCentre_ : bounds().height() / 2;
    // 3.4 is half the dot, so index 2 with a centre of 30 gives x 52 and y 26.6.
    return Rect::make(26 + 13.0 * index, centre - 3.4, 6.8, 6.8);
}

void ImacSetupFooterView::drawRect(Canvas &canvas, const Rect &) {
    canvas.fillRect(Rect::make(0, 0, bounds().width(), 1), resolve(MW_UI_SETUP_SEPARATOR, *this));
    for (int page = 0; page < 6; ++page) {
        // With page 2 current, dots 0 and 1 take the passed colour, dot 2 the strongest, and dots
        // 3 to 5 the separator colour.
        int colour = page == currentPage_  ? MW_UI_SETUP_TEXT1
                     : page < currentPage_ ? MW_UI_SETUP_TEXT3
                                           : MW_UI_SETUP_SEPARATOR;
        canvas.fill(Path::ellipse(dotRectAt(page)), resolve(colour, *this));
    }
}

// --- containers ---

ImacSetupTitleBand::ImacSetupTitleBand() : View(Rect{}, "setup title band") {
    setFlipped(true);
}

ImacSetupBodyView::ImacSetupBodyView() : View(Rect{}, "setup body") {
    setFlipped(true);
}

ImacSetupContentView::ImacSetupContentView() : View(Rect{}, "setup content") {
    setFlipped(true);
}

void ImacSetupContentView::cancelOperation(mw::ui::View *sender) {
    // The locked pointer keeps the owner alive until its cancel returns, even if the cancel drops
    // the last other reference.
    if (auto owner = owner_.lock()) owner->cancelOperation(sender);
}

void ImacSetupContentView::keyDown(const mw::ui::Event &event) {
    if (event.keyCode == mw::ui::KeyCode::escape) {
        cancelOperation(this);
        // Escape stops here; other keys go on to the base view.
        return;
    }
    View::keyDown(event);
}

void ImacSetupContentView::drawRect(Canvas &canvas, const Rect &dirty) {
    canvas.fillRect(dirty, resolve(MW_UI_SETUP_WINDOW, *this));
}

// --- line starts ---

std::vector<int> mw_imac_line_starts(const mw::ui::AttributedText &text, double width) {
    if (text.text.empty()) return {};
    mw::ui::ParagraphStyle style;
    style.lineBreak = mw::ui::LineBreak::wordWrap;
    return mw::ui::TextLayout(text, style, mw_uikit_finite(width)).lineStarts();
}
