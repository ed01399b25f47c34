// Choosing one file to open: the desktop portal's file chooser, else "zenity --file-selection",
// run off the main thread with the answer handed back on the main queue. With neither it
// answers "cancelled" and says so once on standard error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

struct mw_dispatch;
struct mw_main_queue;

namespace mw::filechooser {

struct FileChooser {
    std::string title;       // the chooser's message
    std::string acceptLabel; // the open button's text, where the chooser takes one
    std::optional<std::filesystem::path> folder; // where it opens
    mw_dispatch *dispatch = nullptr;             // runs the dialog
    mw_main_queue *mainQueue = nullptr;          // gets the answer
    // Where to ask: the portal on this bus (empty: the session bus), then this program.
    std::string portalBus;
    bool usePortal = true;
    std::filesystem::path zenity = "/usr/bin/zenity";
    std::int64_t timeoutNs = 3600LL * 1000000000LL; // a dialog left open longer is closed

    // Answers once on the main queue: the chosen file, or none when cancelled.
    void choose(std::function<void(std::optional<std::filesystem::path>)> answer) const;

    // The file a finished zenity run chose: its first line, when it names a path.
    static std::optional<std::filesystem::path> chosenFile(int exitCode, const std::string &out);
};

} // namespace mw::filechooser
