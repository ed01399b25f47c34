// Where the menu panel hangs from when the tray item is clicked. The tray reports the click
// point, which stands for the item's button: X root coordinates, y downwards, one point a pixel.
// The panel drops below the anchor, or rises above it when the anchor lies in the lower half of
// its screen (a tray at the bottom). The panel's own placement (4 points off the anchor, kept 8
// points inside the visible frame) is the panel's.
#pragma once

#include "platform/ui/geometry.h"
#include "platform/ui/window.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace mw {

struct TrayAnchor {
    ui::Point point;       // in the screens' space: y-up points
    size_t screen = 0;     // index into the screens given
    ui::Rect visibleFrame; // that screen's visible frame (its frame when that one is empty)
    bool rises = false;    // the point is in the lower half of its screen
    bool guessed = false;  // the tray gave (0, 0): no point
};

// How far inside the primary screen's visible top-right corner the anchor of a click without a
// point lies.
inline constexpr double kTrayAnchorCornerInset = 8;

// The anchor for a click at (x, y). screens are y-up with the primary first, as the window
// server gives them. (0, 0) means no point: 8 points inside the primary screen's visible
// top-right corner, dropping. Otherwise the point is turned y-up around rootTop (the y-up y of
// the X root's top edge; by default the highest top of any screen, X placing its outputs from
// 0), its screen is the one whose frame holds it, else the nearest one, and the point is
// clamped into that screen's visible frame, so a point in a panel bar, off every screen or
// absurdly far away still gives an anchor on a screen. No screens: none.
std::optional<TrayAnchor> trayClickAnchor(int x, int y, const std::vector<ui::Screen> &screens,
                                          std::optional<double> rootTop = std::nullopt);

} // namespace mw
