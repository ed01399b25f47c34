/*
 * Builds an alert's window from recorded texts, button titles and an optional accessory. The
 * setters and addButton() only store; layout() measures the texts, derives the window's size and
 * makes all views anew, so a change shows only after another layout(). A button's action goes
 * through press() to the handler with the button's index. Vertical positions count from the
 * bottom, so the texts are placed by lowering y from the top edge.
 */
#include "platform/ui/alert.h"

#include "platform/ui/canvas.h"
#include "platform/ui/path.h"
#include "platform/ui/text.h"
#include "platform/ui/text_field.h"

#include <algorithm>
#include <cmath>

namespace mw::ui {

namespace {

constexpr double kMargin = 20;
constexpr double kTextWidth = 420;
constexpr double kButtonHeight = 24;
constexpr double kButtonGap = 12;
constexpr double kMinButton = 82;
const char kEscape[] = "\x1b";

Colour labelColour(Appearance a) {
    return a == Appearance::dark ? Colour::grey(1, 0.88) : Colour::grey(0, 0.88);
}

DynamicColourRef label() {
    static DynamicColourRef c = makeDynamicColour("alert label", labelColour);
    return c;
}

Font titleFont() {
    return Font::system(13, FontWeight::bold);
}

// The width is fixed first and the height measured for it, rounded up so that a fraction of a
// point does not cut the last line. Callers then only move the field and keep its size.
std::shared_ptr<TextField> wrapped(const std::string &text, Font font, double width) {
    auto f = std::make_shared<TextField>(text, std::move(font), label(), true);
    f->setPreferredMaxLayoutWidth(width);
    Size s = f->fittingSizeForWidth(width);
    f->setFrame(Rect::make(0, 0, width, std::ceil(s.height)));
    return f;
}

} // namespace

PushButton::PushButton(const Rect &frame, std::string title, bool isDefault)
    : Button(frame, "push button"), default_(isDefault) {
    setTitle(std::move(title));
}

// A title 60.2 points wide gives 61 + 28 = 89; one of 40 would give 68 and gets the minimum of 82
// instead.
double PushButton::widthFor(const std::string &title) {
    return std::max(kMinButton, std::ceil(measureText(title, Font::system(13)).width) + 28);
}

void PushButton::drawRect(Canvas &canvas, const Rect &) {
    const Appearance a = effectiveAppearance();
    const bool dark = a == Appearance::dark;
    // The outline straddles its path, so the path lies half a point inside the bounds.
    const Rect b = bounds().insetBy(0.5, 0.5);
    Colour face = default_ ? Colour::hex(0x0A84FF) : dark ? Colour::grey(0.36) : Colour::grey(1);
    if (isHighlighted()) face = default_ ? Colour::hex(0x0060DF) : Colour::grey(dark ? 0.46 : 0.86);
    if (!isEnabled()) face = face.withAlpha(0.5);
    canvas.fill(Path::roundedRect(b, 6), face);
    StrokeStyle line;
    if (!default_) canvas.stroke(Path::roundedRect(b, 6), line, Colour::grey(0, dark ? 0.5 : 0.2));
    const Colour ink = default_ ? Colour::grey(1) : labelColour(a);
    ParagraphStyle centred;
    centred.alignment = TextAlignment::centre;
    centred.lineBreak = LineBreak::truncateTail;
    centred.maxLines = 1;
    TextLayout t(AttributedText::plain(title(), Font::system(13), ink), centred, bounds().width());
    const double h = t.size().height;
    t.draw(canvas, Rect::make(0, bounds().midY() - h / 2, bounds().width(), h));
}

Alert::Alert(WindowServer *server) : server_(server) {}

Alert::~Alert() {
    if (window_) window_->orderOut();
}

void Alert::addButton(std::string title) {
    titles_.push_back(std::move(title));
}

// Buttons exist only after layout(), so before it every tag gives null, as does a tag past the
// last button.
PushButton *Alert::button(size_t tag) const {
    return tag < buttons_.size() ? buttons_[tag].get() : nullptr;
}

void Alert::press(int tag) {
    // The handler may drop this alert: it runs from a copy.
    Handler h = handler_;
    // Touch no member after this call, as the alert may be gone.
    if (h) h(tag);
}

void Alert::layout() {
    // The new window is not shown here, so a repeated layout() leaves the alert off screen until
    // the caller orders it in. Pointers from window() and button() must not be kept across this
    // call.
    if (window_) window_->orderOut();
    buttons_.clear();
    double width = kTextWidth;
    // A wide accessory widens the whole alert, and the texts wrap at that width too.
    if (accessory_) width = std::max(width, accessory_->frame().width());
    auto message = wrapped(message_, titleFont(), width);
    auto informative = wrapped(informative_, Font::system(11), width);
    const double textH = message->frame().height() + 8 + informative->frame().height();
    const double accessoryH = accessory_ ? accessory_->frame().height() + 12 : 0;
    const double contentW = width + 2 * kMargin;
    // With a message 16 high, an informative text 28 high and no accessory: 20 + 52 + 12 + 24 + 16
    // = 124. The texts then end at y = 52, 12 above the buttons, which span 16 to 40.
    const double contentH = kMargin + textH + 12 + accessoryH + kButtonHeight + 16;

    auto root = View::make(Rect::make(0, 0, contentW, contentH), "alert");
    double y = contentH - kMargin - message->frame().height();
    message->setFrame(Rect::make(kMargin, y, width, message->frame().height()));
    y -= 8 + informative->frame().height();
    informative->setFrame(Rect::make(kMargin, y, width, informative->frame().height()));
    root->addSubview(message);
    root->addSubview(informative);
    if (accessory_) {
        y -= 12 + accessory_->frame().height();
        accessory_->setFrame(
            Rect::make(kMargin, y, accessory_->frame().width(), accessory_->frame().height()));
        root->addSubview(accessory_);
    }
    // Buttons are laid from right to left: in a 460 wide window the first ends at 440, and if it
    // is 82 wide the next ends at 346.
    double right = contentW - kMargin;
    for (size_t i = 0; i < titles_.size(); i++) {
        const double w = PushButton::widthFor(titles_[i]);
        auto b = std::make_shared<PushButton>(Rect::make(right - w, 16, w, kButtonHeight),
                                              titles_[i], i == 0);
        const int tag = static_cast<int>(i);
        // The action holds a plain pointer to the alert, so the button must not be pressed once
        // the alert is gone.
        b->setAction([this, tag](Control &) { press(tag); });
        if (i == 0) b->setKeyEquivalent("\r");
        // A lone button keeps Return; with three, the middle one has no key.
        if (i + 1 == titles_.size() && i > 0) b->setKeyEquivalent(kEscape);
        right -= w + kButtonGap;
        root->addSubview(b);
        buttons_.push_back(std::move(b));
    }
    window_ =
        std::make_unique<Window>(Rect::make(0, 0, contentW, contentH), StyleMask::titled, server_);
    // window_ owns the window, so closing must not release it as well.
    window_->setReleasedWhenClosed(false);
    window_->setContentView(root);
}

// Leaves the window where it is when there is no server or main screen.
void centreOnMainScreen(Window &window) {
    WindowServer *server = window.server();
    std::optional<Screen> screen = server ? server->mainScreen() : std::nullopt;
    if (!screen) return;
    const Rect area = screen->visibleFrame.isEmpty() ? screen->frame : screen->visibleFrame;
    Rect f = window.frame();
    f.origin.x = std::round(area.midX() - f.width() / 2);
    f.origin.y = std::round(area.midY() - f.height() / 2);
    window.setFrame(f);
}

} // namespace mw::ui
