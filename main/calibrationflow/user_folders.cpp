/*
 * Finds the home folder and, from it, the Downloads folder. downloadsFolder() asks the user's XDG
 * directory file first and falls back to "Downloads" under the home folder, which must then exist;
 * a path from the file is returned without that check. No state is kept, so each call reads the
 * environment again.
 */
#include "main/calibrationflow/user_folders.h"

#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace corvex {

namespace {

// stat follows links, so a linked Downloads folder counts.
bool isFolder(const std::filesystem::path &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The value of XDG_DOWNLOAD_DIR: "$HOME/..." or an absolute path, in double quotes, with
// backslash escapes. None for any other form, or when it names the home folder itself (which
// the file uses to say the folder is switched off).
std::optional<std::filesystem::path> xdgDownloads(const std::filesystem::path &home) {
    std::filesystem::path config;
    // A relative XDG_CONFIG_HOME is ignored, as the XDG rules ask.
    if (const char *c = std::getenv("XDG_CONFIG_HOME"); c && *c == '/')
        config = c;
    else
        config = home / ".config";
    std::ifstream in(config / "user-dirs.dirs");
    std::string line;
    std::optional<std::filesystem::path> found;
    // Bounds the work on a huge or damaged file. A missing file gives no lines, so found stays
    // empty.
    for (int lines = 0; lines < 1000 && std::getline(in, line); ++lines) {
        if (line.size() > 4096) continue;
        std::size_t at = line.find_first_not_of(" \t");
        if (at == std::string::npos || line.compare(at, 17, "XDG_DOWNLOAD_DIR=") != 0) continue;
        std::string value = line.substr(at + 17);
        if (value.size() < 2 || value.front() != '"') continue;
        std::string text;
        bool closed = false;
        for (std::size_t i = 1; i < value.size(); ++i) {
            if (value[i] == '\\' && i + 1 < value.size()) {
                text += value[++i];
            } else if (value[i] == '"') {
                closed = true;
                break;
            } else {
                text += value[i];
            }
        }
        if (!closed) continue;
        std::filesystem::path path;
        // With home /home/a, "$HOME/Pictures" becomes /home/a/Pictures, while "$HOMER/x" is
        // refused because "$HOME" must be followed by a slash or the end.
        if (text.rfind("$HOME", 0) == 0 && (text.size() == 5 || text[5] == '/'))
            path = home.string() + text.substr(5);
        else if (!text.empty() && text.front() == '/')
            path = text;
        else
            continue;
        // The loop goes on, so a later valid assignment replaces an earlier one, as it would in a
        // shell.
        found = path;
    }
    // Makes "/home/a/" and "/home/a" compare equal.
    auto plain = [](const std::filesystem::path &p) {
        std::string text = p.lexically_normal().string();
        while (text.size() > 1 && text.back() == '/')
            text.pop_back();
        return text;
    };
    if (found && plain(*found) == plain(home)) return std::nullopt;
    return found;
}

} // namespace

std::filesystem::path homeFolder() {
    if (const char *h = std::getenv("HOME"); h && *h) return h;
    if (const passwd *pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return {};
}

std::optional<std::filesystem::path> downloadsFolder() {
    std::filesystem::path home = homeFolder();
    if (home.empty()) return std::nullopt;
    if (std::optional<std::filesystem::path> xdg = xdgDownloads(home)) return xdg;
    if (isFolder(home / "Downloads")) return home / "Downloads";
    return std::nullopt;
}

} // namespace corvex
