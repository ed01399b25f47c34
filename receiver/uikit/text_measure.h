// Measuring and drawing text for the kit's views. A view measures through a function it holds,
// so a test can give fixed line counts instead of the fonts' own.
#pragma once

#include "platform/ui/colour.h"
#include "platform/ui/font.h"
#include "platform/ui/geometry.h"
#include "platform/ui/text.h"

#include <string>

namespace mw::ui {
class Canvas;
}

// The size of `text` laid out in `font`: wrapped at `width` (≤ 0: one line) with every line
// `line` high (≤ 0: the font's own).
using MwTextMeasureFn = mw::ui::Size (*)(const std::string &text, const mw::ui::Font &font,
                                         double width, double line);

// The fonts' own measure.
mw::ui::Size mw_uikit_measure_text(const std::string &text, const mw::ui::Font &font, double width,
                                   double line);

// x rounded to the nearest whole point, halves away from zero.
inline double mw_uikit_round(double x) {
    return std::round(x);
}
// A size or position that is not finite counts as 0.
inline double mw_uikit_finite(double x) {
    return std::isfinite(x) ? x : 0;
}

// Draws laid-out text with its top left at `top_left` of a flipped view `bounds` high.
void mw_uikit_draw_text(mw::ui::Canvas &canvas, const mw::ui::Rect &bounds,
                        const mw::ui::TextLayout &layout, mw::ui::Point top_left);

// A one-line text centred in a box `width` wide and cut at its tail.
mw::ui::TextLayout mw_uikit_centred_line(const std::string &text, const mw::ui::Font &font,
                                         mw::ui::Colour colour, double width);
