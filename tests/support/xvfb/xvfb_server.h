// The tests' one private X server: Xvfb on a free display that the server chooses itself
// (-displayfd), so tests running at the same time never share a screen, with DISPLAY pointed
// at it while it runs.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace mwtest {

class XvfbServer {
  public:
    // Not started yet (for a fixture that starts it in its suite set-up).
    XvfbServer() = default;
    // Started at once at width × height.
    XvfbServer(int width, int height) { start(width, height); }
    // A test that stops early must not leave its server behind: a live server would keep the
    // test runner's output open and the run would wait for it until its timeout.
    ~XvfbServer() { stop(); }
    XvfbServer(const XvfbServer &) = delete;
    XvfbServer &operator=(const XvfbServer &) = delete;

    // Runs "Xvfb -displayfd <fd> -screen 0 <width>x<height>x24 -nolisten tcp -noreset" and
    // waits at most 10 s for its display; DISPLAY then names it. Whether it came up. With
    // `resets`, -noreset is left out: the server resets whenever its last client leaves, as a
    // server started only for one program (xvfb-run's) does. `extra` arguments follow (such as
    // "-extension NAME" for a server without that extension).
    bool start(int width, int height, bool resets = false,
               const std::vector<std::string> &extra = {});
    // Ends the server (SIGTERM, SIGKILL after 2 s) and puts DISPLAY back as it was.
    void stop();

    bool started() const { return !display_.empty(); }
    pid_t pid() const { return pid_; } // for a test that kills the server under its clients
    const std::string &display() const { return display_; } // ":N"
    // Why it did not start (for GTEST_SKIP).
    const std::string &error() const { return error_; }

  private:
    pid_t pid_ = -1;
    std::string display_;
    std::string error_;
    std::string old_display_;
    bool had_display_ = false;
    bool set_bus_ = false; // DBUS_SESSION_BUS_ADDRESS was set to "disabled:" by start()
};

} // namespace mwtest
