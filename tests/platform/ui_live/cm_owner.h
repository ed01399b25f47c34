// A stand-in compositing manager: a client of its own that holds `_NET_WM_CM_S<screen>` while it
// lives. Kept free of Xlib's names, which collide with gtest's.
#pragma once

#include <string>

namespace mwtest {

class CompositingManagerStandIn {
  public:
    explicit CompositingManagerStandIn(const std::string &display);
    ~CompositingManagerStandIn();
    CompositingManagerStandIn(const CompositingManagerStandIn &) = delete;
    CompositingManagerStandIn &operator=(const CompositingManagerStandIn &) = delete;
    bool holds() const { return dpy_ != nullptr; }

  private:
    void *dpy_ = nullptr;
};

} // namespace mwtest
