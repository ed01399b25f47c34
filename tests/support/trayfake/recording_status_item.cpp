/*
 * The four tray setters log the call and then store the value, so a test can check both the order
 * and the end state, while setHost plays the tray and calls back into the app.
 */
#include "tests/support/trayfake/recording_status_item.h"

namespace trayfake {

void RecordingStatusItem::setIcon(std::vector<mw::TrayPixmap> sizes) {
    calls.push_back("icon " + std::to_string(sizes.size()) + " sizes");
    icons.push_back(std::move(sizes));
}

void RecordingStatusItem::setToolTip(std::string t, std::string description) {
    calls.push_back("tooltip " + t + "|" + description);
    toolTipTitle = std::move(t);
    toolTipDescription = std::move(description);
}

void RecordingStatusItem::setTitle(std::string t) {
    calls.push_back("title " + t);
    title = std::move(t);
}

void RecordingStatusItem::setStatus(mw::TrayStatus s) {
    calls.push_back(std::string("status ") + mw::trayStatusName(s));
    status = s;
}

void RecordingStatusItem::setHost(bool available) {
    // After forgetHost even the same answer counts as a change, so onHostChanged is called.
    const bool changed = !known_ || available != host_;
    known_ = true;
    host_ = available;
    if (changed) onHostChanged(available);
}

} // namespace trayfake
