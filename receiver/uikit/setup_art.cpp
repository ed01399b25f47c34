/*
 * Draws one of six pictures, chosen by page number from 0 to 5. Page 0 is an image read from disk;
 * the others are vector drawings in a fixed 220 by 120 space, which drawRect scales and centres in
 * the view before calling the page's method. The setters store state and ask for a redraw, and the
 * drawing methods read that state when they run. Shapes are painted back to front, so the order of
 * the calls decides what covers what.
 */
#include "receiver/uikit/setup_art.h"

#include "platform/ui/canvas.h"
#include "platform/ui/resources.h"
#include "receiver/uikit/palette.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

using mw::ui::Affine;
using mw::ui::Canvas;
using mw::ui::Colour;
using mw::ui::LineCap;
using mw::ui::LineJoin;
using mw::ui::Path;
using mw::ui::Point;
using mw::ui::Rect;
using mw::ui::StrokeStyle;

namespace {

constexpr double kDesignWidth = 220, kDesignHeight = 120;
// The design size times 1.3 gives 286 by 156. Page 3 is drawn at 0.737, and 120 * 0.737 is about
// 88.4, so these sizes and the scales in drawRect must change together.
constexpr double kWidth = 286, kHeight = 156, kSunriseHeight = 88.4;
constexpr double kIconMax = 145.6;

// The two states with a look of their own in drawCable; other values draw as a dashed cable
// without a badge.
enum HelperState { kHelperInstalled = 3, kHelperFailed = 4 };

Colour rgb(uint32_t hex) {
    return Colour::hex(hex);
}

// Resolved at each drawing from the view's effective appearance, so nothing is cached that could
// go stale when it changes.
Colour colour(int name, const mw::ui::View &view) {
    return mw_ui_colour_resolve(name, view.effectiveAppearance());
}

StrokeStyle line(double width, bool round) {
    StrokeStyle s;
    s.width = width;
    if (round) {
        s.cap = LineCap::round;
        s.join = LineJoin::round;
    }
    return s;
}

// Unlike line with round set, this leaves the join at its default.
StrokeStyle capsOnly(double width) {
    StrokeStyle s;
    s.width = width;
    s.cap = LineCap::round;
    return s;
}

Path polyline(std::initializer_list<Point> points) {
    Path p;
    bool first = true;
    for (Point q : points) {
        if (first)
            p.moveTo(q);
        else
            p.lineTo(q);
        first = false;
    }
    return p;
}

// Starts a new subpath, so many separate strokes can share one path and be drawn in one call.
void segment(Path &p, Point a, Point b) {
    p.moveTo(a);
    p.lineTo(b);
}

} // namespace

void mw_imac_art_gradient(Canvas &canvas, const Path &path, const uint32_t colours[4],
                          const double locations[4]) {
    // An empty path has no bounds to run the gradient across. Both arrays must hold four entries,
    // as the loop reads that many whatever the caller passes.
    if (path.isEmpty()) return;
    Rect b = path.controlBounds();
    std::vector<mw::ui::GradientStop> stops;
    for (int i = 0; i < 4; ++i)
        stops.push_back({locations[i], Colour::hex(colours[i])});
    canvas.save();
    canvas.clip(path);
    canvas.fill(path, mw::ui::Gradient::linear({b.midX(), b.minY()}, {b.midX(), b.maxY()}, stops));
    canvas.restore();
}

std::optional<mw::ui::Image> mw_setup_art_load_icon() {
    std::string folder = mw::ui::appResourcesFolder();
    if (folder.empty()) return std::nullopt;
    std::filesystem::path file = std::filesystem::path(folder) / MW_SETUP_ART_ICON_FILE;
    std::error_code ec;
    // The overload with an error code does not throw for a missing file. The error is tested
    // before the size, and a file of exactly the maximum size is still accepted.
    uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec || size == 0 || size > MW_SETUP_ART_ICON_MAX_BYTES) return std::nullopt;
    return mw::ui::Image::loadPng(file.string());
}

ImacSetupArtView::ImacSetupArtView(int page)
    : View(Rect::make(0, 0, kWidth, page == 3 ? kSunriseHeight : kHeight), "setup art"),
      page_(page) {
    setFlipped(true);
    setWantsLayer(true);
}

// Leaves the frame alone: intrinsicContentSize answers for the new page at once, but giving the
// view that height is up to whoever places it.
void ImacSetupArtView::setPage(int page) {
    page_ = page;
    setNeedsDisplay(true);
}

void ImacSetupArtView::setInputMonitoringAllowed(bool allowed) {
    if (allowed == inputMonitoringAllowed_) return;
    inputMonitoringAllowed_ = allowed;
    setNeedsDisplay(true);
}

void ImacSetupArtView::setHelperState(int state) {
    helperState_ = state;
    setNeedsDisplay(true);
}

