// The receiver's seven line glyphs on a 24-unit grid (0 "settings" … 6 "brightness"), stroked
// at any size. The documents are parsed once, at first use; what is handed out is a copy.
#pragma once

#include "platform/ui/canvas.h"
#include "platform/ui/colour.h"
#include "platform/ui/geometry.h"
#include "platform/ui/image.h"
#include "platform/ui/path.h"

#include <string_view>

constexpr int MW_GLYPH_COUNT = 7;

// The glyph's name; "" outside 0-6.
const char *mw_glyph_name(int index);
// The glyph's SVG document; "" outside 0-6.
std::string_view mw_glyph_document(int index);
// max(1, size × 1.5 / 24); a non-finite size counts as 0.
double mw_glyph_line_width(double size);
// The glyph in the square of side rect.width at rect's origin (the height is not used).
// Flipped: for a y-down space; otherwise upright in a y-up space. Empty outside 0-6.
mw::ui::Path mw_glyph_path(int index, bool flipped, const mw::ui::Rect &rect);
// Strokes the glyph with round caps and joins at mw_glyph_line_width(rect.width).
void mw_glyph_stroke(mw::ui::Canvas &canvas, int index, mw::ui::Colour colour, bool flipped,
                     const mw::ui::Rect &rect);
// A square template image of side `size`, drawn by a handler whenever it is rendered.
mw::ui::Image mw_glyph_image(int index, double size);
// Parses the seven documents, once for the process; safe from several threads.
void mw_svg_glyphs_load();
