// A tiny SVG reader for the kit's glyph documents: path, rect and circle elements; move, line,
// horizontal, vertical, cubic, arc and close in path data. Everything else is ignored.
// Numbers are read the same in every locale.
#pragma once

#include "platform/ui/path.h"

#include <string_view>

// All drawing elements of the document as one path, in the document's own units (y down).
mw::ui::Path mw_svg_read_document(std::string_view document);
// Appends the path data `d` to `path`.
void mw_svg_read_path_data(std::string_view d, mw::ui::Path &path);
// The leading number of an attribute value (leading spaces skipped); 0 when none.
double mw_svg_number(std::string_view text);