mw::ui::Size ImacSetupArtView::intrinsicContentSize() const {
    return {kWidth, page_ == 3 ? kSunriseHeight : kHeight};
}

void ImacSetupArtView::drawRect(Canvas &canvas, const Rect &) {
    if (page_ < 0 || page_ > 5) return;
    if (page_ == 0) {
        drawIcon(canvas);
        return;
    }
    Rect b = bounds();
    double scale = 1.3;
    if (page_ == 3) scale = 0.737;
    // Page 4 alone fits itself to the view, by the tighter side; at 286 by 156 that is 1.3 again.
    // The other vector pages keep a fixed scale.
    if (page_ == 4) scale = std::min(b.width() / kDesignWidth, b.height() / kDesignHeight);
    // Also stops on NaN, which a test for scale <= 0 would let through.
    if (!(scale > 0)) return;
    canvas.save();
    // Scale comes first and translation second, so the offsets are in view units. On page 3 at 286
    // wide the drawing is 162.14 wide and starts at 61.93.
    canvas.concat(
        Affine::scale(scale, scale)
            .then(Affine::translation(b.minX() + (b.width() - kDesignWidth * scale) / 2,
                                      b.minY() + (b.height() - kDesignHeight * scale) / 2)));
    switch (page_) {
    case 1:
    case 2:
        drawKeyboard(canvas);
        break;
    case 3:
        drawSunrise(canvas);
        break;
    case 4:
        drawCable(canvas);
        break;
    default:
        drawMacOnScreen(canvas);
        break;
    }
    canvas.restore();
}

void ImacSetupArtView::drawIcon(Canvas &canvas) {
    // The flag is set even when loading fails, so a missing icon does not cause a disk read at
    // each redraw.
    if (!iconRead_) {
        icon_ = mw_setup_art_load_icon();
        iconRead_ = true;
    }
    if (!icon_) return;
    Rect b = bounds();
    // At the standard height of 156 the cap of 145.6 wins, leaving 5.2 above and below and 70.2 at
    // the sides.
    double side = std::min(b.height(), kIconMax);
    if (!(side > 0)) return;
    Rect dest = Rect::make(b.minX() + (b.width() - side) / 2, b.minY() + (b.height() - side) / 2,
                           side, side);
    // Images draw upright in a y-up space: turn the flipped one back within the square.
    canvas.save();
    canvas.concat(mw::ui::flippedContent(dest));
    icon_->draw(canvas, dest);
    canvas.restore();
}

void ImacSetupArtView::drawKeyboard(Canvas &canvas) const {
    const Colour tile = colour(MW_UI_SETUP_TILE, *this);
    const Colour ink = colour(MW_UI_SETUP_TEXT1, *this);
    Path body = Path::roundedRect(Rect::make(28, 40, 122, 54), 8);
    canvas.fill(body, tile);
    canvas.stroke(body, line(3, true), ink);

    Path keys;
    // Keys are dashes 4 long; round caps on a 3-wide line make them 7. The second row is shifted
    // by 4 and the long stroke below is the space bar.
    for (double x : {44, 58, 72, 86, 100, 114, 128})
        segment(keys, {x, 56}, {x + 4, 56});
    for (double x : {48, 62, 76, 90, 104, 118})
        segment(keys, {x, 70}, {x + 4, 70});
    segment(keys, {58, 82}, {120, 82});
    canvas.stroke(keys, capsOnly(3), ink);

    Path mouse = Path::roundedRect(Rect::make(164, 40, 30, 54), 15);
    canvas.fill(mouse, tile);
    canvas.stroke(mouse, line(3, true), ink);
    canvas.stroke(polyline({{179, 48}, {179, 60}}), capsOnly(3), ink);

    // Pages 1 and 2 share this drawing, and the tick belongs to page 2 alone. It comes last
    // because its circle overlaps the mouse's top right corner.
    if (page_ == 2 && inputMonitoringAllowed_) {
        canvas.fill(Path::ellipse(Rect::make(171, 19, 30, 30)), colour(MW_UI_OK, *this));
        canvas.stroke(polyline({{178, 34}, {183, 39}, {194, 28}}), line(3.2, true),
                      Colour{1, 1, 1, 1});
    }
}

