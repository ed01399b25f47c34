/*
 * Turns a photo file or an already decoded image into a size-limited RGBA frame, throwing a
 * Failure with finished text when that cannot be done.
 */
#include "main/calibration/photo_frame.h"

#include "main/foundation/words.h"

#include <cmath>

namespace corvex {

Failure Failure::unreadableFile() {
    return Failure(Words::text(Words::Key::unreadableFile));
}
Failure Failure::unreadablePhoto() {
    return Failure(Words::text(Words::Key::unreadablePhoto));
}

Photo Photo::load(const std::filesystem::path &file) {
    std::optional<mw::imageio::Image> image = mw::imageio::loadThumbnail(file, int(kMaxSide));
    if (!image) throw Failure::unreadableFile();
    return Photo{image->width, image->height, std::move(image->rgba)};
}

Photo makeRGBAFrame(const mw::imageio::Image &image) {
    std::int64_t longer = std::max(image.width, image.height);
    // The sides are tested before the product, so a negative side never becomes a huge unsigned
    // count.
    if (longer <= 0 || image.width <= 0 || image.height <= 0 ||
        image.rgba.size() != std::uint64_t(image.width) * std::uint64_t(image.height) * 4)
        throw Failure::unreadablePhoto();
    // Capped at 1 so that small images keep their size. A 4000 × 3000 image gets 0.5 and becomes
    // 2000 × 1500.
    double scale = std::min(double(Photo::kMaxSide) / double(longer), 1.0);
    // std::round rounds halves away from zero.
    std::int64_t w = std::max<std::int64_t>(1, std::llround(double(image.width) * scale));
    // A 5000 × 1 strip would round 0.4 down to 0 rows without the minimum.
    std::int64_t h = std::max<std::int64_t>(1, std::llround(double(image.height) * scale));
    if (w == image.width && h == image.height) return Photo{w, h, image.rgba};
    std::optional<mw::imageio::Image> out = mw::imageio::scaled(image, w, h);
    if (!out) throw Failure::unreadablePhoto();
    return Photo{out->width, out->height, std::move(out->rgba)};
}

} // namespace corvex
