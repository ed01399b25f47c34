// The Photos store: one copy of each calibration photo, named after its shot, in
// "Library/Application Support/app.corvex.CorVex/Photos" under the home folder, and the image
// metadata read back from the copy. Nothing here follows a link or removes a folder.
#pragma once

#include "main/calibration/photo_frame.h"
#include "platform/imageio/imageio.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvex {

enum class PhotoShot { white, grey, check };
enum class PhotoOrigin { iphone, airDrop, chosen };

std::string_view rawValue(PhotoShot shot);     // "white", "grey", "check"
std::string_view rawValue(PhotoOrigin origin); // "iphone", "airDrop", "chosen"

struct ImportedPhoto {
    std::filesystem::path url; // the stored copy
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t bytes = 0;
    PhotoShot shot = PhotoShot::white;
    PhotoOrigin origin = PhotoOrigin::chosen;
};

struct PhotoMetadata {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t bytes = 0;
    std::optional<std::string> colourModel;
    std::optional<std::string> profile;
    std::int64_t orientation = 1;
    std::optional<std::chrono::system_clock::time_point> capturedAt;
};

struct PhotoImport {
    PhotoImport() = delete;

    // Largest file the store copies.
    static constexpr std::int64_t kMaxCopyBytes = mw::imageio::kMaxFileBytes;

    // $HOME (else the password entry's home)/Library/Application Support/app.corvex.CorVex/Photos;
    // not created.
    static std::filesystem::path defaultFolder();
    // Creates the folder and the missing ones above it. Throws Failure::unreadableFile() when it
    // cannot, or when the folder itself is a link or not a folder.
    static std::filesystem::path ensureFolder(const std::filesystem::path &folder);

    // The image as the app's frame (at most 2000 px), written as "<shot>.png", replacing the old.
    static ImportedPhoto importImage(const mw::imageio::Image &image, PhotoShot shot,
                                     PhotoOrigin origin, const std::filesystem::path &folder);
    // The file copied unchanged as "<shot>.<fileExtension>", replacing a file (or link) of that
    // name; a source that already is the destination is used in place. The copy goes to a fresh
    // temporary file renamed over the destination. Throws Failure::unreadableFile() when the
    // source cannot be copied (missing, a link, not a regular file, too large), or
    // Failure::unreadablePhoto() when the copy holds no readable image (the copy stays).
    static ImportedPhoto importFile(const std::filesystem::path &source, PhotoShot shot,
                                    PhotoOrigin origin, const std::filesystem::path &folder);

    // The type's preferred extension ("jpeg" for .JPG), else the name's own extension in lower
    // case when it is 1–8 ASCII letters or digits, else "jpg".
    static std::string fileExtension(const std::filesystem::path &file);

    // None when the file is not an image these decoders read. capturedAt: EXIF
    // DateTimeOriginal "yyyy:MM:dd HH:mm:ss" in the current time zone.
    static std::optional<PhotoMetadata> readMetadata(const std::filesystem::path &file);
};

} // namespace corvex