void ImacSetupArtView::drawSunrise(Canvas &canvas) const {
    const Colour ink = colour(MW_UI_SETUP_TEXT1, *this);
    Path screen = Path::roundedRect(Rect::make(54, 12, 112, 70), 7);
    const uint32_t sky[4] = {0x0A0806, 0x2A1610, 0xC9561F, 0xFFB067};
    // The screen spans y 12 to 82, so the stop at 0.6 falls at 54 and the one at 0.9 at 75: the
    // sky stays dark until close to the horizon line at 70.
    const double skyAt[4] = {0, 0.6, 0.9, 1.0};
    mw_imac_art_gradient(canvas, screen, sky, skyAt);

    // The upper half of the disc: from its left end over the top (y down) to its right end.
    Path disc;
    disc.moveTo({96, 70});
    disc.addSvgArc({96, 70}, {124, 70}, 14, 14, 0, false, true);
    disc.close();
    canvas.fill(disc, rgb(0xFFB067));

    Path rays;
    // The rays start inside the disc, so they must be painted after it. The middle one runs from
    // 62 to 54, past the disc's top at 56.
    segment(rays, {110, 62}, {110, 54});
    segment(rays, {98, 66}, {93, 61});
    segment(rays, {122, 66}, {127, 61});
    canvas.stroke(rays, line(2.2, false), rgb(0xFFD9A8));

    // Stroked after the sky, so the outline covers the gradient's edge.
    canvas.stroke(screen, line(3, false), ink);
    Path rest;
    segment(rest, {54, 70}, {166, 70});
    rest.moveTo({100, 82});
    rest.lineTo({96, 104});
    rest.lineTo({124, 104});
    rest.lineTo({120, 82});
    segment(rest, {90, 106}, {130, 106});
    canvas.stroke(rest, line(3, false), ink);
}

void ImacSetupArtView::drawCable(Canvas &canvas) const {
    const Colour tile = colour(MW_UI_SETUP_TILE, *this);
    const Colour ink = colour(MW_UI_SETUP_TEXT1, *this);
    for (Rect r : {Rect::make(8, 34, 62, 40), Rect::make(142, 18, 72, 50)}) {
        Path p = Path::roundedRect(r, 5);
        canvas.fill(p, tile);
        canvas.stroke(p, line(3, false), ink);
    }
    Path parts;
    segment(parts, {2, 80}, {76, 80});
    segment(parts, {142, 60}, {214, 60});
    parts.moveTo({174, 68});
    parts.lineTo({171, 84});
    parts.lineTo({185, 84});
    parts.lineTo({182, 68});
    segment(parts, {168, 86}, {188, 86});
    canvas.stroke(parts, line(3, true), ink);

    const bool installed = helperState_ == kHelperInstalled;
    const bool failed = helperState_ == kHelperFailed;
    const Colour cable = colour(installed ? MW_UI_OK
                                : failed  ? MW_UI_BAD
                                          : MW_UI_SETUP_TEXT3,
                                *this);
    Path wire;
    wire.moveTo({76, 74});
    wire.curveTo({100, 74}, {104, 98}, {128, 98});
    wire.curveTo({152, 98}, {150, 86}, {150, 80});
    StrokeStyle wireStyle = line(4, true);
    // Round caps add 2 to both ends of a dash on this 4-wide line, so dashes of 2 with gaps of 8
    // show as 6 drawn and 4 clear.
    if (!installed && !failed) wireStyle.dash = {2, 8};
    canvas.stroke(wire, wireStyle, cable);

    // The badge is only for the two settled states, and takes the same colour as the cable.
    if (!installed && !failed) return;
    canvas.fill(Path::ellipse(Rect::make(101, 81, 22, 22)), cable);
    Path mark;
    if (installed) {
        mark = polyline({{106, 92}, {110, 96}, {118, 88}});
    } else {
        segment(mark, {112, 86}, {112, 93});
        // Half a point long, so with round caps it shows as the dot of an exclamation mark.
        segment(mark, {112, 97.5}, {112, 98});
    }
    canvas.stroke(mark, line(2.6, true), Colour{1, 1, 1, 1});
}

void ImacSetupArtView::drawMacOnScreen(Canvas &canvas) const {
    // This page uses fixed colours throughout, so it looks the same in light and dark appearance.
    canvas.fill(Path::roundedRect(Rect::make(44, 6, 132, 84), 7), rgb(0x16120F));
    const uint32_t glow[4] = {0x2A1610, 0x9E3F24, 0xF07A3A, 0xFFC07A};
    const double glowAt[4] = {0, 0.55, 0.85, 1.0};
    mw_imac_art_gradient(canvas, Path::roundedRect(Rect::make(50, 12, 120, 66), 2), glow, glowAt);
    canvas.fill(Path::roundedRect(Rect::make(64, 24, 50, 32), 2), rgb(0xFFF9F1));
    canvas.fill(Path::roundedRect(Rect::make(104, 36, 52, 30), 2), rgb(0xFFF4E6));
    // Painted after the case and the screen: it covers the case's rounded bottom corners and
    // reaches y 92, where the stand begins.
    canvas.fill(Path::rect(Rect::make(44, 78, 132, 14)), rgb(0xD8D1C6));
    Path stand = polyline({{99, 92}, {95, 110}, {125, 110}, {122, 92}});
    stand.close();
    canvas.fill(stand, rgb(0xCFC8BD));
    canvas.fill(Path::roundedRect(Rect::make(88, 110, 44, 4), 2), rgb(0xBDB5A9));
}
