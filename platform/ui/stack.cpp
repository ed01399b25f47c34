/*
 * Places arranged views in a row or a column and works out the size the stack needs for them.
 * Measuring and placing both start from `shown`, which drops hidden views and pairs the rest with
 * the gap after them. A column asks its views for heights at a given width; a row settles the
 * widths first through `distributeWidths`, then asks for heights at those widths. Measuring and
 * `layout` repeat the same steps apart from the hugging they pass on, so a change to one usually
 * needs the same change in the other.
 */
#include "platform/ui/stack.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace mw::ui {

// Returns one width for each entry of `wants`, in the same order; `order` holds indexes, so
// sorting by priority leaves the entries in place. With naturals 100 and 80, compressions 250 and
// 750 and 150 available, the excess is 30 and the first view gives it, ending at 70 and 80.
std::vector<double> distributeWidths(const std::vector<StackWant> &wants, double available) {
    std::vector<double> out;
    for (const StackWant &w : wants)
        out.push_back(std::max(0.0, w.natural));
    double total = std::accumulate(out.begin(), out.end(), 0.0);
    // An infinite width means no limit, so the natural widths stand; this is how a row measures
    // itself without a given width.
    if (!std::isfinite(available)) return out;
    std::vector<size_t> order(wants.size());
    std::iota(order.begin(), order.end(), 0);
    if (total > available) {
        // The least resistant gives first, down to nothing; ties give from the last view.
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            // The index test makes the later view sort first among equals, so the end of the row
            // shrinks before its start.
            return wants[a].compression < wants[b].compression ||
                   (wants[a].compression == wants[b].compression && a > b);
        });
        double excess = total - available;
        for (size_t i : order) {
            // The order is ascending, so once 1000 is reached the rest cannot give either.
            // Whatever excess is left stays, and the row is then wider than `available`.
            if (excess <= 0 || wants[i].compression >= 1000) break;
            double give = std::min(out[i], excess);
            out[i] -= give;
            excess -= give;
        }
    } else if (total < available) {
        // Here equal views must keep their order, so the first of several with the lowest hugging
        // grows.
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return wants[a].hugging < wants[b].hugging; });
        // One view takes the whole spare width; it is not shared out. If even the lowest hugging
        // is 1000, the row stays narrower than `available`.
        if (!order.empty() && wants[order.front()].hugging < 1000)
            out[order.front()] += available - total;
    }
    return out;
}

StackView::StackView(Orientation orientation, std::vector<ViewRef> views, double spacing,
                     Alignment alignment)
    : View(Rect{}, "stack"), orientation_(orientation), spacing_(spacing), alignment_(alignment) {
    setFlipped(true);
    for (auto &v : views)
        addArrangedSubview(std::move(v));
}

void StackView::setSpacing(double s) {
    spacing_ = s;
    setNeedsDisplay(true);
}

void StackView::setAlignment(Alignment a) {
    alignment_ = a;
    setNeedsDisplay(true);
}

void StackView::addArrangedSubview(ViewRef view) {
    // A null view, or one that `addSubview` refuses, is not recorded, so `arranged_` gains a view
    // just when the superview has taken it.
    if (!view || !addSubview(view)) return;
    arranged_.push_back(std::move(view));
}

void StackView::removeArrangedSubview(const ViewRef &view) {
    auto it = std::find(arranged_.begin(), arranged_.end(), view);
    if (it == arranged_.end()) return;
    arranged_.erase(it);
    std::erase_if(custom_, [&](const auto &c) { return c.first == view.get(); });
    view->removeFromSuperview();
}

// Entries are keyed by the view's address and do not own it. The old entry goes first, which keeps
// one per view; zero is a real custom gap, while a negative value just leaves the entry erased.
void StackView::setCustomSpacing(double spacing, const View *after) {
    std::erase_if(custom_, [&](const auto &c) { return c.first == after; });
    if (spacing >= 0) custom_.emplace_back(after, spacing);
    setNeedsDisplay(true);
}

