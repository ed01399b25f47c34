// Photos from files: JPEG (libjpeg-turbo), PNG (libpng) and HEIC (libheif) decoded to 8-bit
// premultiplied sRGB RGBA, upright as their orientation tag says, reduced to a longest side; their
// header metadata; a PNG writer; and the content types the file names stand for.
//
// Every byte of a file is hostile: decoders never exit or read past a buffer, and refuse what
// they cannot bound (PNG at most 100 megapixels and 30,000 pixels a side, HEIC at most 10,000
// pixels a side, since its decoder bounds only a square; files at most kMaxFileBytes). A refusal
// is an empty answer, never an exception.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mw::imageio {

inline constexpr std::int64_t kMaxPixels = 100'000'000;
inline constexpr std::int64_t kMaxSide = 30'000;
inline constexpr std::int64_t kMaxFileBytes = std::int64_t(256) << 20;

// 8-bit RGBA, sRGB, alpha premultiplied, rows top to bottom with no padding.
struct Image {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::vector<std::uint8_t> rgba; // width × height × 4
};

// What a file's header says (sizes as stored, before any orientation).
struct Metadata {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::optional<std::string> colourModel;      // "RGB", "Gray" or "CMYK"
    std::optional<std::string> profile;          // the embedded ICC profile's description
    std::int64_t orientation = 1;                // the EXIF orientation tag, 1…8
    std::optional<std::string> dateTimeOriginal; // EXIF text as written ("2024:03:05 14:07:09")
};

enum class Format { unknown, jpeg, png, heic };

// The decoder for these bytes, by their signature (never by the file's name).
Format sniff(std::span<const std::uint8_t> bytes);

// Decodes, converts an embedded ICC profile to sRGB (relative colorimetric; none counts as
// sRGB), scales so the longer side is at most maxSide (never enlarging) with Cairo's best filter,
// and applies the orientation (HEIC's own rotations and mirrors are applied by libheif, EXIF's
// not again). Null when the bytes are not a photo these decoders can read within the limits.
std::optional<Image> decodeThumbnail(std::span<const std::uint8_t> bytes, int maxSide);
std::optional<Metadata> readMetadata(std::span<const std::uint8_t> bytes);

// A regular file (never through a link, never a FIFO or device), at most kMaxFileBytes; null
// otherwise.
std::optional<std::vector<std::uint8_t>> readFile(const std::filesystem::path &path);
std::optional<Image> loadThumbnail(const std::filesystem::path &path, int maxSide);
std::optional<Metadata> readMetadata(const std::filesystem::path &path);

// The image drawn into width × height (each 1…16384) with Cairo's best filter; the source is
// premultiplied RGBA. Null when a size is out of range or the source is malformed.
std::optional<Image> scaled(const Image &source, std::int64_t width, std::int64_t height);

// Writes the image as an 8-bit RGBA PNG (alpha made straight again) to an open descriptor.
bool writePng(int fd, const Image &image);

// A file name's type, by its extension (case-insensitive).
struct ContentType {
    std::string_view identifier;         // "public.jpeg", "public.png", ...
    std::string_view preferredExtension; // "jpeg", "png", ...
    bool image = false;                  // conforms to "public.image"
    bool decodable = false;              // one of this layer's decoders reads it
};
std::optional<ContentType> contentTypeForExtension(std::string_view extension);
std::optional<ContentType> contentTypeForPath(const std::filesystem::path &path);

} // namespace mw::imageio
