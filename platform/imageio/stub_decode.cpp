/*
 * Answers each imageio call with its failure value, reading none of the bytes, paths or images it
 * is given, so a caller sees what an unreadable picture would give. thumbnail.cpp defines many of
 * the same functions, so a program links one or the other.
 */
#include "platform/imageio/imageio.h"

namespace mw::imageio {

Format sniff(std::span<const std::uint8_t>) {
    return Format::unknown;
}
std::optional<Image> decodeThumbnail(std::span<const std::uint8_t>, int) {
    return std::nullopt;
}
std::optional<Metadata> readMetadata(std::span<const std::uint8_t>) {
    return std::nullopt;
}
std::optional<std::vector<std::uint8_t>> readFile(const std::filesystem::path &) {
    return std::nullopt;
}
std::optional<Image> loadThumbnail(const std::filesystem::path &, int) {
    return std::nullopt;
}
std::optional<Metadata> readMetadata(const std::filesystem::path &) {
    return std::nullopt;
}
std::optional<Image> scaled(const Image &, std::int64_t, std::int64_t) {
    return std::nullopt;
}
bool writePng(int, const Image &) {
    return false;
}

} // namespace mw::imageio
