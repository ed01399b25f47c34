// A rounded block that groups one section of the menu panel: the group colour, a hairline
// outline and 8 pt corners, recoloured whenever the appearance changes.
#pragma once

#include "platform/ui/view.h"

namespace corvex {

class BlockView : public mw::ui::View {
  public:
    static constexpr double inset = 12;

    BlockView();

    // Holds `content` 12 pt inside every edge (a block holds one content view).
    void embed(mw::ui::ViewRef content);
    const mw::ui::ViewRef &content() const { return content_; }

    bool wantsUpdateLayer() const override { return true; }
    void updateLayer() override;
    void viewDidChangeEffectiveAppearance() override { setNeedsDisplay(true); }
    mw::ui::Size fittingSize() override { return fittingSizeForWidth(frame().width()); }
    mw::ui::Size fittingSizeForWidth(double width) override;
    void layout() override;

  private:
    mw::ui::ViewRef content_;
};

} // namespace corvex
