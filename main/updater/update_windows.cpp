/*
 * Shows the updater's two alerts and turns a button press into an answer. Both alerts pass through
 * one presenting step that replaces whatever is up, so at most one is current. A press hides the
 * alert first and then calls the updater, which is held weakly and may be gone. The alert is
 * retired on hiding, not destroyed, because its own handler may still be running.
 */
#include "main/updater/update_windows.h"

#include "main/foundation/words.h"
#include "platform/ui/scroll_text_view.h"

namespace corvex {

using mw::ui::Alert;

UpdateWindows::UpdateWindows(mw::ui::Application *app, std::string website)
    : app_(app), website_(std::move(website)) {}

void UpdateWindows::showOffer(const UpdateOffer &offer, const std::string &currentVersion,
                              std::weak_ptr<Updater> updater) {
    updater_ = std::move(updater);
    auto a = std::make_unique<Alert>(app_ ? &app_->server() : nullptr);
    a->setMessageText(Words::text(Words::Key::updateAvailableTitle, {{"version", offer.version}}));
    Words::Args args{{"current", currentVersion}, {"website", website_}};
    // The text and the first button must agree with installs_, set below: all three follow
    // offer.selfInstalls.
    a->setInformativeText(Words::text(offer.selfInstalls ? Words::Key::updateAvailableBody
                                                         : Words::Key::updateAvailableBodyDownload,
                                      args));
    a->addButton(
        Words::text(offer.selfInstalls ? Words::Key::updateInstall : Words::Key::updateDownload));
    a->addButton(Words::text(Words::Key::notNow));
    if (!offer.notes.empty()) {
        auto notes =
            std::make_shared<mw::ui::ScrollTextView>(mw::ui::Rect::make(0, 0, 380, 104), "notes");
        notes->setText(offer.notes);
        notes->setTextInset({4, 6});
        a->setAccessoryView(notes);
    }
    present(std::move(a));
    installs_ = offer.selfInstalls;
}

void UpdateWindows::showCouldNotInstall(const UpdateOffer &offer, std::weak_ptr<Updater> updater) {
    updater_ = std::move(updater);
    auto a = std::make_unique<Alert>(app_ ? &app_->server() : nullptr);
    a->setMessageText(Words::text(Words::Key::updateNotInstalledTitle));
    a->setInformativeText(Words::text(Words::Key::updateNotInstalledBody,
                                      {{"version", offer.version}, {"website", website_}}));
    a->addButton(Words::text(Words::Key::updateDownload));
    a->addButton(Words::text(Words::Key::notNow));
    present(std::move(a));
    // With this false, the first button answers download, which leads to the release's page and
    // not to another install.
    installs_ = false;
}

// Without an application the new alert is simply dropped, so visible() stays false.
void UpdateWindows::present(std::unique_ptr<Alert> alert) {
    hide();
    if (!app_) return;
    alert->layout();
    alert->setHandler([this](int tag) { pressed(tag); });
    // The last button gets the Escape key, which is "Not now" in both alerts.
    if (size_t n = alert->buttonCount()) alert->button(n - 1)->setKeyEquivalent("\x1b");
    alert_ = std::move(alert);
    mw::ui::Window *win = alert_->window();
    win->setTitle("CorVex");
    mw::ui::centreOnMainScreen(*win);
    app_->activate();
    win->makeKeyAndOrderFront();
}

void UpdateWindows::hide() {
    if (!alert_) return;
    if (mw::ui::Window *win = alert_->window()) win->orderOut();
    // Emptying alert_ makes visible() false at once. A further hide returns early and leaves the
    // retired alert alive.
    retired_ = std::move(alert_);
}

void UpdateWindows::pressed(int tag) {
    bool installs = installs_;
    // Hidden before answering, because the answer can fail straight away and bring up the other
    // alert, which must not be hidden afterwards.
    hide();
    auto updater = updater_.lock();
    if (!updater) return;
    // Tag 0 is the first button: install or download, depending on the alert. Any other tag means
    // not now.
    updater->answer(tag != 0   ? UpdateAnswer::notNow
                    : installs ? UpdateAnswer::install
                               : UpdateAnswer::download);
}

} // namespace corvex
