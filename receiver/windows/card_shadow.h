// A card's soft shadow that only grows and shrinks with its card: blurred once, at one pixel to
// eight points (it has no detail finer than that), and kept as four bitmaps round the part the
// opaque card always hides, so a frame of the card's travel stretches those bands instead of
// blurring the whole shadow again. Each band is a layer of its own (below the card's picture)
// whose opacity is the shadow's. Main thread.
#pragma once

#include "platform/ui/layer.h"
#include "platform/ui/path.h"

#include <vector>

// `shape`, `radius` and `offset` as a layer's shadow path, radius and offset, in the card's
// space (y-up); `hidden`: what the card covers opaquely at every moment, never drawn.
std::vector<mw::ui::LayerRef> mw_card_shadow_bands(const mw::ui::Path &shape, double radius,
                                                   mw::ui::Size offset, const mw::ui::Rect &hidden);
