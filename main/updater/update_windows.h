// The update alerts: the offer of a newer version (with its notes in a scrolling box when it has
// any) and the notice that an update was not installed. Neither is modal; pressing a button
// hides the alert and hands the answer to the updater, when it is still there. Escape answers
// the last button. Main thread.
#pragma once

#include "main/updater/updater.h"
#include "platform/ui/alert.h"
#include "platform/ui/application.h"

#include <memory>
#include <string>

namespace corvex {

class UpdateWindows : public UpdateFront {
  public:
    // app null: nothing is ever shown. website names the maker's site in the texts that send
    // the user there.
    UpdateWindows(mw::ui::Application *app, std::string website);

    void showOffer(const UpdateOffer &offer, const std::string &currentVersion,
                   std::weak_ptr<Updater> updater) override;
    void showCouldNotInstall(const UpdateOffer &offer, std::weak_ptr<Updater> updater) override;
    void hide() override;
    bool visible() const override { return alert_ != nullptr; }

    // The alert up now (tests look at it), and the answer its first button gives.
    mw::ui::Alert *alert() const { return alert_.get(); }
    bool installs() const { return installs_; }
    void pressed(int tag);

  private:
    void present(std::unique_ptr<mw::ui::Alert> alert);

    mw::ui::Application *app_;
    std::string website_;
    std::unique_ptr<mw::ui::Alert> alert_;
    // The alert whose button is being handled stays alive until the next hide.
    std::unique_ptr<mw::ui::Alert> retired_;
    bool installs_ = false;
    std::weak_ptr<Updater> updater_;
};

} // namespace corvex
