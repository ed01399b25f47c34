// The app's small icons as template images, drawn black on clear so every place tints them:
// four drawn from glyph files, two chevrons and the menu-bar icon drawn in code, and the tint
// that colours an image. Shared icons are made once, on first use, and live for the process.
#pragma once

#include "main/foundation/kit_glyph.h"
#include "platform/ui/image.h"

#include <functional>
#include <vector>

namespace corvex {

struct Glyphs {
    Glyphs() = delete;

    static mw::ui::Image calibrate(double size);
    static mw::ui::Image settings(double size);
    static mw::ui::Image sliders(double size);
    static mw::ui::Image care(double size, double lineWidth = KitGlyph::defaultLineWidth);
    static const mw::ui::Image &calibrate(); // 16 pt
    static const mw::ui::Image &settings();  // 22 pt
    static const mw::ui::Image &sliders();   // 22 pt
    static const mw::ui::Image &care();      // 24 pt, 1.5

    static const mw::ui::Image &chevronRight();       // 12 pt
    static const mw::ui::Image &chevronDown();        // 12 pt
    static const mw::ui::Image &menuBarIcon();        // plain
    static const mw::ui::Image &menuBarIconResting(); // marked with the star

    // The 18 × 18 pt menu-bar icon, drawn in points; the marked one carries a star.
    static mw::ui::Image drawMenuBarIcon(bool marked);
    // A flipped size × size template whose drawing works in 24-unit grid units, in black.
    static mw::ui::Image drawn(double size, std::function<void(mw::ui::Canvas &)> drawing);
    // Moves to the first point and draws lines through the rest; none: an empty path.
    static mw::ui::Path polyline(const std::vector<mw::ui::Point> &points);
    // Width 1.5, round caps and joins, black.
    static void stroke(mw::ui::Canvas &canvas, const mw::ui::Path &path, double width = 1.5);
    // The image in `colour` wherever it is opaque, keeping its alpha; not a template.
    static mw::ui::Image tinted(const mw::ui::Image &image, mw::ui::Colour colour);
};

} // namespace corvex
