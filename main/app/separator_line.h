// A hairline (0.5 pt) in the separator colour, as wide as it is laid out.
#pragma once

#include "platform/ui/view.h"

namespace corvex {

class SeparatorLine : public mw::ui::View {
  public:
    SeparatorLine();

    mw::ui::Size intrinsicContentSize() const override { return {noIntrinsicMetric, 0.5}; }
    mw::ui::Size fittingSizeForWidth(double width) override { return {width, 0.5}; }
    void drawRect(mw::ui::Canvas &canvas, const mw::ui::Rect &dirty) override;
};

} // namespace corvex
