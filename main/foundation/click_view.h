// The content view of the full-screen test windows: any press of the primary button on it,
// also the very first one on a window of an app that is not active, becomes one call of
// `onClick`. It draws nothing: the window's background or the owner's layer shows through.
#pragma once

#include "platform/ui/view.h"

#include <functional>

namespace corvex {

class ClickView : public mw::ui::View {
  public:
    explicit ClickView(const mw::ui::Rect &frame = {});

    // Does nothing until the owner sets it; kept until replaced or the view goes away.
    std::function<void()> onClick = [] {};

    // Every click counts, the one that brings the window forward too.
    bool acceptsFirstMouse(const mw::ui::Event &) const { return true; }
    // Calls `onClick` once; the event goes no further.
    void mouseDown(const mw::ui::Event &event) override;
};

} // namespace corvex
