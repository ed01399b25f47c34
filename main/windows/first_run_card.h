// The first-run card: on an affected iMac a two-page card in the setup window (a welcome page
// offering Calibrate… or Later, then a page saying the app lives in the menu bar with its login
// and screen-rest switches), elsewhere a small card saying this display has no pink edges to
// correct. Its owner decides when it shows and what the hooks do.
#pragma once

#include "main/foundation/floating_card.h"
#include "main/foundation/graphite_controls.h"
#include "main/foundation/grouped_rows.h"
#include "main/windows/setup_window.h"
#include "platform/ui/stack.h"

#include <functional>
#include <memory>

namespace corvex {

namespace FirstRun {

enum class Offer { calibrate, notNeeded };

inline bool showsAtLaunch(bool seen, bool settingsStoredBeforeLaunch) {
    return !seen && !settingsStoredBeforeLaunch;
}
inline Offer offerFor(bool affected) {
    return affected ? Offer::calibrate : Offer::notNeeded;
}

// At most one of the two hooks runs, once, per card.
struct Actions {
    Offer offer = Offer::calibrate;
    bool resolved = false;
    std::function<void()> onCalibrate = [] {};
    std::function<void()> onDismiss = [] {};
    void resolve();
    void dismiss();
};

} // namespace FirstRun

class FirstRunCard {
  public:
    // Its controls' callbacks hold it by address: it stays where it was made.
    FirstRunCard(const FirstRunCard &) = delete;
    FirstRunCard &operator=(const FirstRunCard &) = delete;
    static constexpr double groupWidth = 367;

    FirstRunCard(FirstRun::Offer offer, mw::ui::Screen screen, bool displayInstalled,
                 bool correctionOn, int page, mw::ui::WindowServer *server);

    std::function<void()> onDone = [] {};
    std::function<void(bool)> setLogin = [](bool) {};
    std::function<void(bool)> setCare = [](bool) {};
    std::function<void()> acceptTerms = [] {};
    FirstRun::Actions actions;

    void show();
    void hide();

    void primaryPressed();
    void quietPressed();
    void donePressed();
    void escape();
    void backToWelcome();
    bool showsTerms() const;

    int page() const { return page_; }
    FloatingCard &card() const { return *card_; }
    // The setup window of a calibrate card; null for the small card.
    SetupWindow *setupWindow() const { return setup_; }

    std::shared_ptr<GraphiteSwitch> loginSwitch, careSwitch;
    std::shared_ptr<GraphiteButton> doneButton;
    std::shared_ptr<GraphiteButton> primary, quiet;

  private:
    SetupPage welcomePage();
    SetupPage menuBarPage();
    mw::ui::ViewRef keepGroup();
    void fitKeepingTop();
    void writeSwitchesOnce();

    FirstRun::Offer offer_;
    mw::ui::Screen screen_;
    bool displayInstalled_, correctionOn_;
    int page_ = 0;
    bool switchesWritten_ = false;
    mw::ui::ViewRef keepGroup_;
    std::unique_ptr<FloatingCard> card_;
    SetupWindow *setup_ = nullptr;
};

} // namespace corvex
