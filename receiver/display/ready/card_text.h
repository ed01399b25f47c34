// The card's lines of text on platform/ui: the system font at a size in pixels, one line fitted
// to a width (shrunk, then cut with "…"), a status line wrapped to at most three lines, and a
// line drawn upright into a y-down pixel context. All sizes and positions are pixels.
#pragma once

#include "platform/ui/font.h"
#include "platform/ui/text.h"

#include <optional>
#include <string>

typedef struct _cairo cairo_t;

// One laid-out line: its layout, the font it ended up in and its metrics.
struct mw_card_line {
    std::optional<mw::ui::TextLayout> layout;
    mw::ui::Font font;
    double width = 0; // typographic, without trailing white space
    double ascent = 0, descent = 0;
    bool truncated = false;
};

// The system font at size pixels and a numeric weight (100..1000).
mw::ui::Font mw_card_font(double size, int weight);
// The line as it is (no fitting); empty layout for an absent or empty text.
mw_card_line mw_card_text(const std::string &text, const mw::ui::Font &font, uint32_t rgb);
// One line no wider than width: shrunk down to 0.6 of the size, then cut at its end with "…".
mw_card_line mw_card_fit_line(const std::string &text, uint32_t rgb, double size, int weight,
                              double width);
// The same without shrinking: cut at its end with "…" when wider than width.
mw_card_line mw_card_cut_line(const std::string &text, const mw::ui::Font &font, uint32_t rgb,
                              double width);
// Wraps at width into at most 3 lines, the third holding the whole rest cut with "…". The
// number of lines (0 for an empty text).
int mw_card_wrap(const std::string &text, const mw::ui::Font &font, uint32_t rgb,
                 mw_card_line out[3], double width);
// The baseline of a line placed in a box of height box_h whose top is at top.
double mw_card_baseline_in_box(const mw_card_line &line, double top, double box_h);
// Draws the line with its baseline at (x, baseline) in a y-down context.
void mw_card_draw_line(cairo_t *cr, const mw_card_line &line, double x, double baseline);
