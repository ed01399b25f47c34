// The status item as a StatusNotifierItem on the session bus (sd-bus): the object
// /StatusNotifierItem with interface org.kde.StatusNotifierItem, registered under the
// connection's unique name with org.kde.StatusNotifierWatcher, and again whenever that name
// gets a new owner. No threads: every call to the watcher is asynchronous with a deadline, and
// the app's loop polls the connection (fd, events, timeoutMs) and calls process().
#pragma once

#include "platform/tray/status_item.h"

#include <memory>
#include <string>

namespace mw {

struct SniOptions {
    std::string busAddress; // empty: the session bus (DBUS_SESSION_BUS_ADDRESS, else the user's)
    std::string id = "corvex";
    std::string title = "CorVex";
    int callTimeoutMs = 2000; // each call to the watcher; no answer by then is no watcher
};

class SniStatusItem : public StatusItem {
  public:
    // Connects, publishes the item and sends its registration; the answers arrive in process().
    // Without a bus the item is inert: hostKnown() and !hostAvailable(), error() says why.
    explicit SniStatusItem(SniOptions options = {});
    ~SniStatusItem() override;
    SniStatusItem(const SniStatusItem &) = delete;
    SniStatusItem &operator=(const SniStatusItem &) = delete;

    // Empty while the connection is up.
    const std::string &error() const;
    // The connection's unique name (the item's service on the bus), empty without one.
    std::string busName() const;

    // Serves the bus on this thread until the host's first answer is known or timeoutMs passed;
    // whether it is known.
    bool settle(int timeoutMs);

    void setIcon(std::vector<TrayPixmap> sizes) override;
    void setToolTip(std::string title, std::string description) override;
    void setTitle(std::string title) override;
    void setStatus(TrayStatus status) override;
    bool hostAvailable() const override;
    bool hostKnown() const override;
    int fd() const override;
    short events() const override;
    int timeoutMs() const override;
    void process() override;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

} // namespace mw
