// The user's folders the photo intake uses.
#pragma once

#include <filesystem>
#include <optional>

namespace corvex {

// $HOME, else the password entry's home; empty when neither names one.
std::filesystem::path homeFolder();

// XDG_DOWNLOAD_DIR of $XDG_CONFIG_HOME/user-dirs.dirs (default ~/.config), else ~/Downloads when
// it is a folder, else none.
std::optional<std::filesystem::path> downloadsFolder();

} // namespace corvex
