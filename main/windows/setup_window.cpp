/*
 * Builds the paged setup window and swaps pages in and out of it. The make function creates the
 * fixed parts once, pins them and keeps the pin handles; show then refills the column and the
 * button row from a SetupPage and writes new constants through those handles. The labels, dots and
 * chevron are therefore reused from page to page, while art, extra views and buttons come with
 * each page. Colours are resolved at draw time from the view's appearance. Presses of back and
 * close go out through the owner's closures.
 */
#include "main/windows/setup_window.h"

#include "main/foundation/theme.h"
#include "main/foundation/words.h"
#include "main/windows/window_parts.h"
#include "platform/ui/canvas.h"
#include "platform/ui/path.h"

#include <algorithm>
#include <cmath>

namespace corvex {
namespace {

using mw::ui::PinEdge;
using mw::ui::Rect;
using mw::ui::Size;

// The backing of the whole window. It resolves the colour on each draw and fills only the dirty
// part, so it keeps no colour that an appearance change could leave stale.
class SetupSurface : public mw::ui::PinLayout {
  public:
    SetupSurface() : PinLayout(Rect::make(0, 0, 520, 420), "setup surface") {}
    void drawRect(mw::ui::Canvas &canvas, const Rect &dirty) override {
        canvas.fillRect(dirty, Theme::setupWindow()->resolve(effectiveAppearance()));
    }
};

// The colour resolved here is only a starting value: TextLabel resolves its own colour again at
// each draw. Kerning goes in as one attribute over a range far longer than the text, and is left
// out for zero kerning or an empty text.
mw::ui::AttributedText styled(const std::string &text, mw::ui::Font font,
                              const mw::ui::DynamicColourRef &colour, double kern) {
    mw::ui::AttributedText t = mw::ui::AttributedText::plain(
        text, std::move(font), colour->resolve(mw::ui::drawingAppearance()));
    if (kern != 0 && !text.empty()) {
        mw::ui::TextAttributes k;
        k.kern = kern;
        t.add({0, 1 << 30}, k);
    }
    return t;
}

mw::ui::ParagraphStyle centred(double lineHeight) {
    mw::ui::ParagraphStyle s;
    s.alignment = mw::ui::TextAlignment::centre;
    s.lineHeight = lineHeight;
    return s;
}

} // namespace

// --- small views ---

TextLabel::TextLabel(double preferredWidth)
    : View(Rect{}, "label"), preferred_(preferredWidth),
      text_(mw::ui::AttributedText::plain({}, mw::ui::Font::system(13))) {
    setFlipped(true);
}

void TextLabel::setText(mw::ui::AttributedText text, mw::ui::ParagraphStyle style,
                        mw::ui::DynamicColourRef colour) {
    text_ = std::move(text);
    style_ = style;
    colour_ = std::move(colour);
    setNeedsDisplay(true);
}

// A width of zero or less means no limit was given, so the preferred width applies; a wider offer
// is cut to it as well. The answer is the widest wrapped line, not the wrapping width, so short
// text gives a narrow label: a widest line of 211.3 gives 212. Rounding up keeps the last fraction
// of a line inside the frame.
Size TextLabel::fittingSizeForWidth(double width) {
    double w = width > 0 ? std::min(width, preferred_) : preferred_;
    mw::ui::TextLayout layout(text_, style_, w);
    Size s = layout.size();
    double widest = 0;
    for (double line : layout.lineWidths())
        widest = std::max(widest, line);
    return {std::ceil(std::min(widest, w)), std::ceil(s.height)};
}

Size TextLabel::fittingSize() {
    return fittingSizeForWidth(preferred_);
}

void TextLabel::drawRect(mw::ui::Canvas &canvas, const Rect &) {
    mw::ui::AttributedText text = text_;
    // Works on a copy, so the stored text keeps the colour it came with. With no dynamic colour
    // set, that colour is the one drawn.
    if (colour_) text.colour = colour_->resolve(effectiveAppearance());
    mw::ui::TextLayout layout(std::move(text), style_, bounds().width());
    canvas.save();
    // The view is flipped, so the layout is drawn through a second flip that sets the glyphs
    // upright; its origin is then the top edge, at y equal to the height. The save and restore
    // around it keep the flip from leaking into later drawing.
    canvas.concat(mw::ui::flippedContent(bounds()));
    layout.draw(canvas, mw::ui::Point{0, bounds().height()});
    canvas.restore();
}

PageDots::PageDots() : View(Rect::make(0, 0, 6.8, 6.8), "page dots") {
    setFlipped(true);
}

void PageDots::setCount(int n) {
    count_ = n;
    setNeedsDisplay(true);
}

void PageDots::setCurrent(int i) {
    current_ = i;
    setNeedsDisplay(true);
}

// Three states by position: the current page, pages already passed, and pages to come. With
// current 1 of three, dot 0 takes setupText3, dot 1 setupText and dot 2 setupSeparator.
mw::ui::DynamicColourRef PageDots::dotColour(int index) const {
    if (index == current_) return Theme::setupText();
    return index < current_ ? Theme::setupText3() : Theme::setupSeparator();
}

// Dots are 6.8 wide with gaps of 6.2, which makes the step of 13 used in drawRect; change them
// together. Three dots need 20.4 + 12.4 = 32.8, and the third runs from 26 to 32.8. A count below
// one gives width 0, never a negative gap.
Size PageDots::intrinsicContentSize() const {
    double n = count_ >= 1 ? count_ : 0;
    return {n * 6.8 + std::max(n - 1, 0.0) * 6.2, 6.8};
}

void PageDots::drawRect(mw::ui::Canvas &canvas, const Rect &) {
    mw::ui::Appearance a = effectiveAppearance();
    for (int i = 0; i < count_; ++i)
        canvas.fill(mw::ui::Path::ellipse(Rect::make(13 * i, 0, 6.8, 6.8)),
                    dotColour(i)->resolve(a));
}

BackChevron::BackChevron() : Button(Rect::make(0, 0, 18, 22), "back") {
    setBordered(false);
    setFlipped(true);
    setToolTip(Words::text(Words::Key::back));
}

// The arrow is placed from the vertical middle, so it stays centred if the height changes. At the
// usual height of 22 it runs from (9.6, 6) to the tip at (4, 11) and back to (9.6, 16).
void BackChevron::drawRect(mw::ui::Canvas &canvas, const Rect &) {
    double mid = bounds().midY();
    mw::ui::Path path;
    path.moveTo({9.6, mid - 5});
    path.lineTo({4, mid});
    path.lineTo({9.6, mid + 5});
    mw::ui::StrokeStyle style;
    style.width = 1.6;
    style.cap = mw::ui::LineCap::round;
    style.join = mw::ui::LineJoin::round;
    canvas.stroke(path, style, Theme::setupText2()->resolve(effectiveAppearance()));
}

// --- window ---

SetupWindow::SetupWindow(mw::ui::WindowServer *server)
    : FloatingCard(Rect::make(0, 0, width, height),
                   mw::ui::StyleMask::titled | mw::ui::StyleMask::closable |
                       mw::ui::StyleMask::fullSizeContentView,
                   server),
      dots(std::make_shared<PageDots>()), termsLine(TermsLineView::make()),
      backButton(std::make_shared<BackChevron>()),
      stack(std::make_shared<mw::ui::StackView>(mw::ui::StackView::Orientation::vertical,
                                                std::vector<mw::ui::ViewRef>{}, 13.5)),
      actionRow(std::make_shared<mw::ui::StackView>(mw::ui::StackView::Orientation::horizontal,
                                                    std::vector<mw::ui::ViewRef>{}, 10.4)),
      titleLabel(std::make_shared<TextLabel>(426)), bodyLabel(std::make_shared<TextLabel>(385)),
      footer(std::make_shared<mw::ui::PinLayout>(Rect{}, "setup footer")) {}

// Use this rather than the constructor alone: only here are the content and the pins made, and
// show writes through the pin handles. The closures and the delegate hold a plain pointer to the
// window, which stays valid when the unique_ptr is moved, since the object itself does not move.
std::unique_ptr<SetupWindow> SetupWindow::make(int pageCount, mw::ui::WindowServer *server) {
    auto w = std::make_unique<SetupWindow>(server);
    SetupWindow *self = w.get();
    w->setTitlebarAppearsTransparent(true);
    w->setTitleHidden(true);
    w->setTitle(Words::text(Words::Key::appName));
    w->setHidesOnDeactivate(false);
    w->setReleasedWhenClosed(false);
    w->setAnimationBehavior(2);
    w->background_.emplace(*w, Theme::setupWindow());
    w->setLevel(mw::ui::WindowLevel::floating);
    w->setCollectionBehavior(0x240);
    w->setDelegate(self);
    w->dots->setCount(pageCount);

    auto content = std::make_shared<SetupSurface>();
    auto rule = std::make_shared<FilledSurface>(Rect{}, Theme::setupSeparator(), "setup rule");
    auto guide = mw::ui::View::make(Rect{}, "content guide");
    w->termsLine->setHidden(true);
    w->backButton->setHidden(true);
    w->backButton->setAction([self](mw::ui::Control &) { self->backPressed(); });

    // The footer and what it holds.
    mw::ui::PinLayout &f = *w->footer;
    f.pin(rule, PinEdge::top);
    f.pin(rule, PinEdge::leading);
    f.pin(rule, PinEdge::trailing);
    f.pinHeight(rule, 1);
    f.pin(w->dots, PinEdge::leading, 26);
    // Dots and buttons share one centre line, 38.5 above the footer's bottom. In the plain footer
    // of 78 with its rule of 1, that is the middle of the 77 left below the rule.
    w->dotsRow = f.pin(w->dots, PinEdge::centreY, nullptr, PinEdge::bottom, -38.5);
    f.pin(w->actionRow, PinEdge::trailing, -26);
    w->actionsRow = f.pin(w->actionRow, PinEdge::centreY, nullptr, PinEdge::bottom, -38.5);
    w->termsTop = f.pin(w->termsLine, PinEdge::top, CorVexTerms::Metrics::topInset + 1);
    w->termsWidth = f.pinWidth(w->termsLine, CorVexTerms::Metrics::maxWidth);
    w->termsHeight = f.pinHeight(w->termsLine, 2 * CorVexTerms::Metrics::lineHeight);
    f.pin(w->termsLine, PinEdge::trailing, -CorVexTerms::Metrics::trailingInset);

    // The content: the footer along the bottom, the column centred above it, the chevron.
    content->pinOwnWidth(width);
    w->heightConstraint = content->pinOwnHeight(height);
    content->pin(w->footer, PinEdge::leading);
    content->pin(w->footer, PinEdge::trailing);
    content->pin(w->footer, PinEdge::bottom);
    w->footerHeightConstraint = content->pinHeight(w->footer, 78);
    // The guide is a hidden view used only for its frame: the free area between the top inset and
    // the footer. It is 520 - 2 * 47 = 426 wide, the same as the title's preferred width, and 420
    // - 37 - 78 = 305 high on a plain page.
    content->pin(guide, PinEdge::top, 37);
    content->pin(guide, PinEdge::leading, 47);
    content->pin(guide, PinEdge::trailing, -47);
    // Tied to the footer's top rather than to a number, so when the terms line makes the footer
    // taller the column is centred again in what is left.
    content->pin(guide, PinEdge::bottom, w->footer.get(), PinEdge::top);
    content->pin(w->stack, PinEdge::centreX, guide.get(), PinEdge::centreX);
    content->pin(w->stack, PinEdge::centreY, guide.get(), PinEdge::centreY);
    content->pinWidth(w->stack, width - 2 * 47, mw::ui::PinRelation::atMost);
    // Nothing to measure beside X's own window buttons: the chevron keeps its place.
    w->backLeading = content->pin(w->backButton, PinEdge::leading, 74);
    w->backCentre = content->pin(w->backButton, PinEdge::centreY, nullptr, PinEdge::top, 18.5);
    guide->setHidden(true);
    w->setContentView(content);
    return w;
}

// With an Escape closure set, the close button runs it and the close is refused, leaving it to the
// owner what happens to the window. Without one, the window closes normally.
bool SetupWindow::windowShouldClose(mw::ui::Window &) {
    if (!onEscape) return true;
    onEscape();
    return false;
}

void SetupWindow::backPressed() {
    if (!onBack) return;
    std::function<void()> run = onBack; // the window may be told to change meanwhile
    run();
}

// Reads the buttons back from the row itself, so the list follows what is on show and in the same
// order; a view that is not a button is passed over.
std::vector<std::shared_ptr<mw::ui::Button>> SetupWindow::actionButtons() const {
    std::vector<std::shared_ptr<mw::ui::Button>> out;
    for (const mw::ui::ViewRef &v : actionRow->arrangedSubviews())
        if (auto b = std::dynamic_pointer_cast<mw::ui::Button>(v)) out.push_back(b);
    return out;
}

void SetupWindow::show(const SetupPage &page) {
    // Loops over a copy, because each removal changes the list being walked. The button row below
    // is emptied in the same way.
    for (mw::ui::ViewRef v : std::vector<mw::ui::ViewRef>(stack->arrangedSubviews()))
        stack->removeArrangedSubview(v);
    // Kerning and line height are set in proportion to the font: -0.52 is -0.02 of 26, and the
    // lines are 1.12 * 26 = 29.12 apart. The body's are 1.4 * 15.5 = 21.7 apart.
    titleLabel->setText(styled(page.title, mw::ui::Font::system(26, mw::ui::FontWeight::bold),
                               Theme::setupText(), -0.52),
                        centred(1.12 * 26), Theme::setupText());
    bodyLabel->setText(styled(page.body, mw::ui::Font::system(15.5), Theme::setupText2(), 0),
                       centred(1.4 * 15.5), Theme::setupText2());
    // The order of adding is the order down the column. An absent picture, body or extra view is
    // not added at all, so it leaves no doubled spacing behind.
    if (page.art) stack->addArrangedSubview(page.art);
    stack->addArrangedSubview(titleLabel);
    if (!page.body.empty()) stack->addArrangedSubview(bodyLabel);
    if (page.extra) stack->addArrangedSubview(page.extra);
    stack->setSpacing(page.tall ? 10.4 : 13.5);
    *heightConstraint = page.tall ? tallHeight : height;

    for (mw::ui::ViewRef v : std::vector<mw::ui::ViewRef>(actionRow->arrangedSubviews()))
        actionRow->removeArrangedSubview(v);
    for (const auto &b : page.actions) {
        // A high resistance, so that a tight row does not squeeze a button below the width of its
        // title.
        b->setHorizontalCompressionResistance(1000);
        actionRow->addArrangedSubview(b);
    }
    dots->setCurrent(page.index);
    backButton->setHidden(page.index == 0);

    const double H = setupButtonHeight;
    if (page.terms) {
        // The runs must be set before measuring, as the footer's height is built from the size of
        // the words. For words 36.4 high it comes to 15.56 + 36.4 + 9.88 + 30 + 18.72 = 110.56,
        // and the row's centre lies 15 + 18.72 = 33.72 above the bottom.
        termsLine->setRuns(*page.terms);
        Size words = termsLine->wordsSize();
        termsLine->setHidden(false);
        *footerHeightConstraint = CorVexTerms::Metrics::topInset + 1 + words.height +
                                  CorVexTerms::Metrics::actionsGap + H +
                                  CorVexTerms::Metrics::bottomInset;
        *termsTop = CorVexTerms::Metrics::topInset + 1 - TermsLineView::baselineOffset().first;
        *termsWidth = words.width;
        *termsHeight = words.height;
        *dotsRow = *actionsRow = -(H / 2 + CorVexTerms::Metrics::bottomInset);
    } else {
        // Puts back the constants that make started with, since the page before may have had
        // terms. The line's own top, width and height can stay as they were while it is hidden.
        termsLine->setHidden(true);
        *footerHeightConstraint = 78;
        *dotsRow = *actionsRow = -38.5;
    }
    // Runs last, once every constant is in place, so one layout pass takes in the whole page.
    // Without a content view there is nothing to lay out.
    if (const mw::ui::ViewRef &c = contentView()) {
        c->setFrame(Rect::make(0, 0, c->frame().width(), c->frame().height()));
        c->layoutSubtreeIfNeeded();
        c->setNeedsDisplay(true);
    }
}

} // namespace corvex
