// The analysis's sRGB pictures (test screen, tint preview) as images the window layer draws.
#pragma once

#include "main/calibration/srgb_image.h"
#include "platform/ui/image.h"

#include <optional>

namespace corvex {

// At `scale` pixels a point; none for an empty picture or one whose rows are shorter than its
// width says.
std::optional<mw::ui::Image> uiImage(const SrgbImage &picture, double scale = 1);

} // namespace corvex
