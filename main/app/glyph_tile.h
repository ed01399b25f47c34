// The 24 pt rounded square behind a section's glyph in the menu panel: the tile colour, 6 pt
// corners and the glyph centred at its size in the primary text colour.
#pragma once

#include "platform/ui/image.h"
#include "platform/ui/view.h"

namespace corvex {

class GlyphTile : public mw::ui::View {
  public:
    static constexpr double side = 24;

    explicit GlyphTile(mw::ui::Image image, double glyphSize = 18);

    const mw::ui::ViewRef &imageView() const { return imageView_; }
    double glyphSize() const { return glyphSize_; }

    bool wantsUpdateLayer() const override { return true; }
    void updateLayer() override;
    void viewDidChangeEffectiveAppearance() override;
    mw::ui::Size intrinsicContentSize() const override { return {side, side}; }
    void layout() override;

  private:
    mw::ui::Image image_;
    double glyphSize_;
    mw::ui::ViewRef imageView_;
};

} // namespace corvex
