/*
 * Turns one colour into a small image of identical 16-bit pixels and hosts a list of layers in a
 * window.
 */
#include "main/probes/probe_layers.h"

#include "main/correction/keep_black_layers.h"
#include "platform/ui/view.h"

#include <algorithm>
#include <cmath>

namespace corvex::TrueBlackProbe {

using namespace mw::ui;

namespace {

std::uint16_t code16(double v) {
    // The negated test also sends NaN to 0, which a plain `v <= 0` would let through to lround.
    // For 0.5 the product is 32767.5, which gives 32768, stored below as the bytes 00 80.
    if (!(v > 0)) return 0;
    return static_cast<std::uint16_t>(std::lround(std::min(v, 1.0) * 65535.0));
}

} // namespace

std::optional<std::vector<std::uint8_t>> pixelImageBytes(int side,
                                                         const TrueBlack::LayerPixel &pixel) {
    // The upper bound also keeps `side * side` within int: 4096 squared is 16,777,216 pixels, or
    // 128 MiB at 8 bytes each.
    if (side <= 0 || side > 4096) return std::nullopt;
    const std::uint16_t codes[4] = {code16(pixel.red), code16(pixel.green), code16(pixel.blue),
                                    code16(pixel.alpha)};
    std::vector<std::uint8_t> out;
    out.reserve(size_t(side) * size_t(side) * 8);
    for (int i = 0; i < side * side; ++i)
        for (std::uint16_t c : codes) {
            out.push_back(static_cast<std::uint8_t>(c & 0xff));
            out.push_back(static_cast<std::uint8_t>(c >> 8));
        }
    return out;
}

std::optional<Image> pixelImage(int side, const TrueBlack::LayerPixel &pixel) {
    auto bytes = pixelImageBytes(side, pixel);
    if (!bytes) return std::nullopt;
    return makeRGBA16Image(*bytes, side, side);
}

void installLayers(const std::vector<LayerRef> &layers, Window &window) {
    // Only the frame's size is used; the content view has its own origin at 0, 0.
    const Rect frame = window.frame();
    ViewRef content = View::make(Rect::make(0, 0, frame.width(), frame.height()));
    content->setWantsLayer(true);
    Layer *root = content->layer();
    root->setActionsEnabled(false);
    root->setContentsGravity(ContentsGravity::resize);
    for (const LayerRef &l : layers)
        root->addSublayer(l);
    window.setContentView(content);
}

} // namespace corvex::TrueBlackProbe
