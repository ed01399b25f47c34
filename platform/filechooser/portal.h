// The desktop portal's file chooser (org.freedesktop.portal.FileChooser.OpenFile) for one
// photo. Blocking: it waits for the user's answer, so it runs off the main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace mw::filechooser {

struct PortalRequest {
    std::string busAddress; // empty: the user's session bus
    std::string title;
    std::string acceptLabel;
    std::optional<std::filesystem::path> folder;
    std::int64_t timeoutNs = 0; // how long to wait for the user
};

struct PortalAnswer {
    enum class Kind { chosen, cancelled, unavailable };
    Kind kind = Kind::unavailable;
    std::optional<std::filesystem::path> file; // chosen
};

PortalAnswer openFileThroughPortal(const PortalRequest &request);

// A local file's path from a "file://" URI (percent escapes decoded); none for any other URI,
// a host other than localhost, or an escape that decodes to a zero byte.
std::optional<std::filesystem::path> pathFromFileUri(const std::string &uri);

} // namespace mw::filechooser
