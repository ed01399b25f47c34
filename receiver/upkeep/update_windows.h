// The update windows on the receiver's window layer: the offer, up-to-date, could-not-check and
// could-not-install alerts (non-modal, at the status level, their buttons answering the updater)
// and the installing panel with its indeterminate bar. Without a layer nothing shows. The
// updater owns its front; the front holds the updater weakly. Main thread.
#pragma once

#include "receiver/upkeep/updater.h"

#include <map>
#include <memory>
#include <string>

namespace mw::ui {
class Alert;
class Application;
class Window;
} // namespace mw::ui

struct mw_update_windows {
    mw::ui::Application *app = nullptr;
    std::unique_ptr<mw::ui::Alert> alert;
    std::unique_ptr<mw::ui::Window> progress;
    int kind = 0; // 0 information, 1 offer, 2 install failed
    bool installs = false;
    std::weak_ptr<mw_updater *> updater;
    // An alert taken down by its own button lives until the next change, out of its call.
    std::unique_ptr<mw::ui::Alert> retired;

    mw_update_windows();
    ~mw_update_windows();
    mw_update_windows(const mw_update_windows &) = delete;
    mw_update_windows &operator=(const mw_update_windows &) = delete;
};

// The front's operations; their ctx is an mw_update_windows.
const mw_updater_front_ops *mw_update_windows_ops(void);
// The layer the windows show on (null: none; whatever is up goes).
void mw_update_windows_attach(mw_update_windows *w, mw::ui::Application *app);
void mw_update_windows_set_updater(mw_update_windows *w, const mw_updater *u);
// A button of the alert on screen, by tag: hides the windows, then answers the updater.
void mw_update_windows_press(mw_update_windows *w, int tag);

// A text of the tables ("[[" marks a missing one), else the English fallback (also for text
// that is not UTF-8), with every "%{name}" of the values replaced.
std::string mw_update_text(const char *key, const char *fallback,
                           const std::map<std::string, std::string> &values = {});
// The maker's web site's name in the download texts: its host, else "the maker's web site".
std::string mw_update_site_name(void);
