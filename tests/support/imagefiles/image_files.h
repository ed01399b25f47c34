// Image files made in the test: encoders for JPEG (libjpeg), PNG (libpng) and HEIC (libheif),
// EXIF blocks written byte by byte, and ICC profiles built with lcms2.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace mwtest {

// Straight-alpha RGBA, rows top to bottom.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;

    static Picture filled(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                          std::uint8_t a = 255);
    // Four quadrants of distinct colours (red, green / blue, white), so any turn or mirror
    // shows.
    static Picture quadrants(int width, int height);
    const std::uint8_t *at(int x, int y) const { return rgba.data() + (y * width + x) * 4; }
    std::uint8_t *at(int x, int y) { return rgba.data() + (y * width + x) * 4; }
};

// The picture as a camera stores it under an EXIF orientation tag: upright = what the tag
// turns it into.
Picture storedForOrientation(const Picture &upright, int orientation);

// A little-endian TIFF block (no "Exif" prefix) with the tags given.
std::vector<std::uint8_t> exifBlock(std::optional<int> orientation,
                                    std::optional<std::string> dateTimeOriginal = {});

struct JpegOptions {
    enum class Colour { rgb, gray, cmyk, cmykAdobe };
    Colour colour = Colour::rgb;
    int quality = 95;
    bool progressive = false;
    std::vector<std::uint8_t> exif = {}; // TIFF block, written as APP1 "Exif\0\0" + block
    std::vector<std::uint8_t> icc = {};
};
std::vector<std::uint8_t> encodeJpeg(const Picture &picture, const JpegOptions &options = {});

struct PngOptions {
    enum class Colour { rgba, rgb, gray, grayAlpha, palette };
    Colour colour = Colour::rgba;
    int bitDepth = 8; // 8 or 16 (not for palette)
    bool interlaced = false;
    std::vector<std::uint8_t> exif = {};
    bool exifAfterPicture = false;
    std::vector<std::uint8_t> icc = {};
};
std::vector<std::uint8_t> encodePng(const Picture &picture, const PngOptions &options = {});
// A PNG signature and an IHDR chunk of this size (correct CRC), then one tiny IDAT and IEND:
// the header lies about how much picture follows.
std::vector<std::uint8_t> pngHeaderOnly(std::uint32_t width, std::uint32_t height);

// HEIC through libheif (x265): `orientation` is written as irot/imir boxes; `exif` as the EXIF
// item. Empty when the encoder is missing.
std::vector<std::uint8_t> encodeHeic(const Picture &picture, int orientation = 1,
                                     const std::vector<std::uint8_t> &exif = {});

// An RGB display profile with the P3 primaries, D65 white and the sRGB curve, described as
// `description`.
std::vector<std::uint8_t> displayP3Profile(const std::string &description = "Display P3");
// A CMYK profile is too large to build here; a grey profile with the sRGB curve.
std::vector<std::uint8_t> grayProfile(const std::string &description = "Grey");

void writeFile(const std::filesystem::path &path, const std::vector<std::uint8_t> &bytes);

} // namespace mwtest
