/*
 * Builds the card that asks for screen recording and leads each answer to one of two closures.
 * make() wires the buttons and Escape, stacks icon, labels and button row in a SpacedColumn and
 * pins that to the card surface; show() then measures, places and orders it front. Sizes travel
 * upwards, from the wrapped text of each label through the column's sum to the window, and layout
 * then hands frames back down.
 */
#include "main/probes/screen_capture_window.h"

#include "main/foundation/theme.h"
#include "platform/ui/canvas.h"

#include <algorithm>
#include <cmath>

namespace corvex {

using mw::ui::Rect;
using mw::ui::Size;

namespace {

constexpr double kLineHeight = 16;
constexpr double kFontSize = 13;
constexpr double kSpacing = 8;
constexpr double kAfterIcon = 12;
constexpr double kAfterTitle = 10;
constexpr double kAfterLines = 16;
// Collection behaviour: no full-screen role of its own.
constexpr uint32_t kFullScreenNone = 1u << 9;

// The app's icon, scaled to fit its square; empty when the app has none.
class IconView : public mw::ui::View {
  public:
    IconView(mw::ui::Image image, double side)
        : View(Rect::make(0, 0, side, side), "icon"), image_(std::move(image)), side_(side) {}
    // The size does not depend on the image, so an empty one draws nothing but keeps its place in
    // the column.
    Size intrinsicContentSize() const override { return {side_, side_}; }
    void drawRect(mw::ui::Canvas &canvas, const Rect &) override {
        if (image_.isEmpty()) return;
        Size s = image_.size();
        // The smaller ratio makes the whole image fit: 128 × 64 in a 64-point square gives k =
        // 0.5, so it is drawn 64 × 32 at (0, 16). An image without area skips the division.
        double k = s.width > 0 && s.height > 0 ? std::min(side_ / s.width, side_ / s.height) : 1;
        double w = s.width * k, h = s.height * k;
        image_.draw(canvas, Rect::make((side_ - w) / 2, (side_ - h) / 2, w, h));
    }

