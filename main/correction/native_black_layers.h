// The backdrop pair of a native-black route: one layer takes red away, the other blue, each by
// filtering what lies under the window with one factor and letting a mask of the cells decide
// how much of the filtered screen shows. The filter only scales the screen's own colours, so
// black stays black: in encoded light a cell with reduction r keeps
// (1 − r / peak) + (r / peak) × (1 − peak) = 1 − r of its channel.
#pragma once

#include "main/correction/native_black_route.h"
#include "main/correction/true_black.h"
#include "platform/ui/filter.h"
#include "platform/ui/layer.h"

#include <array>
#include <optional>
#include <span>

namespace corvex::NativeBlack {

// Red's layer, then blue's, each width × height with a plain mask layer that fills it; none
// when the server cannot make both.
std::optional<std::array<mw::ui::LayerRef, 2>>
makeBackdropLayers(const mw::ui::CompositorTable &table, double width, double height);

// Hides the layer when no cell is corrected (then nothing else changes); otherwise gives it
// the channel's filter at 1 − peak and the mask of the cells. False, and no filters left, when
// the filter cannot be made.
bool updateBackdropLayer(const mw::ui::CompositorTable &table, mw::ui::Layer &layer,
                         BackdropFilter kind, int channel, std::span<const double> cells,
                         int columns, int rows, TrueBlack::Space space);

// Scales one channel (2 blue, anything else red) by `value` clamped to 0…1.
std::optional<mw::ui::Filter> makeBackdropFilter(const mw::ui::CompositorTable &table,
                                                 BackdropFilter kind, int channel, double value);
// The identity with the channel's own entry (12 for blue, else 0) set to value in 0…1.
mw::ui::ColourMatrix channelMatrix(int channel, double value);

} // namespace corvex::NativeBlack
