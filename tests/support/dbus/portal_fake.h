// The desktop portal's file chooser on a private bus (PrivateBus): it takes OpenFile, keeps
// what it was asked, and answers with a chosen file, a cancel, or nothing until the request is
// closed.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dbustest {

class PortalFake {
  public:
    enum class Mode { choose, cancel, silent };

    struct Asked {
        int calls = 0;
        std::string parent, title, acceptLabel, folder;
        std::vector<std::string> filterNames;
        int patterns = 0;
        bool closed = false; // Request.Close arrived
        std::string request; // the request object the portal answered with
    };

    // `uri` is what `choose` answers.
    PortalFake(const std::string &address, Mode mode, std::string uri = "");
    ~PortalFake();
    PortalFake(const PortalFake &) = delete;
    PortalFake &operator=(const PortalFake &) = delete;

    // The portal's name is on the bus.
    bool ready() const { return ready_; }
    Asked asked() const;

    struct Impl;

  private:
    Impl *impl_;
    std::atomic<bool> ready_{false};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace dbustest
