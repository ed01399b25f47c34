/*
 * Builds the rounded card windows, paints their background and sizes them to their content. `make`
 * creates the window, applies `setUpWindow` and pins the content in a `CardSurface`, which becomes
 * the content view; `fitToContent` then asks that view for its fitting size and resizes the window
 * to it. The window itself is clear, so colour, outline and corners come from the surface's layer.
 * Escape can arrive as a key press, a cancel command or both, and `escapeHeld_` joins the two so
 * that one press runs `onEscape` once.
 */
#include "main/foundation/floating_card.h"

#include "main/foundation/theme.h"
#include "platform/ui/layer.h"

namespace corvex {

using mw::ui::Rect;
using mw::ui::Size;

// --- surfaces ---

CardSurface::CardSurface(const Rect &frame) : View(frame, "surface") {
    setWantsLayer(true);
    setFlipped(true);
}

mw::ui::DynamicColourRef CardSurface::outlineColour() const {
    return FloatingCard::outlineColour();
}

mw::ui::DynamicColourRef PanelSurface::outlineColour() const {
    return Theme::panelOutline();
}

// Both colours are resolved again on each call, because a change of appearance only marks the view
// for display.
void CardSurface::updateLayer() {
    mw::ui::Appearance a = effectiveAppearance();
    mw::ui::Layer *l = layer();
    l->setBackgroundColor(FloatingCard::matColour()->resolve(a));
    l->setBorderColor(outlineColour()->resolve(a));
    l->setBorderWidth(0.5);
    l->setCornerRadius(12);
    l->setMasksToBounds(true);
}

void CardSurface::pin(mw::ui::ViewRef content, EdgeInsets insets, double contentWidth) {
    // The old view leaves the tree before it is replaced; null content leaves the surface empty.
    if (content_) content_->removeFromSuperview();
    content_ = std::move(content);
    insets_ = insets;
    contentWidth_ = contentWidth;
    if (content_) addSubview(content_);
}

// Ignores the width asked for and measures the content at its pinned width. Content 272 wide and
// 100 high with 16 pt insets gives 304 × 132.
Size CardSurface::fittingSizeForWidth(double) {
    if (!content_) return View::fittingSize();
    double h = content_->fittingSizeForWidth(contentWidth_).height;
    return {contentWidth_ + insets_.left + insets_.right, h + insets_.top + insets_.bottom};
}

Size CardSurface::fittingSize() {
    return fittingSizeForWidth(frame().width());
}

void CardSurface::layout() {
    if (!content_) return;
    Rect b = bounds();
    content_->setFrame(Rect::make(insets_.left, insets_.top, contentWidth_,
                                  std::max(0.0, b.height() - insets_.top - insets_.bottom)));
}

// --- card ---

const mw::ui::DynamicColourRef &FloatingCard::matColour() {
    static const mw::ui::DynamicColourRef c = Theme::named("mat", 0xF6F4F0, 0x282624, 0.97);
    return c;
}

const mw::ui::DynamicColourRef &FloatingCard::outlineColour() {
    static const mw::ui::DynamicColourRef c = Theme::named("cardOutline", 0x000000, 0x000000, 0.25);
    return c;
}

FloatingCard::FloatingCard(const Rect &contentRect, uint32_t styleMask,
                           mw::ui::WindowServer *server)
    : Window(contentRect, styleMask, server) {}

void FloatingCard::keyDown(const mw::ui::Event &event) {
    if (event.keyCode == mw::ui::KeyCode::escape && onEscape) {
        // One press runs it once: not again for its repeats or a cancel it also brings.
        if (!event.isARepeat) {
            // Set before the handler runs, so a cancel command that arrives during it is already
            // ignored.
            escapeHeld_ = true;
            // A copy runs, so a handler that replaces or clears `onEscape` does not destroy the
            // function it is in.
            auto run = onEscape;
            run();
        }
        return;
    }
    Window::keyDown(event);
}

void FloatingCard::keyUp(const mw::ui::Event &event) {
    if (event.keyCode == mw::ui::KeyCode::escape) escapeHeld_ = false;
    Window::keyUp(event);
}

void FloatingCard::cancelOperation() {
    if (!onEscape) {
        Window::cancelOperation();
        return;
    }
    if (escapeHeld_) return;
    auto run = onEscape;
    run();
}

std::unique_ptr<FloatingCard> FloatingCard::make(mw::ui::ViewRef content,
                                                 mw::ui::WindowServer *server, double width,
                                                 EdgeInsets insets) {
    // The height of 100 is only a start: `fitToContent` sets the real one, and `make` does not
    // call it.
    auto card = std::make_unique<FloatingCard>(Rect::make(0, 0, width, 100),
                                               mw::ui::StyleMask::nonactivatingPanel, server);
    setUpWindow(*card);
    auto surface = std::make_shared<CardSurface>(Rect::make(0, 0, width, 100));
    surface->pin(std::move(content), insets, width - insets.left - insets.right);
    card->setContentView(surface);
    surface->layoutSubtreeIfNeeded();
    return card;
}

void FloatingCard::setUpWindow(FloatingCard &card) {
    card.setOpaque(false);
    card.setBackgroundColour({0, 0, 0, 0});
    card.setHasShadow(true);
    card.setLevel(mw::ui::WindowLevel::popUpMenu);
    card.setReleasedWhenClosed(false);
    card.setHidesOnDeactivate(false);
    card.setCollectionBehavior(mw::ui::CollectionBehavior::canJoinAllSpaces |
                               mw::ui::CollectionBehavior::ignoresCycle |
                               mw::ui::CollectionBehavior::fullScreenAuxiliary);
    card.setAnimationBehavior(2);
}

void FloatingCard::fitToContent(FloatingCard &card, bool keepTop) {
    const mw::ui::ViewRef &content = card.contentView();
    if (!content) return;
    content->layoutSubtreeIfNeeded();
    Size fit = content->fittingSize();
    Rect old = card.frame();
    // y grows upwards: a card from 500 to 600 that becomes 132 high moves to 468 to keep its top,
    // or stays at 500 to keep its bottom.
    double y = keepTop ? old.maxY() - fit.height : old.minY();
    card.setFrame(Rect::make(old.minX(), y, fit.width, fit.height), true);
    card.invalidateShadow();
}

} // namespace corvex
