/*
 * Turns a fixed table of small SVG documents into line glyphs that can be stroked at any size. The
 * first request for a path parses the whole table into one shared array; each request then returns
 * a transformed copy, moved from the 24-unit grid into the caller's square. Stroking goes through
 * that lookup and image drawing goes through stroking, so an index outside the table ends in an
 * empty path and not in an error. Non-finite sizes and origins count as 0.
 */
#include "receiver/uikit/glyphs/glyphs.h"

#include "receiver/uikit/glyphs/svg_glyph_reader.h"

#include <array>
#include <cmath>
#include <mutex>

using mw::ui::Affine;
using mw::ui::Path;
using mw::ui::Rect;

namespace {

#define MW_GLYPH_ROOT                                                                              \
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" viewBox=\"0 0 24 24\" "  \
    "fill=\"none\" stroke=\"#000\" stroke-width=\"1.5\" stroke-linecap=\"round\" "                 \
    "stroke-linejoin=\"round\">"

constexpr const char *kNames[MW_GLYPH_COUNT] = {"settings", "display", "keyboard",  "folder",
                                                "cable",    "camera",  "brightness"};

// Same order as kNames, since one index serves both tables. The reader skips the root element, so
// its width, caps and joins have no effect on drawing; mw_glyph_stroke sets them again. Runs such
// as `h.01` are dots: a line that short shows little but its round caps.
constexpr const char *kDocuments[MW_GLYPH_COUNT] = {
    MW_GLYPH_ROOT "<path d=\"M4 7.25h9M17 7.25h3M4 16.75h3M11 16.75h9\"/>"
                  "<circle cx=\"15\" cy=\"7.25\" r=\"2\"/>"
                  "<circle cx=\"9\" cy=\"16.75\" r=\"2\"/></svg>",
    MW_GLYPH_ROOT "<rect x=\"2.75\" y=\"4.25\" width=\"18.5\" height=\"12.5\" rx=\"2.25\"/>"
                  "<path d=\"M9.25 20.25h5.5M12 16.75v3.5\"/></svg>",
    MW_GLYPH_ROOT "<rect x=\"2.25\" y=\"6.25\" width=\"19.5\" height=\"11.5\" rx=\"2.25\"/>"
                  "<path d=\"M6.25 10h.01M9.25 10h.01M12.25 10h.01M15.25 10h.01M18.25 "
                  "10h.01M7.75 14h8.5\"/></svg>",
    MW_GLYPH_ROOT "<path d=\"M2.75 7a2.25 2.25 0 0 1 2.25-2.25h4.1l2 2.25h7.9A2.25 2.25 0 0 1 "
                  "21.25 9.25v8.5A2.25 2.25 0 0 1 19 20H5a2.25 2.25 0 0 1-2.25-2.25z\"/></svg>",
    MW_GLYPH_ROOT "<path d=\"M10 3.75v3.5M14 3.75v3.5\"/>"
                  "<rect x=\"7.25\" y=\"7.25\" width=\"9.5\" height=\"6.5\" rx=\"2\"/>"
                  "<path d=\"M12 13.75v2.75a3.5 3.5 0 0 1-3.5 3.5H6.75\"/></svg>",
    MW_GLYPH_ROOT "<rect x=\"2.75\" y=\"6.75\" width=\"13\" height=\"10.5\" rx=\"2.25\"/>"
                  "<path d=\"M15.75 10.6l5.5-3.1v9l-5.5-3.1\"/></svg>",
    MW_GLYPH_ROOT "<circle cx=\"12\" cy=\"12\" r=\"3.75\"/>"
                  "<path d=\"M12 3v1.75M12 19.25V21M3 12h1.75M19.25 12H21M5.64 5.64l1.24 "
                  "1.24M17.12 17.12l1.24 1.24M5.64 18.36l1.24-1.24M17.12 6.88l1.24-1.24\"/></svg>",
};

#undef MW_GLYPH_ROOT

// Made once and never freed, like the documents they come from.
std::once_flag g_once;
std::array<Path, MW_GLYPH_COUNT> *g_paths = nullptr;

bool valid(int index) {
    return index >= 0 && index < MW_GLYPH_COUNT;
}

double finite_or_zero(double v) {
    return std::isfinite(v) ? v : 0;
}

} // namespace

const char *mw_glyph_name(int index) {
    return valid(index) ? kNames[index] : "";
}

std::string_view mw_glyph_document(int index) {
    return valid(index) ? kDocuments[index] : "";
}

double mw_glyph_line_width(double size) {
    // Size 24 gives 1.5 and 18 gives 1.125; at 16 and below the width stays at 1, so small glyphs
    // don't fade.
    return std::max(1.0, finite_or_zero(size) * 1.5 / 24);
}

void mw_svg_glyphs_load() {
    // Threads that arrive during the first parse wait here until g_paths is set, so the pointer
    // can be read without a lock afterwards.
    std::call_once(g_once, [] {
        static std::array<Path, MW_GLYPH_COUNT> paths;
        for (int i = 0; i < MW_GLYPH_COUNT; ++i)
            paths[static_cast<size_t>(i)] = mw_svg_read_document(kDocuments[i]);
        g_paths = &paths;
    });
}

Path mw_glyph_path(int index, bool flipped, const Rect &rect) {
    if (!valid(index)) return {};
    mw_svg_glyphs_load();
    double side = finite_or_zero(rect.width());
    double x = finite_or_zero(rect.minX()), y = finite_or_zero(rect.minY());
    double s = side / 24;
    // The glyphs are written y down, so a y-up space needs the mirror and a shift by the side.
    // With side 18 at (5, 5), s is 0.75 and grid y 7.25 lands at 5.4375 + 5 = 10.4375 flipped, or
    // at 23 - 5.4375 = 17.5625 upright.
    Affine t = flipped ? Affine::scale(s, s).then(Affine::translation(x, y))
                       : Affine::scale(s, -s).then(Affine::translation(x, y + side));
    return (*g_paths)[static_cast<size_t>(index)].transformed(t);
}

void mw_glyph_stroke(mw::ui::Canvas &canvas, int index, mw::ui::Colour colour, bool flipped,
                     const Rect &rect) {
    Path path = mw_glyph_path(index, flipped, rect);
    mw::ui::StrokeStyle style;
    // The path is already in the canvas's units, so the width is worked out for the target size
    // and is not scaled again.
    style.width = mw_glyph_line_width(rect.width());
    style.cap = mw::ui::LineCap::round;
    style.join = mw::ui::LineJoin::round;
    canvas.save();
    canvas.stroke(path, style, colour);
    canvas.restore();
}

mw::ui::Image mw_glyph_image(int index, double size) {
    size = finite_or_zero(size);
    // The handler captures only the index; the size reaches it through the rect it is given.
    mw::ui::Image image =
        mw::ui::Image::drawn({size, size}, [index](mw::ui::Canvas &canvas, const Rect &rect) {
            // The handler draws in the image's flipped space, as the glyphs are written.
            canvas.save();
            canvas.concat(mw::ui::flippedContent(rect));
            mw_glyph_stroke(canvas, index, mw::ui::Colour{0, 0, 0, 1}, true, rect);
            canvas.restore();
        });
    return image.asTemplate();
}
