#include "main/app/panel_placement.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvex::PanelPlacement {

using mw::ui::Point;
using mw::ui::Rect;

namespace {

// How far a point lies from a rectangle (0 inside).
double distance(Point p, const Rect &r) {
    double dx = std::max({r.minX() - p.x, 0.0, p.x - r.maxX()});
    double dy = std::max({r.minY() - p.y, 0.0, p.y - r.maxY()});
    return std::hypot(dx, dy);
}

} // namespace

std::optional<mw::ui::Screen> screenAt(Point p, const std::vector<mw::ui::Screen> &screens) {
    for (const mw::ui::Screen &s : screens)
        if (s.frame.contains(p)) return s;
    // A tray point clamped into a screen lands on its top or right edge, which a frame does not
    // hold; that screen still places the window.
    for (const mw::ui::Screen &s : screens) {
        const Rect &f = s.frame;
        if (p.x >= f.minX() && p.x <= f.maxX() && p.y >= f.minY() && p.y <= f.maxY()) return s;
    }
    return std::nullopt;
}

Rect frameFor(Point anchor, mw::ui::Size size, const std::vector<mw::ui::Screen> &screens) {
    double w = size.width, h = size.height;
    double x = anchor.x - w / 2;
    double y = anchor.y - gap - h;
    if (auto screen = screenAt(anchor, screens)) {
        const Rect &v = screen->visibleFrame;
        if (x <= v.minX() + edgeMargin) x = v.minX() + edgeMargin;
        x = std::min(v.maxX() - w - edgeMargin, x);
        if (anchor.y < screen->frame.midY()) y = anchor.y + gap; // a tray along the bottom
    }
    return Rect::make(x, y, w, h);
}

Point anchorForTrayPoint(int x, int y, const std::vector<mw::ui::Screen> &screens) {
    if (screens.empty()) return {static_cast<double>(x), static_cast<double>(-y)};
    double top = screens.front().frame.maxY();
    if (x == 0 && y == 0) {
        const Rect &v = screens.front().visibleFrame;
        return {v.maxX() - edgeMargin, v.maxY() - edgeMargin};
    }
    // Root pixels name the top-left corner of a pixel; its centre stands for the click.
    Point p{x + 0.5, top - y - 0.5};
    if (screenAt(p, screens)) return p;
    const mw::ui::Screen *nearest = nullptr;
    double best = std::numeric_limits<double>::infinity();
    for (const mw::ui::Screen &s : screens)
        if (double d = distance(p, s.frame); d < best) {
            best = d;
            nearest = &s;
        }
    const Rect &f = nearest->frame;
    // Inside by half a point: the far edges are not part of the screen.
    return {std::clamp(p.x, f.minX() + 0.5, f.maxX() - 0.5),
            std::clamp(p.y, f.minY() + 0.5, f.maxY() - 0.5)};
}

} // namespace corvex::PanelPlacement
