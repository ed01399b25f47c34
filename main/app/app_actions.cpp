// What the user asks of the App directly: the menu actions, the tray item's clicks and context
// menu, the keys, the reopen request, the calibrate URL, the start of a calibration, the
// first-run card, the changed terms, the About window and the full-screen test colours.
#include "main/app/app.h"

#include "main/app/app_url.h"

#include "main/correction/screen_helpers.h"
#include "main/foundation/click_view.h"
#include "main/foundation/words.h"
#include "platform/dispatch/main_queue.h"

#include <algorithm>
#include <cctype>

namespace corvex {

using namespace mw::ui;

namespace {

// 1 is white, 2 is a 60% grey and anything else black. `showTestScreen` asks only for 1 to 3, so
// black in practice means 3.
Colour testColour(int64_t choice) {
    if (choice == 1) return Colour::grey(1);
    if (choice == 2) return Colour::grey(0.6);
    return Colour::grey(0);
}

std::string lowered(std::string text) {
    // The lambda takes an unsigned char because `std::tolower` is undefined for negative values,
    // which bytes above 0x7F become where char is signed.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

// Must run before the panel and preferences receive `menuActions_`. The first-run card's login and
// care switches go through the same actions, so they behave as the menu's do.
void App::buildMenuActions() {
    MenuActions &a = menuActions_;
    a.setEnabled = weakly([this](bool on) { setEnabled(on); });
    // `onCalibrate_` is looked up when the action runs, not when it is built: `launch` calls this
    // method before `wirePreferences` fills it in.
    a.calibrate = weakly([this] {
        if (onCalibrate_) onCalibrate_();
    });
    a.setCare = weakly([this](bool on) { setCare(on); });
    a.setLogin = weakly([this](bool on) {
        if (system_.setLoginAgent) system_.setLoginAgent(on);
        refresh();
    });
    a.setKnob = weakly([this](int64_t index, double value) { setKnob(index, value); });
    a.showTestScreen = weakly([this](int64_t choice) { showTestScreen(choice); });
    a.reset = weakly([this] { reset(); });
    a.openPreferences = weakly([this](std::optional<PreferencesPane> pane) {
        if (preferences_) preferences_->show(pane);
    });
    a.installUpdate = weakly([this] {
        if (neighbours_.updater) neighbours_.updater->installUpdate();
    });
    a.setAutomaticUpdates = weakly([this](bool on) {
        if (neighbours_.updater) neighbours_.updater->setAutomatic(on);
    });
    a.checkForUpdates = weakly([this] {
        if (neighbours_.updater) neighbours_.updater->checkForUpdates();
    });
    a.askScreenCapture = weakly([this] { askScreenCapture(); });
}

// --- the tray item ---

void App::statusClicked(bool rightClick) {
    if (!panel_ || !statusItem_) return;
    // A right click closes the panel before the context menu pops up, so the two are not open
    // together.
    if (rightClick) {
        panel_->close();
        const bool modern = system_.macOS13OrLater && system_.macOS13OrLater();
        panel_->popUpStatusMenu(
            makeStatusMenu(settings_.enabled, receiverFullScreen_, modern), statusItem_->anchor(),
            weakly([this](const std::string &action) { statusMenuChosen(action); }));
        return;
    }
    // The state is computed only when the toggle is about to open the panel; a click that closes
    // it needs no update.
    if (!panel_->isShown()) panel_->update(makeMenuState());
    panel_->toggle(statusItem_->anchor());
}

void App::statusMenuChosen(const std::string &action) {
    namespace A = StatusMenuAction;
    if (action == A::toggleEnabled)
        toggleEnabled();
    else if (action == A::calibrateFromMenu)
        calibrateFromMenu();
    else if (action == A::preferencesFromMenu)
        preferencesFromMenu();
    else if (action == A::showAbout)
        showAbout();
    else if (action == A::terminate && system_.terminate)
        system_.terminate();
}

void App::preferencesFromMenu() {
    if (preferences_) preferences_->show(std::nullopt);
}

// The window is made on first use and kept for later calls. If the maker returns null, the next
// call tries again.
void App::showAbout() {
    if (!aboutWindow_ && neighbours_.makeAbout) aboutWindow_ = neighbours_.makeAbout();
    if (aboutWindow_) aboutWindow_->show();
}

// Does nothing when the panel is already open, so callers need not check. The state is updated
// before showing, so the panel doesn't open on old values.
void App::openPanel() {
    if (!panel_ || !statusItem_ || !statusItem_->hasButton() || panel_->isShown()) return;
    panel_->update(makeMenuState());
    panel_->show(statusItem_->anchor());
}

// --- keys ---

std::optional<Event> App::handleKeyDown(const Event &event) {
    if (event.type != Event::Type::keyDown) return event;
    // Escape closes one layer per press, in this order: calibration, first-run card, test colour,
    // panel. With a test colour over an open panel, the first press removes the colour and the
    // second closes the panel. With none of them present the event is passed on.
    if (event.keyCode == KeyCode::escape) {
        if (flow_) {
            flow_->close();
            return std::nullopt;
        }
        if (firstRun_) {
            firstRun_->hide();
            // Escape counts as dismissing the card: it is marked seen and the panel opens, as with
            // the card's own dismiss action.
            firstRunLifecycle_.markSeen(firstRunDefaults_);
            retireFirstRunCard();
            openPanel();
            return std::nullopt;
        }
        if (testScreen_) {
            showTestScreen(0);
            return std::nullopt;
        }
        if (panel_ && panel_->isShown()) {
            panel_->close();
            return std::nullopt;
        }
        return event;
    }
    const bool panelShown = panel_ && panel_->isShown();
    const bool prefsVisible = preferences_ && preferences_->isVisible();
    // The shortcuts below apply only while the panel or preferences show or a first-run card
    // exists, even a hidden one; otherwise the key belongs to someone else.
    if (!panelShown && !prefsVisible && !firstRun_) return event;
    // An exact match, not a bit test: Command+Shift+W carries a second modifier bit and is passed
    // on.
    if ((event.modifierFlags & Modifier::deviceIndependentMask) != Modifier::command) return event;
    const std::string key = lowered(event.characters);
    if (key == ",") {
        if (panel_) panel_->close();
        if (preferences_) preferences_->show(std::nullopt);
        return std::nullopt;
    }
    if (key == "q") {
        if (system_.terminate) system_.terminate();
        return std::nullopt;
    }
    // Only visible preferences take Command-W; with just the panel open the event goes on.
    if (key == "w" && prefsVisible) {
        preferences_->close();
        return std::nullopt;
    }
    return event;
}

// --- URLs and calibration ---

void App::openURLs(const std::vector<std::string> &urls) {
    for (const std::string &url : urls)
        if (isCalibrateURL(url)) beginCalibration();
}

// True means a calibration was started or is already running. The start is recorded and the card
// retired before that is known, so a caller that gets false has no card to go back to.
bool App::beginCalibration() {
    firstRunLifecycle_.calibrationStarted(firstRunDefaults_);
    firstRunDefaults_.set(FirstRunLifecycle::seenKey, mw::DefaultsValue(true));
    if (firstRun_) {
        firstRun_->hide();
        retireFirstRunCard();
    }
    // When a photo calibration was supplied it replaces the flow entirely, and the steps below are
    // not reached.
    if (startPhotoCalibration_) {
        startPhotoCalibration_();
        return true;
    }
    if (flow_) return true;
    // The overlay's screen comes first, so the calibration runs where the correction is shown; the
    // built-in screen serves when there is no overlay.
    const std::optional<Screen> screen =
        overlay_ ? std::optional<Screen>(overlay_->screen()) : builtInScreen();
    if (!screen) return false;
    showTestScreen(0);
    if (!neighbours_.makeCalibrationFlow) {
        log("[corvex] calibration: not built yet");
        return false;
    }
    flow_ = neighbours_.makeCalibrationFlow(*screen, flowSettings());
    if (!flow_) return false;
    // Moving `flow_` out leaves it null at once, so `refresh` and the card that may follow already
    // see the calibration as over, while the object lives until the queued block is released.
    flow_->onFinish = weakly([this] {
        // The flow calls from inside itself: it goes on the next pass.
        std::shared_ptr<CalibrationFlowPort> done(std::move(flow_));
        mw_main_queue_async(system_.queue, [done] {});
        refresh();
        resumeFirstRunAfterCalibration();
    });
    // Started only after `onFinish` is set, so even a flow that ends during `start` is heard.
    flow_->start();
    return true;
}

// --- the first run ---

std::optional<Screen> App::cardScreen() const {
    // Falls back to the main screen, so a Mac without a built-in display can still show the card
    // or the terms.
    if (std::optional<Screen> s = builtInScreen()) return s;
    return system_.server ? system_.server->mainScreen() : std::nullopt;
}

void App::showFirstRunCard() {
    // Checked again here because the call was queued: a calibration may have begun since, which
    // sets `flow_`, the seen key or both.
    if (flow_ || firstRunDefaults_.boolValue(FirstRunLifecycle::seenKey).value_or(false)) return;
    const std::optional<Screen> screen = cardScreen();
    if (!screen) {
        openPanel();
        return;
    }
    FirstRunCardRequest r;
    r.offer = affected() ? FirstRunOffer::calibrate : FirstRunOffer::notNeeded;
    r.screen = *screen;
    r.receiverAppInstalled = neighbours_.receiverAppInstalled && neighbours_.receiverAppInstalled();
    r.correctionOn = makeMenuState().status == MenuState::Status::correcting;
    r.page = 0;
    wireFirstRunCard(std::move(r));
    syncFirstRunCard();
}

void App::resumeFirstRunAfterCalibration() {
    // Reached after every finished flow, but continues only if the lifecycle says a first run was
    // waiting for it. The card then returns at page 1 instead of page 0, with the correction given
    // as on without asking the menu state.
    if (!firstRunLifecycle_.takeOpensPanelAfterCalibration()) return;
    const std::optional<Screen> screen = cardScreen();
    if (!screen) {
        openPanel();
        return;
    }
    FirstRunCardRequest r;
    r.offer = FirstRunOffer::calibrate;
    r.screen = *screen;
    r.receiverAppInstalled = neighbours_.receiverAppInstalled && neighbours_.receiverAppInstalled();
    r.correctionOn = true;
    r.page = 1;
    wireFirstRunCard(std::move(r));
    syncFirstRunCard();
}

// Creates the card without showing it; callers follow with `syncFirstRunCard`. If no card can be
// made the panel opens instead, and that sync then finds `firstRun_` null and shows nothing.
void App::wireFirstRunCard(FirstRunCardRequest request) {
    if (!neighbours_.makeFirstRunCard) {
        // No card to show: the panel stands in for it.
        openPanel();
        return;
    }
    FirstRunCardActions &a = request.actions;
    a.calibrate = weakly([this] {
        // A failed start has already retired the card, so the waiting flag is taken back and the
        // panel opens in its place.
        if (!beginCalibration()) {
            firstRunLifecycle_.takeOpensPanelAfterCalibration();
            openPanel();
        }
    });
    auto finished = weakly([this] {
        firstRunLifecycle_.markSeen(firstRunDefaults_);
        retireFirstRunCard();
        openPanel();
    });
    a.dismiss = finished;
    a.done = finished;
    a.acceptTerms = weakly([this] { acceptTerms(); });
    a.setLogin = weakly([this](bool on) { menuActions_.setLogin(on); });
    a.setCare = weakly([this](bool on) { menuActions_.setCare(on); });
    firstRun_ = neighbours_.makeFirstRunCard(std::move(request));
    if (!firstRun_) {
        openPanel();
        return;
    }
    firstRunLifecycle_.pending = true;
}

// The card may be calling from inside one of its own callbacks: it goes on the next pass.
void App::retireFirstRunCard() {
    if (!firstRun_) return;
    // `firstRun_` is null from here, so later checks see no card. The shared pointer is there
    // because the queued block holds the object by copy; without a queue the card is destroyed on
    // return.
    std::shared_ptr<FirstRunCardPort> done(std::move(firstRun_));
    if (system_.queue) mw_main_queue_async(system_.queue, [done] {});
}

void App::syncFirstRunCard() {
    // Recorded even without a card, so one made later is judged by the current state.
    firstRunLifecycle_.receiverCovered = receiverFullScreen_;
    if (!firstRun_) return;
    if (firstRunLifecycle_.shouldShowCard())
        firstRun_->show();
    else
        firstRun_->hide();
}

// --- terms ---

void App::showTermsChanged() {
    // An existing window is kept, so a second request does not stack another on top.
    if (termsChanged_ || !neighbours_.makeTermsChanged) return;
    termsChanged_ = neighbours_.makeTermsChanged(
        weakly([this] {
            acceptTerms();
            if (termsChanged_) {
                // This runs inside a callback of the window itself, so destroying it here would
                // pull it from under its caller; the queued block keeps it until the next pass.
                std::shared_ptr<TermsChangedPort> done(std::move(termsChanged_));
                mw_main_queue_async(system_.queue, [done] {});
            }
        }),
        weakly([this] {
            if (system_.terminate) system_.terminate();
        }));
    if (!termsChanged_) return;
    termsChanged_->present(cardScreen());
}

void App::acceptTerms() {
    if (neighbours_.acceptTerms) neighbours_.acceptTerms(firstRunDefaults_);
}

// --- test colours ---

void App::showTestScreen(int64_t choice) {
    // The old window goes first, so changing from 1 to 2 replaces the colour, and 0 simply leaves
    // none.
    if (testScreen_) testScreen_->orderOut();
    testScreen_.reset();
    // Holds the requested choice even if no window follows: asking for 2 without an overlay stores
    // 2 while `testScreen_` stays null.
    testChoice_ = choice;
    if (choice >= 1 && choice <= 3 && overlay_ && system_.server) {
        testScreen_ =
            makeScreenWindow(*system_.server, overlay_->screen(), Overlay::testScreenLevel);
        testScreen_->setBackgroundColour(testColour(choice));
        auto click = std::make_shared<ClickView>();
        // The click arrives in a view owned by the window that `showTestScreen(0)` destroys, so
        // the removal is queued until the click has been handled.
        click->onClick = weakly(
            [this] { mw_main_queue_async(system_.queue, weakly([this] { showTestScreen(0); })); });
        testScreen_->setContentView(click);
        testScreen_->orderFront();
    }
    const bool shows = testScreen_ != nullptr;
    if (preferences_) preferences_->raiseAboveOverlay(shows);
    if (panel_) {
        // The panel drops to the lower level while a colour shows and returns to the pop-up level
        // afterwards, which is why removing a colour must also pass through this method.
        panel_->setLevel(shows ? Overlay::underLevel : WindowLevel::popUpMenu);
        refresh();
    }
}

} // namespace corvex
