/*
 * Turns a drawn image into the tightly packed bytes a tray icon needs, in one pass: each source
 * row is found through its stride, while the output pointer runs on without gaps.
 */
#include "platform/tray/tray_pixmap.h"

#include <algorithm>
#include <cmath>

namespace mw {

TrayPixmap makeTrayPixmap(const PixelsView &image, double alphaScale) {
    TrayPixmap out;
    if (!image.data || image.width < 1 || image.height < 1 || image.width > kTrayPixmapMaxSide ||
        image.height > kTrayPixmapMaxSide || image.stride < static_cast<size_t>(image.width) * 4)
        return out;
    // NaN counts as nothing shown.
    const double scale = alphaScale >= 0 ? std::min(alphaScale, 1.0) : 0;
    const bool bgra = image.order == PixelOrder::bgra;
    out.width = image.width;
    out.height = image.height;
    out.argb.resize(static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4);
    uint8_t *o = out.argb.data();
    for (int y = 0; y < image.height; ++y) {
        const uint8_t *row = image.data + static_cast<size_t>(y) * image.stride;
        for (int x = 0; x < image.width; ++x, o += 4) {
            const uint8_t *p = row + static_cast<size_t>(x) * 4;
            const unsigned a = p[3];
            unsigned rgb[3] = {p[bgra ? 2 : 0], p[1], p[bgra ? 0 : 2]};
            // Must come before the division by alpha below.
            if (a == 0) {
                o[0] = o[1] = o[2] = o[3] = 0;
                continue;
            }
            // Adding a / 2 rounds to nearest: c = 64 at a = 128 gives (16320 + 64) / 128 = 128.
            // The cap catches a colour larger than its alpha.
            if (image.premultiplied && a < 255)
                for (unsigned &c : rgb)
                    c = std::min(255u, (c * 255 + a / 2) / a);
            // Only alpha is scaled, as the colours are no longer multiplied by it: 255 at 0.5
            // becomes 128.
            o[0] = static_cast<uint8_t>(std::lround(a * scale));
            o[1] = static_cast<uint8_t>(rgb[0]);
            o[2] = static_cast<uint8_t>(rgb[1]);
            o[3] = static_cast<uint8_t>(rgb[2]);
        }
    }
    return out;
}

} // namespace mw
