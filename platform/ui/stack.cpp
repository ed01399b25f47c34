#include "platform/ui/stack.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace mw::ui {

std::vector<double> distributeWidths(const std::vector<StackWant> &wants, double available) {
    std::vector<double> out;
    for (const StackWant &w : wants)
        out.push_back(std::max(0.0, w.natural));
    double total = std::accumulate(out.begin(), out.end(), 0.0);
    if (!std::isfinite(available)) return out;
    std::vector<size_t> order(wants.size());
    std::iota(order.begin(), order.end(), 0);
    if (total > available) {
        // The least resistant gives first, down to nothing; ties give from the last view.
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            return wants[a].compression < wants[b].compression ||
                   (wants[a].compression == wants[b].compression && a > b);
        });
        double excess = total - available;
        for (size_t i : order) {
            if (excess <= 0 || wants[i].compression >= 1000) break;
            double give = std::min(out[i], excess);
            out[i] -= give;
            excess -= give;
        }
    } else if (total < available) {
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return wants[a].hugging < wants[b].hugging; });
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
    if (!view || !addSubview(view)) return;
    arranged_.push_back(std::move(view));
}

Size StackView::fittingSize() {
    return fittingSizeForWidth(0);
}

Size StackView::fittingSizeForWidth(double width) {
    double gaps = arranged_.empty() ? 0 : spacing_ * static_cast<double>(arranged_.size() - 1);
    double along = 0, across = 0;
    if (orientation_ == Orientation::vertical) {
        for (const auto &v : arranged_) {
            Size s = width > 0 ? v->fittingSizeForWidth(width) : v->fittingSize();
            along += s.height;
            across = std::max(across, width > 0 ? std::min(s.width, width) : s.width);
        }
        return {across, along + gaps};
    }
    std::vector<StackWant> wants;
    for (const auto &v : arranged_) {
        Size s = v->fittingSize();
        wants.push_back({s.width, v->horizontalCompressionResistance(), 1000});
    }
    std::vector<double> widths =
        width > 0 ? distributeWidths(wants, width - gaps) : distributeWidths(wants, INFINITY);
    for (size_t i = 0; i < arranged_.size(); ++i) {
        along += widths[i];
        across = std::max(across, arranged_[i]->fittingSizeForWidth(widths[i]).height);
    }
    return {along + gaps, across};
}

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
    if (orientation_ == Orientation::vertical) {
        double y = 0;
        for (const auto &v : arranged_) {
            Size s = v->fittingSizeForWidth(b.width());
            double w = std::min(s.width, b.width());
            v->setFrame(Rect::make(b.minX() + place(b.width(), w), b.minY() + y, w, s.height));
            y += s.height + spacing_;
        }
        return;
    }
    std::vector<StackWant> wants;
    for (const auto &v : arranged_)
        wants.push_back(
            {v->fittingSize().width, v->horizontalCompressionResistance(), v->horizontalHugging()});
    double gaps = arranged_.empty() ? 0 : spacing_ * static_cast<double>(arranged_.size() - 1);
    std::vector<double> widths = distributeWidths(wants, b.width() - gaps);
    double x = 0;
    for (size_t i = 0; i < arranged_.size(); ++i) {
        double h = std::min(arranged_[i]->fittingSizeForWidth(widths[i]).height, b.height());
        arranged_[i]->setFrame(
            Rect::make(b.minX() + x, b.minY() + place(b.height(), h), widths[i], h));
        x += widths[i] + spacing_;
    }
}

} // namespace mw::ui
