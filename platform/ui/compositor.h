// The model compositor: the windows of a desktop, back to front, drawn over a desktop colour
// into a region of the global screen space, with the layers that only a compositor can draw
// (backdrop layers and compositing filters, layer.h) applied as the server's table says
// (filter.h). Windows cast their shadows as a compositing desktop draws them.
//
// A window's effect layers come from its content view's layer tree and are applied, in drawing
// order, after the window's other pixels; their own sublayers are not drawn.
#pragma once

#include "platform/ui/filter.h"
#include "platform/ui/layer.h"
#include "platform/ui/surface.h"
#include "platform/ui/window.h"

#include <vector>

namespace mw::ui {

// A backdrop layer (no filters yet, actions off); none when the server has no backdrop layer.
LayerRef makeBackdropLayer(const CompositorTable &table);

// `region` in global y-up points; the surface covers it at `scale`.
Surface composeWindows(const Rect &region, double scale, const std::vector<Window *> &windows,
                       Colour desktop, const CompositorTable &table);

} // namespace mw::ui
