#include "main/calibrationflow/photo_import.h"

namespace corvex {

std::string_view rawValue(PhotoShot shot) {
    switch (shot) {
    case PhotoShot::white:
        return "white";
    case PhotoShot::grey:
        return "grey";
    case PhotoShot::check:
        return "check";
    }
    return "white";
}

std::string_view rawValue(PhotoOrigin origin) {
    switch (origin) {
    case PhotoOrigin::iphone:
        return "iphone";
    case PhotoOrigin::airDrop:
        return "airDrop";
    case PhotoOrigin::chosen:
        return "chosen";
    }
    return "chosen";
}

std::filesystem::path PhotoImport::defaultFolder() {
    return {};
}
std::filesystem::path PhotoImport::ensureFolder(const std::filesystem::path &folder) {
    return folder;
}
ImportedPhoto PhotoImport::importImage(const mw::imageio::Image &, PhotoShot, PhotoOrigin,
                                       const std::filesystem::path &) {
    throw Failure::unreadablePhoto();
}
ImportedPhoto PhotoImport::importFile(const std::filesystem::path &, PhotoShot, PhotoOrigin,
                                      const std::filesystem::path &) {
    throw Failure::unreadableFile();
}
std::string PhotoImport::fileExtension(const std::filesystem::path &) {
    return "jpg";
}
std::optional<PhotoMetadata> PhotoImport::readMetadata(const std::filesystem::path &) {
    return std::nullopt;
}

} // namespace corvex
