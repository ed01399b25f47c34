// Watches the Downloads folder for a photo that arrives after the watch started (a phone's
// share lands there), waits until it has stopped growing, hands the newest one to its owner
// once and stops by itself.
//
// Scans run on the main thread: every 0.5 s on the main queue's clock, and on each folder event,
// as the event descriptor is one of the queue's readers while the watch runs (the app's run loop
// polls them). A timer scan also drains pending folder events, so a loop that never polls the
// descriptor still sees every photo.
//
// Entries are read with lstat semantics: a link, FIFO or folder is never a candidate, whatever
// its name. A file's creation is its birth time where the file system keeps one, else when this
// watch saw the name arrive (never its modification or change time).
#pragma once

#include "platform/dispatch/main_queue.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace corvex {

class PhotoArrival {
  public:
    static constexpr std::int64_t kScanIntervalNs = 500'000'000;

    struct Candidate {
        std::filesystem::path url;
        std::int64_t created = 0; // wall-clock ns
        std::int64_t size = 0;
    };

    // One listed entry, as the lister read it without following links.
    struct Entry {
        std::filesystem::path url;
        bool regular = false;
        std::optional<std::int64_t> created; // birth time (wall-clock ns), when kept
        std::optional<std::int64_t> size;
        bool image = false; // the name's content type is an image
    };
    // The folder's entries in listing order, hidden names skipped; none when it cannot be listed.
    using Lister = std::function<std::optional<std::vector<Entry>>(const std::filesystem::path &)>;

    struct Environment {
        mw_main_queue *mainQueue = nullptr; // runs the timer; required
        // The Downloads folder when unset (downloadsFolder()).
        std::optional<std::filesystem::path> folder;
        // Wall-clock ns; the real wall clock when unset.
        std::function<std::int64_t()> wallNow;
        // The real listing when unset.
        Lister lister;
        // Folder events through inotify; off leaves the timer alone.
        bool events = true;
    };

    // A running watch, or null when there is no Downloads folder (or no main queue). `since` is
    // wall-clock ns: files created at or before it never count.
    static std::unique_ptr<PhotoArrival> make(std::int64_t since,
                                              std::function<void(std::filesystem::path)> onPhoto,
                                              Environment environment);
    ~PhotoArrival();
    PhotoArrival(const PhotoArrival &) = delete;
    PhotoArrival &operator=(const PhotoArrival &) = delete;

    // Ends the watch: no more scans, the descriptor closed. Safe to call again.
    void stop();
    bool running() const { return running_; }

    // The folder-event descriptor, a reader of the main queue; -1 when stopped or events are off.
    int eventFd() const { return fd_; }
    // Drains the folder events and scans. May call onPhoto (which may destroy this watch).
    void handleEvents();

    const std::filesystem::path &folder() const { return folder_; }

    // Lists the Downloads folder once and forgets the answer.
    static void touchDownloadsFolder();
    // The real lister: lstat semantics, hidden names skipped, content type by extension.
    static std::optional<std::vector<Entry>> listFolder(const std::filesystem::path &folder);

  private:
    PhotoArrival() = default;
    void scheduleTimer();
    void drainEvents();
    void scan();

    std::filesystem::path folder_;
    std::int64_t since_ = 0;
    std::function<void(std::filesystem::path)> onPhoto_;
    mw_main_queue *queue_ = nullptr;
    std::function<std::int64_t()> wallNow_;
    Lister lister_;
    int fd_ = -1;
    std::int64_t reader_ = 0; // the descriptor's reader on the queue, while > 0
    bool running_ = false;
    std::map<std::filesystem::path, std::int64_t> previous_;
    // When each name was first seen, for files whose birth time the file system does not keep.
    std::map<std::string, std::int64_t> seen_;
    std::shared_ptr<PhotoArrival *> self_; // timers hold it weakly
};

} // namespace corvex
