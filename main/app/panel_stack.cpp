/*
 * Sizes and places a stack's visible views through one routine, place, so the reported size and
 * the frames set come from the same arithmetic. The fitting methods run it for a trial width and
 * keep only the size; layout runs it again for the real bounds and applies the frames. Views and
 * their fill flags sit in two parallel vectors that must change together, while custom gaps are
 * looked up by view pointer.
 */
#include "main/app/panel_stack.h"

#include "platform/ui/stack.h"

#include <algorithm>
#include <cmath>

namespace corvex {

using mw::ui::Rect;
using mw::ui::Size;

PanelStack::PanelStack(Axis axis, double spacing, EdgeInsets insets)
    : View(Rect{}, "panelStack"), axis_(axis), spacing_(spacing), insets_(insets) {
    setFlipped(true);
}

void PanelStack::add(mw::ui::ViewRef view, bool fill) {
    // Nothing is recorded for a null or refused view, so arranged_ and fill_ keep matching
    // indexes.
    if (!view || !addSubview(view)) return;
    arranged_.push_back(std::move(view));
    fill_.push_back(fill);
}

void PanelStack::removeAll() {
    for (auto &v : arranged_)
        v->removeFromSuperview();
    arranged_.clear();
    fill_.clear();
    // The keys are bare addresses: a later view allocated at an old one would otherwise inherit
    // its spacing.
    after_.clear();
}

void PanelStack::setSpacingAfter(const mw::ui::View *view, double spacing) {
    after_[view] = spacing;
}

double PanelStack::spacingAfter(const mw::ui::View *view) const {
    auto it = after_.find(view);
    return it == after_.end() ? spacing_ : it->second;
}

std::vector<PanelStack::Placed> PanelStack::place(double width, double &height) {
    std::vector<Placed> out;
    std::vector<size_t> shown;
    for (size_t i = 0; i < arranged_.size(); ++i)
        if (!arranged_[i]->isHidden()) shown.push_back(i);
    double gaps = 0;
    // The last visible view adds no gap: three views have two.
    for (size_t k = 0; k + 1 < shown.size(); ++k)
        gaps += spacingAfter(arranged_[shown[k]].get());
    // Zero, negative, NaN and infinite widths all mean "no limit", and views then take their
    // natural width.
    bool open = !(width > 0) || !std::isfinite(width);
    double inner = open ? 0 : std::max(0.0, width - insets_.left - insets_.right);

    if (axis_ == Axis::vertical) {
        double y = insets_.top;
        double widest = 0;
        for (size_t k = 0; k < shown.size(); ++k) {
            mw::ui::View &v = *arranged_[shown[k]];
            Size s = open ? v.fittingSize() : v.fittingSizeForWidth(inner);
            double w = open ? s.width : (fill_[shown[k]] ? inner : std::min(s.width, inner));
            out.push_back({&v, Rect::make(insets_.left, y, w, s.height)});
            widest = std::max(widest, w);
            y += s.height;
            if (k + 1 < shown.size()) y += spacingAfter(&v);
        }
        height = y + insets_.bottom;
        if (open) inner = widest;
        return out;
    }

    std::vector<mw::ui::StackWant> wants;
    for (size_t i : shown) {
        mw::ui::View &v = *arranged_[i];
        wants.push_back({std::max(0.0, v.fittingSize().width), v.horizontalCompressionResistance(),
                         v.horizontalHugging()});
    }
    // Gaps come off before sharing: 300 wide with insets of 10 and two gaps of 8 leaves 264 for
    // the views.
    std::vector<double> widths =
        mw::ui::distributeWidths(wants, open ? INFINITY : std::max(0.0, inner - gaps));
    double tallest = 0;
    std::vector<double> heights;
    for (size_t k = 0; k < shown.size(); ++k) {
        // Height is asked for only once the width is settled, since a view may need more height
        // when narrower.
        double h = arranged_[shown[k]]->fittingSizeForWidth(widths[k]).height;
        heights.push_back(h);
        tallest = std::max(tallest, h);
    }
    double x = insets_.left;
    for (size_t k = 0; k < shown.size(); ++k) {
        mw::ui::View &v = *arranged_[shown[k]];
        out.push_back(
            {&v, Rect::make(x, insets_.top + (tallest - heights[k]) / 2, widths[k], heights[k])});
        x += widths[k];
        if (k + 1 < shown.size()) x += spacingAfter(&v);
    }
    height = insets_.top + tallest + insets_.bottom;
    return out;
}

Size PanelStack::fittingSize() {
    return fittingSizeForWidth(fixedWidth_ > 0 ? fixedWidth_ : 0);
}

Size PanelStack::fittingSizeForWidth(double width) {
    if (fixedWidth_ > 0) width = fixedWidth_;
    double height = 0;
    std::vector<Placed> placed = place(width, height);
    // A positive width is reported as offered, even when the views fill less of it.
    if (width > 0) return {width, height};
    double right = 0;
    for (const Placed &p : placed)
        right = std::max(right, p.frame.maxX());
    // The frames already start after the left inset, so only the right one is added.
    return {right + insets_.right, height};
}

void PanelStack::layout() {
    double height = 0;
    for (const Placed &p : place(bounds().width(), height))
        p.view->setFrame(p.frame);
}

} // namespace corvex
