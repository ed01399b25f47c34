// A stand-in for the desktop's tray on a private bus (private_bus.h): it owns
// org.kde.StatusNotifierWatcher, records each RegisterStatusNotifierItem, answers
// IsStatusNotifierHostRegistered as the test sets it, and, as a tray does, reads a registered
// item's properties (again after each of its New* signals) and can click it. It can answer with
// errors or not at all, and be stopped and started again, which gives its name a new owner.
// Served from a thread of its own; every accessor is safe from the test's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dbustest {

struct SniPixmap {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> bytes;
};

// An item's properties as the tray read them last.
struct SniItemView {
    int reads = 0;                           // complete reads so far
    std::map<std::string, std::string> text; // the s and o properties by name
    bool itemIsMenu = true;
    std::vector<SniPixmap> icon;
    std::string toolTipTitle, toolTipDescription;
};

class SniWatcher {
  public:
    // answering: as a tray does; erring: every call and Get is refused with an error; silent:
    // a registration is never answered.
    enum class Mode { answering, erring, silent };

    // Serves on the bus at address at once; ready() tells whether it owns the name.
    explicit SniWatcher(std::string address, bool hostRegistered = true,
                        Mode mode = Mode::answering);
    ~SniWatcher();
    SniWatcher(const SniWatcher &) = delete;
    SniWatcher &operator=(const SniWatcher &) = delete;

    bool ready() const { return state_ == 1; }
    // Drops the connection, so the name has no owner; start() takes it again on a new one.
    void stop();
    bool start();

    // Sends StatusNotifierHostRegistered or ...Unregistered as the answer changes.
    void setHostRegistered(bool registered);
    void setMode(Mode mode) { mode_ = mode; }

    struct Registration {
        std::string service, sender;
    };
    std::vector<Registration> registrations() const;
    // Of the item that registered last (by its service).
    SniItemView item() const;
    // Signals of interface org.kde.StatusNotifierItem seen so far, by member ("NewIcon").
    int signals(const std::string &member) const;
    // Sends Activate or ContextMenu (x, y) to the last registered item without waiting;
    // clickReplies() counts the answers that came back without an error.
    void click(const std::string &method, int x, int y);
    int clickReplies() const { return clickReplies_; }

  private:
    friend struct SniWatcherHandlers;
    void run();
    void post(std::function<void()> work);

    std::string address_;
    std::atomic<bool> host_;
    std::atomic<Mode> mode_;
    std::atomic<int> state_{0}; // 0 starting, 1 serving, -1 failed or stopped
    std::atomic<bool> stop_{false};
    std::atomic<int> clickReplies_{0};
    int wake_ = -1; // eventfd: work was posted or the thread should stop
    std::thread thread_;
    mutable std::mutex lock_;
    std::vector<std::function<void()>> work_;
    std::vector<Registration> registrations_;
    std::map<std::string, SniItemView> items_;
    std::map<std::string, int> signals_;
    void *bus_ = nullptr; // the serving thread's sd_bus
};

} // namespace dbustest
