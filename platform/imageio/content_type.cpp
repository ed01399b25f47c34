/*
 * Maps a file extension to its content type through a fixed table, ignoring case. The path form
 * cuts out the extension and asks the extension form; both give nullopt for an unknown one.
 */
#include "platform/imageio/imageio.h"

#include <array>
#include <cctype>

namespace mw::imageio {

namespace {

// Extensions are stored in lower case without the dot, as the lookup compares them.
struct Row {
    std::string_view extension;
    ContentType type;
};

constexpr ContentType kJpeg{"public.jpeg", "jpeg", true, true};
constexpr ContentType kTiff{"public.tiff", "tiff", true, false};

constexpr std::array<Row, 11> kTable{{
    {"jpg", kJpeg},
    {"jpeg", kJpeg},
    {"jpe", kJpeg},
    {"png", {"public.png", "png", true, true}},
    {"heic", {"public.heic", "heic", true, true}},
    {"heif", {"public.heif", "heif", true, true}},
    {"tif", kTiff},
    {"tiff", kTiff},
    {"gif", {"com.compuserve.gif", "gif", true, false}},
    {"bmp", {"com.microsoft.bmp", "bmp", true, false}},
    {"webp", {"org.webmproject.webp", "webp", true, false}},
}};

} // namespace

std::optional<ContentType> contentTypeForExtension(std::string_view extension) {
    if (extension.size() > 8) return std::nullopt;
    std::string lower(extension);
    // tolower needs a non-negative value, hence the cast through unsigned char.
    for (char &c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const Row &row : kTable)
        if (row.extension == lower) return row.type;
    return std::nullopt;
}

std::optional<ContentType> contentTypeForPath(const std::filesystem::path &path) {
    std::string ext = path.filename().extension().string();
    // "photo." yields just "." and ".png" yields nothing, so both stop here; "a.JPG" goes on as
    // "JPG".
    if (ext.size() < 2) return std::nullopt;
    return contentTypeForExtension(std::string_view(ext).substr(1));
}

} // namespace mw::imageio
