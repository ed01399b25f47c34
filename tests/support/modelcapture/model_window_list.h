// The probes' window-list image on the model compositor: a capture of the server's screen,
// installed where the probes look their entry up.
#pragma once

#include "platform/screencapture/window_list_image.h"
#include "platform/ui/offscreen_server.h"

namespace mwtest {

// The entry reading `server` (which must outlive its use).
mw_window_list_image modelWindowListImage(mw::ui::OffscreenWindowServer &server);

// Installs the model's entry while it lives, then puts the system's back.
class ScopedModelWindowList {
  public:
    explicit ScopedModelWindowList(mw::ui::OffscreenWindowServer &server) {
        mw_window_list_image_install(modelWindowListImage(server));
    }
    ~ScopedModelWindowList() { mw_window_list_image_use_system(); }
    ScopedModelWindowList(const ScopedModelWindowList &) = delete;
    ScopedModelWindowList &operator=(const ScopedModelWindowList &) = delete;
};

} // namespace mwtest