double StackView::customSpacingAfter(const View *after) const {
    for (const auto &c : custom_)
        if (c.first == after) return c.second;
    return spacing_;
}

std::vector<std::pair<View *, double>> StackView::shown() const {
    std::vector<std::pair<View *, double>> out;
    for (const auto &v : arranged_)
        if (!v->isHidden()) out.emplace_back(v.get(), customSpacingAfter(v.get()));
    // With the last gap zeroed, callers can add up the gaps as they are. The gap belongs to the
    // last visible view, so hiding the final view also removes the gap before it.
    if (!out.empty()) out.back().second = 0;
    return out;
}

Size StackView::fittingSize() {
    // A width of 0 stands for no limit in the function below.
    return fittingSizeForWidth(0);
}

Size StackView::fittingSizeForWidth(double width) {
    std::vector<std::pair<View *, double>> views = shown();
    double gaps = 0;
    for (const auto &[v, after] : views)
        gaps += after;
    double along = 0, across = 0;
    if (orientation_ == Orientation::vertical) {
        for (const auto &[v, after] : views) {
            Size s = width > 0 ? v->fittingSizeForWidth(width) : v->fittingSize();
            along += s.height;
            // A view wider than the given width counts as that width, matching the cap `layout`
            // puts on its frame.
            across = std::max(across, width > 0 ? std::min(s.width, width) : s.width);
        }
        return {across, along + gaps};
    }
    std::vector<StackWant> wants;
    for (const auto &[v, after] : views) {
        Size s = v->fittingSize();
        // Hugging 1000 keeps spare room from being handed out while measuring: views of 100 and 80
        // with a gap of 8 report 188 even when offered 500.
        wants.push_back({s.width, v->horizontalCompressionResistance(), 1000});
    }
    std::vector<double> widths =
        width > 0 ? distributeWidths(wants, width - gaps) : distributeWidths(wants, INFINITY);
    for (size_t i = 0; i < views.size(); ++i) {
        along += widths[i];
        across = std::max(across, views[i].first->fittingSizeForWidth(widths[i]).height);
    }
    return {along + gaps, across};
}

// Sets the frames from the current bounds. In a column the heights are not capped, so views can
// run past the bottom edge; in a row heights are cut to the bounds and widths follow the
// priorities.
void StackView::layout() {
    Rect b = bounds();
    auto place = [&](double crossSize, double childSize) {
        switch (alignment_) {
        case Alignment::leading:
            return 0.0;
        case Alignment::centre:
            return (crossSize - childSize) / 2;
        case Alignment::trailing:
            return crossSize - childSize;
        }
        return 0.0;
    };
    std::vector<std::pair<View *, double>> views = shown();
    if (orientation_ == Orientation::vertical) {
        double y = 0;
        for (const auto &[v, after] : views) {
            Size s = v->fittingSizeForWidth(b.width());
            double w = std::min(s.width, b.width());
            v->setFrame(Rect::make(b.minX() + place(b.width(), w), b.minY() + y, w, s.height));
            y += s.height + after;
        }
        return;
    }
    std::vector<StackWant> wants;
    double gaps = 0;
    for (const auto &[v, after] : views) {
        // The real hugging is passed here, unlike in measuring, so a view may grow to fill the
        // row.
        wants.push_back(
            {v->fittingSize().width, v->horizontalCompressionResistance(), v->horizontalHugging()});
        gaps += after;
    }
    std::vector<double> widths = distributeWidths(wants, b.width() - gaps);
    double x = 0;
    for (size_t i = 0; i < views.size(); ++i) {
        View *v = views[i].first;
        double h = std::min(v->fittingSizeForWidth(widths[i]).height, b.height());
        v->setFrame(Rect::make(b.minX() + x, b.minY() + place(b.height(), h), widths[i], h));
        x += widths[i] + views[i].second;
    }
}

} // namespace mw::ui
