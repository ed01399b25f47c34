// A status item that records what the app shows in the tray and lets a test click it and make
// the tray come and go.
#pragma once

#include "platform/tray/status_item.h"

#include <string>
#include <vector>

namespace trayfake {

class RecordingStatusItem : public mw::StatusItem {
  public:
    // Starts with the host's answer known and as given.
    explicit RecordingStatusItem(bool host = true) : host_(host) {}

    void setIcon(std::vector<mw::TrayPixmap> sizes) override;
    void setToolTip(std::string title, std::string description) override;
    void setTitle(std::string title) override;
    void setStatus(mw::TrayStatus status) override;
    bool hostAvailable() const override { return host_; }
    bool hostKnown() const override { return known_; }

    // What the tray would show now, and every change in order.
    std::vector<std::vector<mw::TrayPixmap>> icons;
    std::string toolTipTitle, toolTipDescription, title;
    mw::TrayStatus status = mw::TrayStatus::active;
    // One line a call: "icon 2 sizes", "tooltip <title>|<description>", "title <t>",
    // "status Active".
    std::vector<std::string> calls;

    // The tray's side.
    void click(int x, int y) { onActivate(x, y); }
    void rightClick(int x, int y) { onContextMenu(x, y); }
    // Sets the answer and tells the app when it changed or was not known.
    void setHost(bool available);
    // Back to no answer yet (as before a watcher replied).
    void forgetHost() { known_ = false; }

  private:
    bool host_;
    bool known_ = true;
};

} // namespace trayfake
