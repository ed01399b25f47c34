// The tray's icon pixels from a drawn image: alpha un-premultiplied, bytes reordered to ARGB32 in
// network byte order, alpha scaled for an icon drawn disabled.
#pragma once

#include "platform/tray/status_item.h"

#include <cstddef>
#include <cstdint>

namespace mw {

// The byte order of a pixel in memory: R, G, B, A, or B, G, R, A (cairo's ARGB32 words on a
// little-endian machine, as platform/ui's surfaces hold them).
enum class PixelOrder { rgba, bgra };

struct PixelsView {
    const uint8_t *data = nullptr;
    int width = 0;
    int height = 0;
    size_t stride = 0; // bytes from one row to the next, at least width * 4
    PixelOrder order = PixelOrder::rgba;
    bool premultiplied = true;
};

// An icon drawn disabled shows at half its alpha.
inline constexpr double kTrayDisabledAlpha = 0.5;

// Sides beyond this are no tray icon; such an image gives an empty pixmap.
inline constexpr int kTrayPixmapMaxSide = 1024;

// Every pixel's alpha is multiplied by alphaScale (clamped to 0…1) after un-premultiplying; a
// clear pixel is all zero. An image without data, of a side outside 1…kTrayPixmapMaxSide, or
// with a stride under width * 4 gives an empty pixmap (0 × 0, no bytes).
TrayPixmap makeTrayPixmap(const PixelsView &image, double alphaScale = 1);

} // namespace mw
