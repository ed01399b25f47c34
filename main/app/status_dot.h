// The 7 pt dot beside the panel's status line: filled green while the correction works, amber
// while it is paused, an outline when it is off.
#pragma once

#include "platform/ui/view.h"

namespace corvex {

class StatusDot : public mw::ui::View {
  public:
    enum class Kind { on, paused, off };

    StatusDot();

    Kind kind() const { return kind_; }
    // Redraws.
    void setKind(Kind kind);

    mw::ui::Size intrinsicContentSize() const override { return {7, 7}; }
    void drawRect(mw::ui::Canvas &canvas, const mw::ui::Rect &dirty) override;

  private:
    Kind kind_ = Kind::on;
};

} // namespace corvex
