// The drawn pictures at the top of the setup pages: an iMac whose screen glows pink towards
// its edges, and a menu bar with the app's item lit and its panel open. Both draw a 220 × 120
// design scaled to their bounds, each axis on its own; no images, no text, no animation.
#pragma once

#include "platform/ui/view.h"

#include <cstddef>

typedef struct _cairo_pattern cairo_pattern_t;

namespace corvex {

class CorvexArtView : public mw::ui::View {
  public:
    CorvexArtView();
    mw::ui::Size intrinsicContentSize() const override { return {286, 156}; }
    void drawRect(mw::ui::Canvas &canvas, const mw::ui::Rect &dirty) override;
    // Nothing in it follows the appearance.
    void viewDidChangeEffectiveAppearance() override {}

    // The pink radial glow every art view shares: made once, on the first draw that needs it,
    // from any thread; none when sRGB is not to be had.
    static cairo_pattern_t *edgeGlow();
    // How many times the glow was made (once per process).
    static size_t glowsMade();
    // The picture in a size, with the glow or without it.
    static void draw(mw::ui::Canvas &canvas, mw::ui::Size size, cairo_pattern_t *glow);
};

class MenuBarArtView : public mw::ui::View {
  public:
    MenuBarArtView();
    mw::ui::Size intrinsicContentSize() const override { return {161, 88}; }
    void drawRect(mw::ui::Canvas &canvas, const mw::ui::Rect &dirty) override;
};

} // namespace corvex
