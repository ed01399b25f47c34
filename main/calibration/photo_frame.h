// The one frame every photo of the test screen becomes before the analysis reads it: 8-bit RGBA
// in sRGB, alpha premultiplied and last, rows with no padding, the longer side at most 2000
// pixels; and the error every photo step throws, carrying the finished text to show the user.
#pragma once

#include "platform/imageio/imageio.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

namespace corvex {

struct Failure : std::exception {
    std::string message;
    explicit Failure(std::string text) : message(std::move(text)) {}
    const char *what() const noexcept override { return message.c_str(); }

    // The two texts of photo steps, in the app's language.
    static Failure unreadableFile();  // "That file isn’t a photo this Mac can read."
    static Failure unreadablePhoto(); // "That photo couldn’t be read."
};

struct Photo {
    static constexpr std::int64_t kMaxSide = 2000;

    std::int64_t width = 0;
    std::int64_t height = 0;
    std::vector<std::uint8_t> rgba; // width × height × 4

    // Reads the file (never through a link), decoding straight to the reduced size, upright as
    // its orientation tag says. Throws Failure::unreadableFile() when it is not a photo that can
    // be read.
    static Photo load(const std::filesystem::path &file);
};

// An image already decoded and upright, scaled with high quality so the longer side is at most
// 2000 (never enlarged; sides rounded half away from zero, at least 1). Throws
// Failure::unreadablePhoto() for an image with no pixels or malformed bytes.
Photo makeRGBAFrame(const mw::imageio::Image &image);

} // namespace corvex
