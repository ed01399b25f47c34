// What the decoders hand to the thumbnail step: pixels in Cairo's ARGB32 layout (native-endian
// premultiplied words, rows of 4 × width bytes), already in sRGB, with the orientation still to
// apply and the header's metadata. A canvas turns decoder rows of any layout into those words.
#pragma once

#include "platform/imageio/imageio.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace mw::imageio {

enum class Layout { gray, rgb, rgba, cmyk, cmykInverted };

struct Decoded {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::vector<std::uint8_t> argb;
    int orientation = 1; // still to apply (1 when the decoder applied it)
};

class Canvas {
  public:
    Canvas();
    ~Canvas();
    Canvas(const Canvas &) = delete;
    Canvas &operator=(const Canvas &) = delete;

    // Allocates width × height words (zero) and, when the profile describes the layout's colour
    // space, a transform from it to sRGB. False when the size is out of the limits or memory runs
    // out; never throws.
    bool init(std::int64_t width, std::int64_t height, Layout layout,
              std::span<const std::uint8_t> icc, std::int64_t maxPixels = kMaxPixels);
    // One row of `width` pixels in the layout.
    void putRow(std::int64_t y, const std::uint8_t *row);
    // The canvas's own rows, for a decoder that writes RGBA rows straight in (interlaced PNG);
    // convertInPlace then turns them into words.
    std::uint8_t *row(std::int64_t y) { return pixels_.data() + std::size_t(y * width_ * 4); }
    void convertInPlace();
    // True when rows pass through an ICC transform; otherwise an opaque decoder may write its
    // finished words straight into row(y).
    bool transforms() const { return transform_ != nullptr; }
    Decoded take(int orientation);

  private:
    void convert(const std::uint8_t *in, std::uint8_t *out);
    std::int64_t width_ = 0;
    std::int64_t height_ = 0;
    Layout layout_ = Layout::rgb;
    std::vector<std::uint8_t> pixels_;
    std::vector<std::uint8_t> scratch_;
    void *transform_ = nullptr; // cmsHTRANSFORM
};

// The description of an ICC profile (en-US), when it parses.
std::optional<std::string> profileDescription(std::span<const std::uint8_t> icc);

// Orientation (1…8, else 1) and DateTimeOriginal from an EXIF block: a TIFF header, with or
// without the "Exif\0\0" prefix.
struct ExifTags {
    int orientation = 1;
    std::optional<std::string> dateTimeOriginal;
};
ExifTags readExif(std::span<const std::uint8_t> exif);

// Each decoder: the header's metadata only, or the picture (JPEG reduced by DCT scaling toward
// maxSide; PNG and HEIC in full).
std::optional<Metadata> jpegMetadata(std::span<const std::uint8_t> bytes);
std::optional<Decoded> jpegDecode(std::span<const std::uint8_t> bytes, int maxSide);
std::optional<Metadata> pngMetadata(std::span<const std::uint8_t> bytes);
std::optional<Decoded> pngDecode(std::span<const std::uint8_t> bytes);
std::optional<Metadata> heicMetadata(std::span<const std::uint8_t> bytes);
std::optional<Decoded> heicDecode(std::span<const std::uint8_t> bytes);

} // namespace mw::imageio
