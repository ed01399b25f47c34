// Where the menu panel and the status menu go for a click on the tray item. Points are the
// window server's: y-up, the first screen's lower left at the origin.
//
// The window is centred on the click point and kept 8 pt inside the visible frame of the
// point's screen (the right-hand limit last, so it wins on a screen narrower than the window
// plus 16 pt). It hangs 4 pt below the point, or stands 4 pt above it when the point is in the
// lower half of its screen (a tray at the bottom). The click point is the tray's anchor
// (platform/tray's trayClickAnchor).
#pragma once

#include "platform/ui/window.h"

#include <optional>
#include <vector>

namespace corvex::PanelPlacement {

inline constexpr double edgeMargin = 8;
inline constexpr double gap = 4;

// The screen that holds the point, else one whose edge it lies on, else none.
std::optional<mw::ui::Screen> screenAt(mw::ui::Point p, const std::vector<mw::ui::Screen> &screens);
// The frame of a window of `size` for a click at `anchor`.
mw::ui::Rect frameFor(mw::ui::Point anchor, mw::ui::Size size,
                      const std::vector<mw::ui::Screen> &screens);
} // namespace corvex::PanelPlacement
