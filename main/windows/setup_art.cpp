/*
 * Draws the two setup pictures, an iMac with pink screen edges and a menu bar with an open panel,
 * as vector shapes. Both are laid out in one 220 × 120 design space that is scaled to the view, so
 * the coordinates below are design units. The iMac uses fixed colours and a glow pattern shared by
 * the whole process, while the menu bar picture resolves theme colours on each draw.
 */
#include "main/windows/setup_art.h"

#include "main/foundation/theme.h"
#include "platform/ui/canvas.h"
#include "platform/ui/path.h"

#include <cairo.h>

#include <atomic>
#include <cmath>
#include <mutex>

namespace corvex {
namespace {

using mw::ui::Path;
using mw::ui::Point;
using mw::ui::Rect;

constexpr double kDesignWidth = 220, kDesignHeight = 120;

std::atomic<size_t> g_made{0};

// Scales the 220 × 120 design onto a size; the canvas is already y-down (flipped views).
void scaleDesign(mw::ui::Canvas &canvas, mw::ui::Size size) {
    // At 286 × 156 both factors are 1.3. The axes scale separately, so a view of other proportions
    // stretches the art.
    canvas.concat(mw::ui::Affine::scale(size.width / kDesignWidth, size.height / kDesignHeight));
}

// A scale by zero (or NaN) would leave the drawing context in error for everything drawn
// after the art: an empty view draws nothing instead.
bool drawable(mw::ui::Size size) {
    return size.width > 0 && size.height > 0 && std::isfinite(size.width) &&
           std::isfinite(size.height);
}

} // namespace

CorvexArtView::CorvexArtView() : View(Rect::make(0, 0, 286, 156), "corvex art") {
    setFlipped(true);
}

// The pattern is made on first use, under `call_once`, and kept for the life of the process;
// callers borrow it and must not destroy it. If creation fails the result is null from then on,
// and `draw` leaves the glow out.
cairo_pattern_t *CorvexArtView::edgeGlow() {
    static std::once_flag once;
    static cairo_pattern_t *glow = nullptr;
    std::call_once(once, [] {
        cairo_pattern_t *p = cairo_pattern_create_radial(0, 0, 0, 0, 0, 1);
        if (cairo_pattern_status(p) != CAIRO_STATUS_SUCCESS) {
            cairo_pattern_destroy(p);
            return;
        }
        mw::ui::Colour pink = Theme::artPink()->resolve(mw::ui::Appearance::light);
        cairo_pattern_add_color_stop_rgba(p, 0, pink.r, pink.g, pink.b, 0);
        // Clear out to 0.55 of the radius, then rising to 0.85 opacity at the rim, so the middle
        // of the screen keeps its own colour.
        cairo_pattern_add_color_stop_rgba(p, 0.55, pink.r, pink.g, pink.b, 0);
        cairo_pattern_add_color_stop_rgba(p, 1, pink.r, pink.g, pink.b, 0.85);
        // Past radius 1 the end colour goes on, so the corners beyond the rim stay pink.
        cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
        glow = p;
        ++g_made;
    });
    return glow;
}

size_t CorvexArtView::glowsMade() {
    return g_made.load();
}

void CorvexArtView::draw(mw::ui::Canvas &canvas, mw::ui::Size size, cairo_pattern_t *glow) {
    if (!drawable(size)) return;
    canvas.save();
    scaleDesign(canvas, size);
    auto hex = [](uint32_t rgb) { return mw::ui::Colour::hex(rgb); };
    canvas.fill(Path::roundedRect(Rect::make(44, 6, 132, 84), 7), hex(0x16120F));
    Path screen = Path::roundedRect(Rect::make(50, 12, 120, 66), 2);
    canvas.fill(screen, hex(0xF3EDE4));
    if (glow) {
        // The inner save keeps the clip and the glow's transform away from the chin and stand
        // drawn afterwards.
        canvas.save();
        canvas.clip(screen);
        cairo_t *cr = canvas.cairo();
        cairo_translate(cr, 110, 45);
        // Turns the unit circle into an ellipse of radii 84 and 46.2 about the screen's centre.
        // The middle of a side lies at 60 / 84 = 0.71, about 0.31 opacity; a corner of the screen
        // rectangle lies at 1.01, just past the rim at full strength.
        cairo_scale(cr, 0.7 * 120, 0.7 * 66);
        cairo_set_source(cr, glow);
        cairo_paint(cr);
        canvas.restore();
    }
    canvas.fillRect(Rect::make(44, 78, 132, 14), hex(0xD8D1C6));
    Path stand;
    stand.moveTo({98, 92});
    stand.lineTo({95, 110});
    stand.lineTo({125, 110});
    stand.lineTo({122, 92});
    stand.close();
    canvas.fill(stand, hex(0xCFC8BD));
    canvas.fill(Path::roundedRect(Rect::make(88, 110, 44, 4), 2), hex(0xBDB5A9));
    canvas.restore();
}

void CorvexArtView::drawRect(mw::ui::Canvas &canvas, const Rect &) {
    if (!canvas.cairo()) return;
    draw(canvas, bounds().size, edgeGlow());
}

MenuBarArtView::MenuBarArtView() : View(Rect::make(0, 0, 161, 88), "menu bar art") {
    setFlipped(true);
}

void MenuBarArtView::drawRect(mw::ui::Canvas &canvas, const Rect &) {
    if (!canvas.cairo() || !drawable(bounds().size)) return;
    // Resolved once per draw, so every shape in the picture uses the same appearance.
    mw::ui::Appearance a = effectiveAppearance();
    canvas.save();
    scaleDesign(canvas, bounds().size);
    canvas.fill(Path::roundedRect(Rect::make(20, 22, 180, 26), 6), Theme::setupTile()->resolve(a));
    canvas.fill(Path::roundedRect(Rect::make(134, 28, 22, 14), 3), Theme::setupText()->resolve(a));
    Path panel = Path::roundedRect(Rect::make(104, 56, 96, 52), 8);
    canvas.fill(panel, Theme::setupWindow()->resolve(a));
    mw::ui::StrokeStyle outline;
    outline.width = 2.4;
    outline.join = mw::ui::LineJoin::round;
    canvas.stroke(panel, outline, Theme::setupText()->resolve(a));
    Path lines;
    for (auto [from, to] : {std::pair<Point, Point>{{116, 72}, {160, 72}},
                            {{116, 84}, {176, 84}},
                            {{116, 96}, {146, 96}}}) {
        lines.moveTo(from);
        lines.lineTo(to);
    }
    mw::ui::StrokeStyle text;
    text.width = 2.4;
    text.cap = mw::ui::LineCap::round;
    canvas.stroke(lines, text, Theme::setupText3()->resolve(a));
    canvas.restore();
}

} // namespace corvex
