#include "platform/tray/click_anchor.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace mw {

namespace {

// A screen's visible frame, or its whole frame when the visible one is empty (a broken work
// area must not swallow the anchor).
ui::Rect usable(const ui::Screen &s) {
    return s.visibleFrame.isEmpty() ? s.frame : s.visibleFrame;
}

double distanceSquared(ui::Point p, const ui::Rect &r) {
    const double dx = std::max({r.minX() - p.x, 0.0, p.x - r.maxX()});
    const double dy = std::max({r.minY() - p.y, 0.0, p.y - r.maxY()});
    return dx * dx + dy * dy;
}

} // namespace

std::optional<TrayAnchor> trayClickAnchor(int x, int y, const std::vector<ui::Screen> &screens,
                                          std::optional<double> rootTop) {
    if (screens.empty()) return std::nullopt;
    TrayAnchor a;
    if (x == 0 && y == 0) {
        const ui::Rect v = usable(screens.front());
        a.visibleFrame = v;
        a.point = {v.maxX() - kTrayAnchorCornerInset, v.maxY() - kTrayAnchorCornerInset};
        a.guessed = true;
        return a;
    }
    double top = -std::numeric_limits<double>::infinity();
    for (const auto &s : screens)
        top = std::max(top, s.frame.maxY());
    const ui::Point p{static_cast<double>(x), rootTop.value_or(top) - static_cast<double>(y)};
    // The first screen that holds the point, else the nearest (the first of equals).
    double best = std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < screens.size(); ++i) {
        const double d = distanceSquared(p, screens[i].frame);
        if (d < best) {
            best = d;
            a.screen = i;
        }
        if (d == 0) break;
    }
    const ui::Screen &s = screens[a.screen];
    const ui::Rect v = usable(s);
    a.visibleFrame = v;
    a.point = {std::clamp(p.x, v.minX(), std::max(v.minX(), v.maxX())),
               std::clamp(p.y, v.minY(), std::max(v.minY(), v.maxY()))};
    a.rises = a.point.y < s.frame.midY();
    return a;
}

} // namespace mw
