/*
 * Assembles the correction app from the ports and neighbours it is given, then starts it and shuts
 * it down. The constructor settles the settings and creates the preferences; `launch` makes the
 * panel and tray item, builds the menu actions and only then hands them out, so that order
 * matters. The wiring methods connect preferences, panel care and Night Shift back to `refresh`.
 * Callbacks share the `alive_` flag, which the destructor clears before it takes anything down.
 */
#include "main/app/app.h"

#include "main/app/display_support.h"
#include "main/correction/screen_helpers.h"
#include "main/foundation/theme.h"
#include "platform/dispatch/main_queue.h"

#include <csignal>
#include <cstdio>
#include <utility>

namespace corvex {

using namespace mw::ui;

App::App(AppSystem system, AppNeighbours neighbours, mw::DefaultsDomain defaults,
         mw::DefaultsDomain firstRunDefaults, std::function<void()> startPhotoCalibration)
    : system_(std::move(system)), neighbours_(std::move(neighbours)),
      defaults_(std::move(defaults)), firstRunDefaults_(std::move(firstRunDefaults)),
      startPhotoCalibration_(std::move(startPhotoCalibration)) {
    // Kept as an optional because `launch` later needs to know whether a record existed, not just
    // which settings are in force.
    const std::optional<Settings> stored = Settings::load(defaults_);
    hadSavedSettings_ = stored.has_value();
    // The defaults are on only on an affected Mac; an unmigrated record leaves the blend.
    settings_ =
        Settings::forFirstUse(stored, system_.model ? system_.model() : std::nullopt, affected());
    captureAllowed_ = system_.captureAllowed && system_.captureAllowed();
    // Ownership moves out of `system_`, so from here on panel care is reached through `care_` and
    // `system_.care` is null.
    care_ = std::move(system_.care);
    if (neighbours_.makePreferences) preferences_ = neighbours_.makePreferences();
}

// The flag goes false first, so a callback that fires during the teardown below already finds the
// App gone. The capture window is shared and may outlive this object, hence its handlers are
// cleared by hand.
App::~App() {
    *alive_ = false;
    if (keyMonitor_ && system_.application) system_.application->removeMonitor(keyMonitor_);
    correctionFade_.reset();
    if (captureWindow_) {
        captureWindow_->onNotNow = nullptr;
        captureWindow_->onOpen = nullptr;
    }
    if (overlay_) overlay_->stop();
}

void App::log(const std::string &line) const {
    if (system_.log) {
        system_.log(line);
        return;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
}

void App::diagnostic(const std::string &line) const {
    if (system_.diagnostic) {
        system_.diagnostic(line);
        return;
    }
    log(line);
}

// Seconds from the queue's nanosecond clock: 2,500,000,000 ns gives 2.5. Without a queue the
// answer is 0, so differences between two calls are 0 as well.
double App::now() const {
    return system_.queue ? static_cast<double>(mw_main_queue_now_ns(system_.queue)) / 1e9 : 0;
}

std::optional<Screen> App::builtInScreen() const {
    if (!system_.server) return std::nullopt;
    return corvex::builtInScreen(system_.server->screens());
}

// True only with a built-in screen and a known, supported model. It reads nothing but `system_`,
// which is why the constructor can call it before the settings exist.
bool App::affected() const {
    if (!system_.server) return false;
    bool builtIn = false;
    for (const Screen &s : system_.server->screens())
        builtIn = builtIn || isBuiltIn(s);
    if (!builtIn) return false;
    const std::optional<std::string> model = system_.model ? system_.model() : std::nullopt;
    return model && DisplaySupport::isSupported(*model, builtIn);
}

void App::launch() {
    // 1. The settings again; the keep-black migration runs over stored ones.
    if (!Settings::load(defaults_)) {
        // With no stored record there is nothing to migrate, so only the key is written; the
        // settings themselves stay unsaved.
        defaults_.set(Settings::keepBlackMigrationKey, mw::DefaultsValue(true));
    } else if (Settings::migrateKeepBlackOnByDefault(settings_, defaults_)) {
        settings_.save(defaults_);
    }
    // 2–3. The panel and the tray item.
    if (system_.makePanel) panel_ = system_.makePanel();
    if (system_.makeStatusItem) statusItem_ = system_.makeStatusItem();
    // 4–7. Actions, the updater, the panel's actions and the preferences.
    buildMenuActions();
    // The status is read once here because the callback only brings later changes. The callback
    // replaces the copy in `updates_` before `refresh`.
    if (neighbours_.updater) {
        neighbours_.updater->setPanelShowsOffers(true);
        updates_ = neighbours_.updater->status();
        neighbours_.updater->setChanged(weakly([this] {
            updates_ = neighbours_.updater->status();
            refresh();
        }));
    }
    if (panel_) panel_->setActions(menuActions_);
    wirePreferences();
    // 8–9. Panel care and Night Shift.
    wireCare();
    wireNightShift();
    // 10. The login agent points at this copy of the app.
    if (system_.loginAgentExists && system_.loginAgentExists() && system_.setLoginAgent)
        system_.setLoginAgent(true);
    // 11. Screen changes reach `rebuild` through the run loop.
    // 12. The key monitor.
    if (system_.application)
        keyMonitor_ = system_.application->addLocalMonitor(
            {Event::Type::keyDown}, [this, alive = std::weak_ptr<bool>(alive_)](const Event &e) {
                // `weakly` returns nothing, but a key monitor must answer, so the flag is checked
                // by hand. Once the App is gone the event is passed on unchanged rather than
                // swallowed.
                if (std::shared_ptr<bool> a = alive.lock(); !a || !*a)
                    return std::optional<Event>(e);
                return handleKeyDown(e);
            });
    // 13. Whether the receiver's picture covers the screen now.
    const std::optional<Screen> screen = builtInScreen();
    receiverFullScreen_ = screen && system_.coversScreen && system_.coversScreen(*screen);
    // 14–16.
    if (flow_) flow_->close();
    showTestScreen(0);
    applyOverlay();
    // 17. The receiver's picture, followed once a second.
    tickTimer_.start(system_.queue, 1.0, weakly([this] { tick(); }));
    // 18. The first run.
    const bool seen = firstRunDefaults_.boolValue(FirstRunLifecycle::seenKey).value_or(false);
    // No saved settings and an unseen card queue the card; no saved settings but a seen card queue
    // the panel; saved settings queue neither. Queuing lets `launch` finish before either appears.
    if (!seen && !hadSavedSettings_)
        mw_main_queue_async(system_.queue, weakly([this] { showFirstRunCard(); }));
    else if (!hadSavedSettings_)
        mw_main_queue_async(system_.queue, weakly([this] { openPanel(); }));
    // 19. Changed terms, asked only where the receiver app is absent.
    const bool receiverInstalled =
        neighbours_.receiverAppInstalled && neighbours_.receiverAppInstalled();
    if (neighbours_.termsNeedAcceptance &&
        neighbours_.termsNeedAcceptance(firstRunDefaults_, !receiverInstalled))
        mw_main_queue_async(system_.queue, weakly([this] { showTermsChanged(); }));
}

void App::wirePreferences() {
    // Set before the early return, so the calibrate action works without preferences. It captures
    // `this` directly because it returns a bool; the menu action that calls it goes through
    // `weakly`.
    onCalibrate_ = [this] { return beginCalibration(); };
    if (!preferences_) return;
    preferences_->setActions(menuActions_);
    // Closing the preferences also removes a test colour. Deactivation waits for the next pass,
    // and the inner `weakly` checks again because the App may go in between.
    preferences_->setOnClose(weakly([this] {
        showTestScreen(0);
        mw_main_queue_async(system_.queue, weakly([this] {
                                if (system_.application) system_.application->deactivate();
                            }));
    }));
}

void App::wireCare() {
    if (!care_) return;
    std::weak_ptr<bool> alive = alive_;
    // Panel care holds off while the receiver covers the screen, a calibration runs or a test
    // colour shows. A dead App answers true, so care keeps holding off.
    care_->setHoldOff([this, alive] {
        std::shared_ptr<bool> a = alive.lock();
        if (!a || !*a) return true;
        return receiverFullScreen_ || flow_ != nullptr || testScreen_ != nullptr;
    });
    care_->setOnChange(weakly([this] { refresh(); }));
}

void App::wireNightShift() {
    if (!system_.nightShift) return;
    system_.nightShift->onStatusChange = weakly([this](const NightShiftStatus &) { refresh(); });
    system_.nightShift->onGainsChange = weakly([this] { refresh(); });
    std::weak_ptr<bool> alive = alive_;
    // The opposite default to the hold-off above: a dead App answers false, which refuses
    // transitions.
    system_.nightShift->transitionsAllowed = [this, alive] {
        std::shared_ptr<bool> a = alive.lock();
        if (!a || !*a) return false;
        return NightShiftMonitor::allowsTransitions(settings_.warmthEnabled == true,
                                                    Theme::reduceMotion(), receiverFullScreen_);
    };
}

bool App::applicationShouldTerminate(pid_t sender) {
    // Recent means the wait is still running or the grant came less than `giveUpAfter` seconds
    // ago. The reopen has to be arranged before returning, since the true answer lets the process
    // end.
    const bool recent =
        captureWaitSince_.has_value() ||
        (captureGrantedAt_ && now() - *captureGrantedAt_ < ScreenCaptureAsk::giveUpAfter);
    const std::optional<std::string> path =
        system_.senderPath ? system_.senderPath(sender) : std::nullopt;
    if (ScreenCaptureAsk::quitBySystemSettings(recent, path) && system_.arrangeReopen)
        system_.arrangeReopen();
    return true;
}

// Cancelling `probeStart_` and signalling `probing_` covers both stages of a probe: one still
// scheduled and one already running as a child.
void App::applicationWillTerminate() {
    filterCheck_.cancel();
    compositeCheck_.cancel();
    probeStart_.cancel();
    if (probing_) probing_->signal(SIGTERM);
    captureTimer_.invalidate();
    if (care_) care_->stop();
}

bool App::applicationShouldHandleReopen() {
    openPanel();
    return false;
}

} // namespace corvex
