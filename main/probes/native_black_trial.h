// One trial of the native-black probe: black, white and grey squares just below the variant's
// level, the variant's layers over them in a clear probe window at its level, and the screen
// read before and after the probe window shows. It decides nothing itself.
#pragma once

#include "main/probes/native_black_model.h"
#include "main/probes/probe_stage.h"
#include "platform/ui/filter.h"
#include "platform/ui/layer.h"

#include <optional>
#include <vector>

namespace corvex::NativeBlackProbe {

// The kind's layers for a width × height probe window; none where the server cannot make them.
std::optional<std::vector<mw::ui::LayerRef>>
makeLayers(const mw::ui::CompositorTable &table, const Kind &kind, double width, double height);

Samples measure(ProbeStage &stage, const Variant &variant);

} // namespace corvex::NativeBlackProbe
