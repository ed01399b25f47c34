// Images: pixels, or drawn by a handler at whatever scale they are drawn; a template image is
// only an alpha mask, filled with the colour the caller tints it with.
#pragma once

#include "platform/ui/colour.h"
#include "platform/ui/geometry.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace mw::ui {

class Canvas;
class Surface;

class Image {
  public:
    // Draws the image's content into `rect` (the image's own bounds, at origin 0, 0).
    using DrawHandler = std::function<void(Canvas &, const Rect &rect)>;

    Image() = default;
    // A pixel image; `scale` pixels a point decide its size in points.
    static Image fromSurface(std::shared_ptr<const Surface> pixels);
    // A PNG file; none when it cannot be read.
    static std::optional<Image> loadPng(const std::string &path, double scale = 1);
    static Image drawn(Size size, DrawHandler handler);

    // The same image used as an alpha mask.
    Image asTemplate(bool isTemplate = true) const;
    // The same pixel image, told once where its ink lies (the smallest pixel rectangle outside
    // which every pixel is clear): drawing then skips the clear margin, pixel for pixel the
    // same. Only for pixels that no longer change; an image without pixels stays as it is.
    Image withInkBounds() const;

    // What assistive technology reads for the image; a function gives it when it is asked
    // for (texts of the app's language load on first use).
    std::string accessibilityDescription() const {
        return description_ ? description_() : std::string();
    }
    Image withAccessibilityDescription(std::string text) const;
    Image withAccessibilityDescription(std::function<std::string()> text) const;

    bool isEmpty() const { return !pixels_ && !handler_; }
    bool isTemplate() const { return template_; }
    Size size() const { return size_; }
    const Surface *pixels() const { return pixels_.get(); }

    // Draws the whole image scaled into `dest` with `alpha`. A template image is filled with
    // `tint` (black when none); a tint on a plain image is ignored.
    void draw(Canvas &canvas, const Rect &dest, double alpha = 1,
              std::optional<Colour> tint = std::nullopt) const;

  private:
    std::shared_ptr<const Surface> pixels_;
    std::shared_ptr<const DrawHandler> handler_;
    Size size_;
    // Pixel columns and rows [x0, x1) × [y0, y1), y-down, that hold every pixel not clear.
    struct Ink {
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    };
    std::optional<Ink> ink_;
    bool template_ = false;
    std::function<std::string()> description_;
};

} // namespace mw::ui
