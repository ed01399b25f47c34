/*
 * Makes the updater for the running bundle, connects it to the real system and hands it out behind
 * the port the app uses. The factory reads the bundle first, makes the updater from what it found,
 * then sets its operations, fetch, windows and callbacks, and wraps it last. The wrapper forwards
 * each call and shares ownership of the updater.
 */
#include "main/program/updater_live.h"

#include "main/correction/receiver_identity.h"
#include "main/correction/screen_helpers.h"
#include "main/updater/update_system.h"
#include "main/updater/update_transfer.h"
#include "main/updater/update_windows.h"
#include "main/updater/updater.h"
#include "platform/bundle/bundle_info.h"
#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/main_queue.h"
#include "platform/workspace/workspace.h"

namespace corvex {
namespace {

class LiveUpdater : public UpdaterPort {
  public:
    explicit LiveUpdater(std::shared_ptr<Updater> u) : u_(std::move(u)) {}
    void start() override { u_->start(); }
    void setPanelShowsOffers(bool shows) override { u_->panelShowsOffers = shows; }
    UpdateStatus status() const override { return u_->status(); }
    void setChanged(std::function<void()> changed) override {
        // An empty function is replaced by one that does nothing, so `changed` is never left empty
        // by this call.
        u_->changed = changed ? std::move(changed) : [] {};
    }
    void setAutomatic(bool automatic) override { u_->setAutomatic(automatic); }
    void checkForUpdates() override { u_->checkForUpdates(); }
    void installUpdate() override { u_->installUpdate(); }

  private:
    std::shared_ptr<Updater> u_;
};

} // namespace

std::shared_ptr<UpdaterPort> makeLiveUpdater(mw::ui::Application &app, mw_main_queue *mainQueue,
                                             mw_dispatch *dispatch,
                                             const mw::DefaultsDomain &defaults,
                                             std::function<void()> quit) {
    std::string bundle;
    std::optional<std::string> where;
    InfoDictionary info;
    // Without a bundle `where` stays none and `info` stays empty; the updater is made from them
    // all the same.
    if (mw_bundle_main(&bundle)) {
        where = bundle;
        info = readBundleInfo(bundle);
    }
    UpdaterQueues queues = systemQueues(mainQueue, dispatch);
    auto u = Updater::make(info, where, defaults, queues);
    useSystemOperations(*u, mainQueue, quit);
    TransferOptions transfer;
    // The user agent comes from the updater, so the transfer is set up after it is made.
    transfer.userAgent = u->userAgent();
    transfer.post = mw_https_post_main(mainQueue);
    u->fetch = transferFetch(transfer);
    u->front = std::make_shared<UpdateWindows>(&app, u->page());
    // The callback keeps this bare pointer, so the application must outlive the updater.
    mw::ui::Application *a = &app;
    u->quiet = [a] {
        // The first built-in screen decides the answer; with none attached it is false.
        for (const mw::ui::Screen &screen : a->server().screens())
            if (isBuiltIn(screen)) return ReceiverIdentity::coversScreen(screen);
        return false;
    };
    // An empty address (never the updater's own page) opens nothing.
    u->open = [](const std::string &url) {
        if (!url.empty()) mw_workspace()->open_url(mw_workspace()->ctx, url.c_str());
    };
    return std::make_shared<LiveUpdater>(std::move(u));
}

} // namespace corvex
