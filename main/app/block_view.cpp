/*
 * Shows one content view inside a rounded group, measured and placed with the same inset on each
 * side. All drawing sits in the layer, so marking the view for display is enough to have
 * updateLayer resolve both colours again.
 */
#include "main/app/block_view.h"

#include "main/foundation/theme.h"
#include "platform/ui/layer.h"

#include <algorithm>

namespace corvex {

using mw::ui::Rect;
using mw::ui::Size;

BlockView::BlockView() : View(Rect{}, "block") {
    setWantsLayer(true);
    setFlipped(true);
}

void BlockView::embed(mw::ui::ViewRef content) {
    if (content_) content_->removeFromSuperview();
    content_ = std::move(content);
    if (content_) addSubview(content_);
    setNeedsDisplay(true);
}

void BlockView::updateLayer() {
    mw::ui::Appearance a = effectiveAppearance();
    mw::ui::Layer *l = layer();
    l->setBackgroundColor(Theme::group()->resolve(a));
    l->setBorderColor(Theme::separator()->resolve(a));
    l->setBorderWidth(0.5);
    l->setCornerRadius(8);
    l->setMasksToBounds(true);
}

// A width of 0 or less means unconstrained. At 300 the content is measured for 300 - 24 = 276; at
// 20 no room is left inside, so the content's unconstrained height is used, yet 20 is returned.
Size BlockView::fittingSizeForWidth(double width) {
    if (!content_) return {std::max(0.0, width), 2 * inset};
    double inner = width > 0 ? std::max(0.0, width - 2 * inset) : 0;
    Size s = inner > 0 ? content_->fittingSizeForWidth(inner) : content_->fittingSize();
    return {width > 0 ? width : s.width + 2 * inset, s.height + 2 * inset};
}

void BlockView::layout() {
    if (!content_) return;
    Rect b = bounds();
    content_->setFrame(Rect::make(inset, inset, std::max(0.0, b.width() - 2 * inset),
                                  std::max(0.0, b.height() - 2 * inset)));
}

} // namespace corvex
