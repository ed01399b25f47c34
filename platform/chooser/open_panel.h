// The open panel: one file chosen by the user. The desktop portal's FileChooser.OpenFile on
// the session bus shows it; where no portal answers, zenity --file-selection does; with
// neither, the panel logs that once and answers as cancelled.
//
// Each chooser runs on a thread of its own and its answer reaches the callback on the main
// queue, once: the chosen file, or none when the user cancelled, the panel was closed or nothing
// could show one.
#pragma once

#include "platform/dispatch/main_queue.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mw::chooser {

struct Filter {
    std::string name;
    std::vector<std::string> patterns; // "*.jpg"
};

struct Options {
    std::string title;       // the window's title
    std::string acceptLabel; // the button that chooses
    std::vector<Filter> filters;
    std::optional<std::filesystem::path> folder; // where it opens
    std::string parentWindow;                    // "x11:<hex id>", or empty
    // The fallback program: a path, or a name looked up on PATH.
    std::string zenity = "zenity";
    // How long the portal may take to hand back its request (not the user's choice).
    int callTimeoutMs = 5000;
};

using Answer = std::function<void(std::optional<std::filesystem::path>)>;

// The photo filters of the app's chooser: every image type the decoders read.
std::vector<Filter> imageFilters(const std::string &name);

class OpenPanel {
  public:
    explicit OpenPanel(mw_main_queue *mainQueue);
    ~OpenPanel(); // closes a chooser still open; its answer never comes
    OpenPanel(const OpenPanel &) = delete;
    OpenPanel &operator=(const OpenPanel &) = delete;

    // Shows a chooser (closing one still open, which then answers as cancelled).
    void open(const Options &options, Answer done);
    // Closes the chooser now; it answers as cancelled.
    void close();
    bool isOpen() const;

    struct Run;

  private:
    mw_main_queue *queue_;
    std::shared_ptr<Run> run_;
};

// The path of a "file://" URI, percent-decoded; none for other URIs or a bad escape.
std::optional<std::filesystem::path> pathOfFileUri(const std::string &uri);

} // namespace mw::chooser
