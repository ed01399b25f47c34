// A still picture drawn at a size that changes every frame, as the step-aside card shrinks and
// grows: its pixels and their halvings (each a box average of the one before, made once when
// first needed), so a frame samples the level just larger than the picture on the device with a
// bilinear filter, as a compositor samples a mip chain, instead of filtering the whole picture
// again each frame. The halvings of an opaque picture are kept without alpha, which lets each
// frame copy rather than blend. Main thread.
#pragma once

#include "platform/ui/canvas.h"
#include "platform/ui/geometry.h"
#include "platform/ui/image.h"
#include "platform/ui/layer.h"
#include "platform/ui/surface.h"

#include <memory>
#include <vector>

class IMPictureLevels {
  public:
    // `picture` must hold pixels.
    explicit IMPictureLevels(mw::ui::Image picture);

    // The picture stretched over `bounds` (layer space, y-up) of the canvas.
    void draw(mw::ui::Canvas &canvas, const mw::ui::Rect &bounds) const;
    // Likewise, but only within `parts` (the same space).
    void draw(mw::ui::Canvas &canvas, const mw::ui::Rect &bounds,
              const std::vector<mw::ui::Rect> &parts) const;
    // The level a picture `width` × `height` device pixels large is drawn from: 0 the picture,
    // 1 its half, and so on.
    int levelFor(double width, double height) const;

    // Hands a layer's bitmap contents (stretched over its bounds) to levels drawn by the layer;
    // any other layer is left as it is. Whether it took the layer over.
    static bool takeOver(mw::ui::Layer &layer);
    // The levels of a layer's bitmap contents, taken out of the layer (which then draws nothing
    // of them); null, and the layer left as it is, when it holds no such bitmap.
    static std::shared_ptr<IMPictureLevels> take(mw::ui::Layer &layer);

  private:
    cairo_surface_t *level(int index) const;

    mw::ui::Image picture_;
    mutable std::vector<mw::ui::SurfaceHandle> halves_;
};
