// A private Xvfb for one test program (or one suite): started on a free display that the
// server chooses itself (-displayfd), DISPLAY pointed at it while the object lives.
#pragma once

#include <string>
#include <sys/types.h>

namespace mwtest {

class XvfbServer {
  public:
    // Starts "Xvfb -displayfd <fd> -screen 0 <width>x<height>x24 -nolisten tcp"; started()
    // tells whether it came up within 10 s.
    explicit XvfbServer(int width = 1280, int height = 720);
    ~XvfbServer();
    XvfbServer(const XvfbServer &) = delete;
    XvfbServer &operator=(const XvfbServer &) = delete;

    bool started() const { return !display_.empty(); }
    const std::string &display() const { return display_; } // ":N"
    // Why it did not start (for GTEST_SKIP).
    const std::string &error() const { return error_; }

  private:
    pid_t pid_ = -1;
    std::string display_;
    std::string error_;
    std::string old_display_;
    bool had_display_ = false;
};

} // namespace mwtest
