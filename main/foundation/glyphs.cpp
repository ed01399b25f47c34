/*
 * Draws the small icons and recolours them. Images from glyph files go straight through
 * `KitGlyph`; the chevrons go through `drawn`, which lays a 24-unit grid over `flippedTemplate`,
 * while the menu-bar icon uses `flippedTemplate` directly and so works in points. Shapes are drawn
 * in black because only their alpha matters until something tints them. The accessors without a
 * size keep their image in a function-local static, so the references they return stay valid and
 * later calls draw nothing new.
 */
#include "main/foundation/glyphs.h"

#include "main/foundation/words.h"
#include "platform/ui/canvas.h"

#include <cairo.h>

namespace corvex {

using mw::ui::Canvas;
using mw::ui::Colour;
using mw::ui::Image;
using mw::ui::Path;
using mw::ui::Point;

namespace {

const Colour kBlack{0, 0, 0, 1};

// An image flipped within its own bounds, so its drawing works y-down from the top left.
Image flippedTemplate(double size, std::function<void(Canvas &)> drawing) {
    return Image::drawn({size, size},
                        [drawing = std::move(drawing)](Canvas &canvas, const mw::ui::Rect &rect) {
                            // Save and restore keep the flip, and whatever the drawing changes,
                            // from reaching later work on the same canvas.
                            canvas.save();
                            canvas.concat(mw::ui::flippedContent(rect));
                            drawing(canvas);
                            canvas.restore();
                        })
        .asTemplate();
}

// Points and line width are in grid units: at 12 pt the scale is 0.5, so the 2.6 line comes out
// 1.3 pt thick.
Image chevron(const std::vector<Point> &points) {
    return Glyphs::drawn(
        12, [points](Canvas &canvas) { Glyphs::stroke(canvas, Glyphs::polyline(points), 2.6); });
}

} // namespace

Image Glyphs::calibrate(double size) {
    return KitGlyph::image("calibrate", size);
}
Image Glyphs::settings(double size) {
    return KitGlyph::image("settings", size);
}
Image Glyphs::sliders(double size) {
    return KitGlyph::image("sliders2", size);
}
Image Glyphs::care(double size, double lineWidth) {
    return KitGlyph::image("care", size, lineWidth);
}
const Image &Glyphs::calibrate() {
    static const Image shared = calibrate(16);
    return shared;
}
const Image &Glyphs::settings() {
    static const Image shared = settings(22);
    return shared;
}
const Image &Glyphs::sliders() {
    static const Image shared = sliders(22);
    return shared;
}
const Image &Glyphs::care() {
    static const Image shared = care(24, 1.5);
    return shared;
}
const Image &Glyphs::chevronRight() {
    static const Image shared = chevron({{9, 5.5}, {15.5, 12}, {9, 18.5}});
    return shared;
}
const Image &Glyphs::chevronDown() {
    static const Image shared = chevron({{5.5, 9}, {12, 15.5}, {18.5, 9}});
    return shared;
}
const Image &Glyphs::menuBarIcon() {
    static const Image shared = drawMenuBarIcon(false);
    return shared;
}
const Image &Glyphs::menuBarIconResting() {
    static const Image shared = drawMenuBarIcon(true);
    return shared;
}

Image Glyphs::drawn(double size, std::function<void(Canvas &)> drawing) {
    return flippedTemplate(size, [size, drawing = std::move(drawing)](Canvas &canvas) {
        // The scale applies to line widths as well as positions, so an icon keeps its proportions
        // at each size.
        canvas.concat(mw::ui::Affine::scale(size / 24, size / 24));
        drawing(canvas);
    });
}

// The path is left open, and a single point gives a move with no line.
Path Glyphs::polyline(const std::vector<Point> &points) {
    Path p;
    for (size_t i = 0; i < points.size(); ++i) {
        if (i == 0)
            p.moveTo(points[i]);
        else
            p.lineTo(points[i]);
    }
    return p;
}

void Glyphs::stroke(Canvas &canvas, const Path &path, double width) {
    mw::ui::StrokeStyle style;
    style.width = width;
    style.cap = mw::ui::LineCap::round;
    style.join = mw::ui::LineJoin::round;
    canvas.stroke(path, style, kBlack);
}

Image Glyphs::drawMenuBarIcon(bool marked) {
    Image icon = flippedTemplate(18, [marked](Canvas &canvas) {
        // The screen, its top right corner cut by the diagonal, left open there.
        Path outline;
        // Runs anticlockwise from the top edge to the right edge and is not closed: the gap from
        // (11.25, 2.75) to (16.25, 7.75) is filled by the fold's diagonal, which uses the same two
        // end points.
        outline.moveTo({11.25, 2.75});
        outline.lineTo({3.75, 2.75});
        outline.curveTo({2.65, 2.75}, {1.75, 3.65}, {1.75, 4.75});
        outline.lineTo({1.75, 10.75});
        outline.curveTo({1.75, 11.85}, {2.65, 12.75}, {3.75, 12.75});
        outline.lineTo({14.25, 12.75});
        outline.curveTo({15.35, 12.75}, {16.25, 11.85}, {16.25, 10.75});
        outline.lineTo({16.25, 7.75});
        stroke(canvas, outline);

        Path fold;
        fold.moveTo({11.25, 2.75});
        fold.lineTo({16.25, 7.75});
        fold.lineTo({13, 7.75});
        fold.curveTo({12.03, 7.75}, {11.25, 6.97}, {11.25, 6});
        fold.close();
        // The 35 % is carried in the alpha, so it survives tinting as a lighter shade of the tint.
        canvas.fill(fold, Colour{0, 0, 0, 0.35});
        stroke(canvas, fold);

        if (marked) {
            Path star;
            // Four tips, each 1.9 pt from the centre (7.5, 7.5); the control points lie close to
            // the centre, which pulls the sides inwards.
            star.moveTo({7.5, 5.6});
            star.curveTo({7.7, 6.8}, {8.2, 7.3}, {9.4, 7.5});
            star.curveTo({8.2, 7.7}, {7.7, 8.2}, {7.5, 9.4});
            star.curveTo({7.3, 8.2}, {6.8, 7.7}, {5.6, 7.5});
            star.curveTo({6.8, 7.3}, {7.3, 6.8}, {7.5, 5.6});
            star.close();
            canvas.fill(star, kBlack);
        }

        // The base line below the screen, centred on x = 9, the middle of the 18 pt icon.
        stroke(canvas, polyline({{6.75, 15.75}, {11.25, 15.75}}));
    });
    // Passed as a function, so the name is looked up when it is called and not fixed when the
    // shared icon is made.
    return icon.withAccessibilityDescription(
        std::function<std::string()>([] { return Words::text(Words::Key::appName); }));
}

Image Glyphs::tinted(const Image &image, Colour colour) {
    return Image::drawn(image.size(), [image, colour](Canvas &canvas, const mw::ui::Rect &rect) {
        image.draw(canvas, rect);
        canvas.save();
        // ATOP paints only over what is already there and keeps its alpha, so the image must be
        // drawn first. An opaque colour over the 35 % fold gives that colour at 35 %. The
        // surrounding save and restore put the operator back.
        cairo_set_operator(canvas.cairo(), CAIRO_OPERATOR_ATOP);
        canvas.fillRect(rect, colour);
        canvas.restore();
    });
}

} // namespace corvex
