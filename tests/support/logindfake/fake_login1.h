// A fake org.freedesktop.login1 served with sd-bus on a private bus (tests/support/dbus), for the
// system-bus backend of platform/logind: seat0 with one session, a user's runtime path,
// Inhibit handing out descriptors it watches, SuspendWithFlags that records its flags and sends
// PrepareForSleep true then false, and SetIdleHint.
#pragma once

#include "tests/support/dbus/private_bus.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace logindfake {

struct Inhibitor {
    std::string what, who, why, mode;
    int watch_fd;
};

class FakeLogin1 {
  public:
    // Serves on the bus at `address` from a thread of its own; ready() tells whether the name
    // was taken.
    explicit FakeLogin1(const std::string &address);
    ~FakeLogin1();
    bool ready() const { return ready_; }

    // What the fake was asked; read after the call returned.
    std::vector<uint64_t> suspend_flags();
    std::vector<int> idle_hints();
    // Each inhibitor and whether some copy of its descriptor is still open.
    std::vector<std::pair<Inhibitor, bool>> inhibitors();

  private:
    void run();
    std::string address_;
    std::thread thread_;
    std::atomic<bool> stop_{false}, ready_{false};
    std::atomic<int> state_{0}; // 0 starting, 1 serving, -1 failed

  public:
    // Shared with the handlers (serving thread).
    std::mutex lock;
    std::vector<uint64_t> flags;
    std::vector<int> hints;
    std::vector<Inhibitor> inhibit;
    uint32_t report_pid = 1; // the holder's pid that ListInhibitors gives
    void *bus = nullptr;
};

} // namespace logindfake
