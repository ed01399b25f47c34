// The open-file chooser of the calibration: "zenity --file-selection" run off the main thread,
// its answer handed back on the main queue. Without zenity it answers "cancelled" and says so
// once on standard error.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

struct mw_dispatch;
struct mw_main_queue;

namespace corvex {

struct PhotoChooser {
    std::filesystem::path program = "/usr/bin/zenity";
    std::string title;                           // the chooser's message
    std::optional<std::filesystem::path> folder; // where it opens (Downloads)
    mw_dispatch *dispatch = nullptr;             // runs the dialog
    mw_main_queue *mainQueue = nullptr;          // gets the answer

    // Answers once on the main queue: the chosen file, or none when cancelled.
    void choose(std::function<void(std::optional<std::filesystem::path>)> answer) const;

    // The file a finished run chose: its first line, when it names a path.
    static std::optional<std::filesystem::path> chosenFile(int exitCode, const std::string &out);
};

} // namespace corvex
