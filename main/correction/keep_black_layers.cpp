/*
 * Builds the filter, layer and images that keep black draws with. The makers that take bytes check
 * the size through sizeFits, then give imageOf a lambda that decodes one pixel to 8-bit codes.
 * cellMaskImage reaches the same route by way of cellMaskBytes and makeRGBAImage.
 * keepBlackAvailable answers by actually building the backdrop layer, which in turn requires the
 * multiply-colour filter.
 */
#include "main/correction/keep_black_layers.h"

#include "main/correction/keep_black.h"
#include "platform/ui/compositor.h"
#include "platform/ui/surface.h"

#include <cairo.h>

#include <memory>

namespace corvex {

using namespace mw::ui;

namespace {

constexpr int kMaxImageSide = 16384;

bool sizeFits(std::size_t bytes, int width, int height, int bytesPerPixel) {
    if (width < 1 || height < 1 || width > kMaxImageSide || height > kMaxImageSide) return false;
    // Each factor is widened first: 16384 × 16384 × 8 is 2^31, too large for a 32-bit int.
    return bytes >= std::size_t(width) * std::size_t(height) * std::size_t(bytesPerPixel);
}

// `pixel(i)` gives premultiplied (r, g, b, a) codes of pixel i.
template <class PixelAt> Image imageOf(int width, int height, PixelAt pixel) {
    auto surface = std::make_shared<Surface>(width, height, 1);
    // Cairo requires a flush before its pixels are touched directly and a mark_dirty afterwards.
    cairo_surface_flush(surface->cairo());
    unsigned char *data = cairo_image_surface_get_data(surface->cairo());
    const int stride = cairo_image_surface_get_stride(surface->cairo());
    for (int y = 0; y < height; ++y) {
        // Rows are found by cairo's stride, which may be longer than the pixels need, whereas the
        // source index assumes tightly packed rows.
        auto *row = reinterpret_cast<std::uint32_t *>(data + std::size_t(y) * std::size_t(stride));
        for (int x = 0; x < width; ++x) {
            auto [r, g, b, a] = pixel(std::size_t(y) * std::size_t(width) + std::size_t(x));
            // Premultiplied colour never exceeds its alpha in cairo's format.
            r = std::min(r, a), g = std::min(g, a), b = std::min(b, a);
            // Alpha sits in the top bits of a native 32-bit word, so composing it by shifts works
            // in either byte order.
            row[x] = std::uint32_t(a) << 24 | std::uint32_t(r) << 16 | std::uint32_t(g) << 8 | b;
        }
    }
    cairo_surface_mark_dirty(surface->cairo());
    return Image::fromSurface(std::move(surface));
}

struct Codes {
    std::uint32_t r, g, b, a;
};

} // namespace

std::optional<Filter> makeMultiplyColorFilter(const CompositorTable &table, Colour colour) {
    std::optional<Filter> f = table.make(FilterType::multiplyColor);
    if (f) f->colour = colour;
    return f;
}

LayerRef makeKeepBlackBackdropLayer(const CompositorTable &table) {
    // This filter is made only to learn whether the table offers it, and is then dropped; the
    // caller attaches its own.
    if (!makeMultiplyColorFilter(table, {1, 1, 1, 1})) return nullptr;
    return makeBackdropLayer(table);
}

bool keepBlackAvailable(const CompositorTable &table) {
    return makeKeepBlackBackdropLayer(table) != nullptr;
}

std::optional<Image> makeRGBAImage(std::span<const std::uint8_t> bytes, int width, int height) {
    if (!sizeFits(bytes.size(), width, height, 4)) return std::nullopt;
    return imageOf(width, height, [&](std::size_t i) {
        const std::uint8_t *p = bytes.data() + i * 4;
        return Codes{p[0], p[1], p[2], p[3]};
    });
}

std::optional<Image> makeRGBA16Image(std::span<const std::uint8_t> bytes, int width, int height) {
    if (!sizeFits(bytes.size(), width, height, 8)) return std::nullopt;
    auto code = [](const std::uint8_t *p) {
        std::uint32_t v = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8;
        // Adding 32767 before the division rounds to the nearest code: 32768 gives 128 and 65535
        // gives 255. The largest product still fits in 32 bits.
        return (v * 255 + 32767) / 65535;
    };
    return imageOf(width, height, [&](std::size_t i) {
        const std::uint8_t *p = bytes.data() + i * 8;
        return Codes{code(p), code(p + 2), code(p + 4), code(p + 6)};
    });
}

std::optional<Image> cellMaskImage(std::span<const double> cells, int columns, int rows,
                                   double peak) {
    auto bytes = cellMaskBytes(cells, columns, rows, peak);
    if (!bytes) return std::nullopt;
    return makeRGBAImage(*bytes, columns, rows);
}

} // namespace corvex