  private:
    mw::ui::Image image_;
    double side_;
};

} // namespace

// --- label ---

CaptureLabel::CaptureLabel(std::string text, mw::ui::Font font, double width)
    : View(Rect{}, "label"), text_(std::move(text)), font_(std::move(font)), width_(width) {
    // Measuring needs the text, font and width, so it comes after the member initialisers.
    Size s = intrinsicContentSize();
    setFrame(Rect::make(0, 0, s.width, s.height));
}

// Built anew on each call, so the colour follows the current appearance. Measuring and drawing
// both go through here, which keeps the reported height in step with the drawn lines.
mw::ui::TextLayout CaptureLabel::textLayout() const {
    mw::ui::Colour c = Theme::text1()->resolve(effectiveAppearance());
    mw::ui::ParagraphStyle style;
    style.alignment = mw::ui::TextAlignment::centre;
    style.lineBreak = mw::ui::LineBreak::wordWrap;
    style.lineHeight = kLineHeight;
    return mw::ui::TextLayout(mw::ui::AttributedText::plain(text_, font_, c), style, width_);
}

int CaptureLabel::lineCount() const {
    return text_.empty() ? 0 : textLayout().lineCount();
}

Size CaptureLabel::intrinsicContentSize() const {
    // An empty label still takes one line of height, although lineCount() reports 0 for it.
    if (text_.empty()) return {width_, kLineHeight};
    return {width_, std::ceil(textLayout().size().height)};
}

void CaptureLabel::drawRect(mw::ui::Canvas &canvas, const Rect &) {
    if (text_.empty()) return;
    Rect b = bounds();
    textLayout().draw(canvas, Rect::make(b.minX(), b.minY(), b.width(), b.height()));
}

// --- column ---

SpacedColumn::SpacedColumn(std::vector<Item> items)
    : View(Rect{}, "column"), items_(std::move(items)) {
    // Flipped coordinates let layout() count y downwards from the top, in item order.
    setFlipped(true);
    for (const Item &i : items_)
        addSubview(i.view);
}

// A width of 0 or less means unconstrained. Otherwise the item is measured for that width and cut
// to it if it reports more.
Size SpacedColumn::sizeOf(const mw::ui::ViewRef &view, double width) const {
    Size s = width > 0 ? view->fittingSizeForWidth(width) : view->fittingSize();
    if (width > 0) s.width = std::min(s.width, width);
    return s;
}

Size SpacedColumn::fittingSizeForWidth(double width) {
    double height = 0, across = 0;
    for (size_t i = 0; i < items_.size(); ++i) {
        Size s = sizeOf(items_[i].view, width);
        height += s.height;
        if (i + 1 < items_.size()) height += items_[i].spacingAfter;
        across = std::max(across, s.width);
    }
    // A given width is returned as it is, even if every item is narrower; only the unconstrained
    // case reports the widest item.
    return {width > 0 ? width : across, height};
}

void SpacedColumn::layout() {
    const double width = bounds().width();
    double y = 0;
    for (size_t i = 0; i < items_.size(); ++i) {
        // Measured as in fittingSizeForWidth, so at the same width the frames fill exactly the
        // height reported there. An item 64 wide in a 368-wide column gets x = 152.
        Size s = sizeOf(items_[i].view, width);
        items_[i].view->setFrame(Rect::make((width - s.width) / 2, y, s.width, s.height));
        y += s.height + items_[i].spacingAfter;
    }
}

// --- window ---

ScreenCaptureWindow::ScreenCaptureWindow(mw::ui::WindowServer *server)
    : FloatingCard(Rect::make(0, 0, width, 240), windowStyle, server),
      notNowButton(std::make_shared<GraphiteButton>("", GraphiteButton::Style::secondary,
                                                    GraphiteButton::Metrics::regular)),
      openButton(std::make_shared<GraphiteButton>("", GraphiteButton::Style::primary,
                                                  GraphiteButton::Metrics::regular)) {}

ScreenCaptureWindow::~ScreenCaptureWindow() {
    // The window is its own delegate, so the pointer is cleared before the object is torn down.
    setDelegate(nullptr);
}

std::unique_ptr<ScreenCaptureWindow> ScreenCaptureWindow::make(const ScreenCaptureAsk::Copy &copy,
                                                               mw::ui::WindowServer *server) {
    auto w = std::make_unique<ScreenCaptureWindow>(server);
    w->setTitle(copy.title);
    w->setReleasedWhenClosed(false);
    w->setAnimationBehavior(2);
    w->setBackgroundColour(Theme::window()->resolve(w->effectiveAppearance()));
    w->setLevel(mw::ui::WindowLevel::floating);
    w->setCollectionBehavior(mw::ui::CollectionBehavior::ignoresCycle | kFullScreenNone);
    w->setDelegate(w.get());
    w->titleText = copy.title;
    w->lineTexts = copy.lines;

    // The button and Escape closures hold a plain pointer. It stays valid when the unique_ptr is
    // returned, since that does not move the window, but they must not run after the window is
    // gone.
    ScreenCaptureWindow *self = w.get();
    w->notNowButton->setTitle(copy.notNow);
    w->notNowButton->setKeyEquivalent("\x1b");
    w->notNowButton->setAction([self](mw::ui::Control &) { self->notNowPressed(); });
    w->openButton->setTitle(copy.open);
    w->openButton->setKeyEquivalent("\r");
    w->openButton->setAction([self](mw::ui::Control &) { self->openPressed(); });

    // If each of three labels takes one line, the button row starts at 64 + 12 + 16 + 10 + 16 + 8
    // + 16 + 16 = 158 points from the column's top.
    std::vector<SpacedColumn::Item> items;
    items.push_back({std::make_shared<IconView>(mw::ui::Image(), iconSize), kAfterIcon});
    const mw::ui::Font bold = mw::ui::Font::system(kFontSize, mw::ui::FontWeight::bold);
    const mw::ui::Font regular = mw::ui::Font::system(kFontSize, mw::ui::FontWeight::regular);
    items.push_back({std::make_shared<CaptureLabel>(copy.title, bold, labelWidth), kAfterTitle});
    for (size_t i = 0; i < copy.lines.size(); ++i) {
        // The last line gets the wider gap before the buttons. With no lines at all, the title's
        // own 10 points separate it from them.
        const bool last = i + 1 == copy.lines.size();
        items.push_back({std::make_shared<CaptureLabel>(copy.lines[i], regular, labelWidth),
                         last ? kAfterLines : kSpacing});
    }
    auto buttons = std::make_shared<mw::ui::StackView>(
        mw::ui::StackView::Orientation::horizontal,
        std::vector<mw::ui::ViewRef>{w->notNowButton, w->openButton}, kSpacing);
    items.push_back({buttons, 0});
    w->column_ = std::make_shared<SpacedColumn>(std::move(items));

    // The height of 240 is only a start; show() replaces it with the fitted one.
    auto surface = std::make_shared<CardSurface>(Rect::make(0, 0, width, 240));
    surface->pin(w->column_, contentInsets, labelWidth);
    w->setContentView(surface);
    w->onEscape = [self] { self->notNowPressed(); };
    surface->layoutSubtreeIfNeeded();
    return w;
}

void ScreenCaptureWindow::show(const std::optional<mw::ui::Screen> &screen) {
    const mw::ui::ViewRef &content = contentView();
    if (content) {
        // SpacedColumn::fittingSize measures with the column's current frame width, so a layout
        // pass comes before measuring. The second pass places the views in the resized window.
        content->layoutSubtreeIfNeeded();
        setContentSize(content->fittingSize());
        content->layoutSubtreeIfNeeded();
    }
    if (screen) {
        // Read after the resize, because centring needs the final size: a frame 420 wide on a
        // screen 1440 wide starting at 0 gets x = 720 − 210 = 510. Without a screen the window
        // keeps its position.
        Rect f = frame();
        const double x = std::round(screen->frame.midX() - f.width() / 2);
        const double y = std::round(screen->frame.midY() - f.height() / 2);
        setFrame(Rect::make(x, y, f.width(), f.height()));
    }
    makeKeyAndOrderFront();
}

void ScreenCaptureWindow::notNowPressed() {
    // Ordering out comes first because the window may no longer exist once the closure has run.
    // Running a local copy keeps the closure alive even if the member is destroyed meanwhile, and
    // no member may be touched after it.
    orderOut();
    auto run = onNotNow; // the closure may drop this window
    if (run) run();
}

void ScreenCaptureWindow::openPressed() {
    orderOut();
    // Copied for the same reason as in notNowPressed.
    auto run = onOpen;
    if (run) run();
}

bool ScreenCaptureWindow::windowShouldClose(mw::ui::Window &) {
    notNowPressed();
    // False refuses the close itself, as notNowPressed has already ordered the window out.
    return false;
}

} // namespace corvex
