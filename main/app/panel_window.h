// The menu panel's window: a card that takes the keyboard but never becomes the main window.
// The panel sets no Escape callback on it; the app's key monitor closes the panel.
#pragma once

#include "main/foundation/floating_card.h"

namespace corvex {

class PanelWindow : public FloatingCard {
  public:
    PanelWindow(const mw::ui::Rect &contentRect, uint32_t styleMask, mw::ui::WindowServer *server)
        : FloatingCard(contentRect, styleMask, server) {}
};

} // namespace corvex
