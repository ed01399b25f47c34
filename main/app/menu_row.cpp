/*
 * Shows one menu line, a title on the left and a hint on the right, and runs its action when the
 * mouse is released over it. trackPointer() walks a view tree with the pointer's position and
 * tells rows when it enters or leaves them. The enabled and highlighted flags decide the text
 * colours in recolour() and the rounded background in drawRect(), so each setter asks for both.
 */
#include "main/app/menu_row.h"

#include "main/app/graphite.h"
#include "main/foundation/theme.h"
#include "platform/ui/canvas.h"
#include "platform/ui/event.h"

#include <algorithm>

namespace corvex {

using mw::ui::Rect;
using mw::ui::Size;

namespace {

// The primary text at the disabled alpha, in either appearance.
const mw::ui::DynamicColourRef &dimmedText() {
    static const mw::ui::DynamicColourRef c =
        mw::ui::makeDynamicColour("corvex.menuRowDisabled", [](mw::ui::Appearance a) {
            mw::ui::Colour t = Theme::text1()->resolve(a);
            // Multiplied, not replaced, so a text colour that is already translucent keeps its
            // proportion: 0.8 at a factor of 0.5 would give 0.4.
            return t.withAlpha(t.a * MenuRow::disabledAlpha);
        });
    return c;
}

} // namespace

MenuRow::MenuRow(std::string title, std::optional<std::string> hint, std::function<void()> perform)
    : View(Rect::make(0, 0, 200, height), "menuRow"), perform(std::move(perform)) {
    setFlipped(true);
    title_ =
        std::make_shared<mw::ui::TextField>(std::move(title), Fonts::system(13), Theme::text1());
    hint_ =
        std::make_shared<mw::ui::TextField>(hint.value_or(""), Fonts::system(13), Theme::text3());
    addSubview(title_);
    addSubview(hint_);
    layout();
}

void MenuRow::recolour() {
    if (!enabled_) {
        title_->setTextColour(dimmedText());
        hint_->setTextColour(dimmedText());
    } else if (highlighted_) {
        title_->setTextColour(Graphite::onHighlight());
        hint_->setTextColour(Graphite::onHighlight());
    } else {
        title_->setTextColour(Theme::text1());
        hint_->setTextColour(Theme::text3());
    }
}

void MenuRow::setHighlighted(bool on) {
    highlighted_ = on && enabled_;
    setNeedsDisplay(true);
    recolour();
}

void MenuRow::setEnabled(bool on) {
    enabled_ = on;
    // Enabling the row again does not bring the highlight back; it takes a new enter.
    if (!on) highlighted_ = false;
    setNeedsDisplay(true);
    recolour();
}

bool MenuRow::accessibilityPerformPress() {
    if (!enabled_) return false;
    // Run through a copy, as the action may replace `perform` while it runs.
    if (auto run = perform) run();
    return true;
}

void MenuRow::mouseEntered() {
    setHighlighted(true);
}

void MenuRow::mouseExited() {
    setHighlighted(false);
}

void MenuRow::trackPointer(mw::ui::View &root, std::optional<mw::ui::Point> inWindow) {
    auto visit = [&](auto &self, mw::ui::View &v) -> void {
        if (auto *row = dynamic_cast<MenuRow *>(&v)) {
            bool inside = false;
            // A hidden row counts as left, so it does not come back still highlighted.
            if (inWindow && !row->isHiddenOrHasHiddenAncestor())
                if (auto p = row->convertPoint(*inWindow, nullptr))
                    inside = row->bounds().contains(*p);
            if (inside != row->highlighted_) inside ? row->mouseEntered() : row->mouseExited();
            return;
        }
        for (const auto &sub : v.subviews())
            self(self, *sub);
    };
    visit(visit, root);
}

Size MenuRow::intrinsicContentSize() const {
    Size t = title_->intrinsicContentSize();
    Size h = hint_->intrinsicContentSize();
    double gap = hint_->text().empty() ? 0 : sideInset + h.width;
    return {sideInset + t.width + gap + sideInset, height};
}

Size MenuRow::fittingSizeForWidth(double width) {
    return {width > 0 ? width : intrinsicContentSize().width, height};
}

void MenuRow::layout() {
    Rect b = bounds();
    Size h = hint_->intrinsicContentSize();
    Size t = title_->intrinsicContentSize();
    double hintX = b.width() - sideInset - h.width;
    hint_->setFrame(Rect::make(hintX, (b.height() - h.height) / 2, h.width, h.height));
    // The title gives way to the hint: it ends 8 pt before it (or before the trailing inset).
    double limit = (hint_->text().empty() ? b.width() - sideInset : hintX - sideInset) - sideInset;
    // With an inset of 8, a row 200 wide and a hint 20 wide, the hint starts at 172 and the title
    // gets at most 156; without a hint it gets 184. In a very narrow row the limit turns negative
    // and the width stops at 0.
    title_->setFrame(Rect::make(sideInset, (b.height() - t.height) / 2,
                                std::max(0.0, std::min(t.width, limit)), t.height));
}

void MenuRow::drawRect(mw::ui::Canvas &canvas, const Rect &) {
    if (!highlighted_) return;
    mw::ui::Path p;
    p.addRoundedRect(bounds(), 5, 5);
    canvas.fill(p, Graphite::highlight()->resolve(effectiveAppearance()));
}

void MenuRow::mouseDown(const mw::ui::Event &) {}

void MenuRow::mouseUp(const mw::ui::Event &event) {
    if (!enabled_) return;
    auto p = convertPoint(event.locationInWindow, nullptr);
    // Releasing outside the row calls the click off.
    if (!p || !bounds().contains(*p)) return;
    // Cleared before the action, which may hide the row before the pointer is seen to leave it.
    setHighlighted(false);
    if (auto run = perform) run();
}

} // namespace corvex
