// Draws a layer tree as it is presented at a media time.
#pragma once

#include "platform/ui/colour.h"
#include "platform/ui/geometry.h"
#include "platform/ui/path.h"

namespace mw::ui {

class Canvas;
class Layer;
class Surface;

// Draws `layer` into the canvas's current space, which is taken as the layer's superlayer
// space.
void renderLayer(const Layer &layer, Canvas &canvas, double time);
// Clears the surface and draws the tree with the root's superlayer space being the surface's
// y-up points.
void renderLayerTree(const Layer &root, Surface &surface, double time);
// The same without the root's own opacity, which it answers for the caller to apply where it
// composes the surface (a whole-surface group saved); 1 when it was applied here after all (a
// cross-fade of the root), 0 when nothing was drawn.
double renderLayerTreeWithoutRootOpacity(const Layer &root, Surface &surface, double time);

// Blurs an 8-bit alpha plane in place with three box passes each way, together close to a
// Gaussian of standard deviation `sigma` pixels.
// Fills a path with a soft shadow under it, as a drawing shadow does: `offset` is in the
// canvas's current space and `blurRadius` is about twice the blur's standard deviation.
void fillWithShadow(Canvas &canvas, const Path &path, Colour fill, Colour shadow, Size offset,
                    double blurRadius);

void blurAlpha(unsigned char *data, int width, int height, int stride, double sigma);

} // namespace mw::ui
