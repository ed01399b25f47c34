#include "main/app/panel_placement.h"

#include <algorithm>

namespace corvex::PanelPlacement {

using mw::ui::Point;
using mw::ui::Rect;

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

} // namespace corvex::PanelPlacement
