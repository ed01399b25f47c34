// The running correction app: one object that holds the settings in force, the overlay on the
// built-in screen, the tray item, the menu panel, panel care and the black-level decisions, and
// answers the application's launch, reopen, URL and quit questions. Every change ends in one
// `refresh`. Main thread only: timers, deferred work and children's ends arrive through the main
// queue, and every callback it hands out does nothing once the App is gone.
#pragma once

#include "main/app/app_neighbours.h"
#include "main/app/app_ports.h"
#include "main/app/main_timers.h"
#include "main/correction/keep_black.h"
#include "main/correction/native_black_verdict.h"
#include "main/correction/night_shift_monitor.h"
#include "main/correction/overlay.h"
#include "main/correction/settings.h"
#include "main/correction/true_black.h"
#include "main/foundation/animator.h"
#include "main/foundation/first_run_lifecycle.h"
#include "main/probes/child_processes.h"
#include "main/probes/screen_capture_ask.h"
#include "main/probes/screen_capture_window.h"
#include "platform/defaults/defaults_store.h"
#include "platform/ui/application.h"
#include "platform/ui/event.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

struct mw_main_queue;

namespace corvex {

// What the App asks of the system around it: the program gives the live answers, tests doubles.
struct AppSystem {
    mw::ui::WindowServer *server = nullptr;
    // Key monitor and activation; may be null (no key monitor).
    mw::ui::Application *application = nullptr;
    mw_main_queue *queue = nullptr;
    // "hw.model"; none when unknown.
    std::function<std::optional<std::string>()> model;
    std::function<NativeBlack::MacKey()> macKey;
    std::function<bool(const mw::ui::Screen &)> coversScreen;
    // Whether screen recording is allowed now, asked without a prompt.
    std::function<bool()> captureAllowed;
    OverlayEnvironment overlay;
    std::shared_ptr<NightShiftMonitor> nightShift;
    // The children; null when they cannot start (their ends then never come).
    std::function<std::shared_ptr<ChildProcess>(std::function<void(int32_t)>)> launchProbe;
    std::function<std::shared_ptr<ChildProcess>(std::function<void(bool)>)> launchCheck;
    std::function<void()> openScreenRecordingSettings;
    std::function<bool()> macOS13OrLater;
    std::function<std::unique_ptr<ScreenCaptureWindow>(const ScreenCaptureAsk::Copy &)>
        makeCaptureWindow;
    // The program of the process that asked us to quit, and the reopen after this one ends.
    std::function<std::optional<std::string>(pid_t)> senderPath;
    std::function<void()> arrangeReopen;
    // Standard error, and the diagnostic log (standard error and the probe's file).
    std::function<void(const std::string &)> log;
    std::function<void(const std::string &)> diagnostic;
    // The login agent: whether it exists, and writing or removing it.
    std::function<bool()> loginAgentExists;
    std::function<void(bool)> setLoginAgent;
    // The application's terminate (the run loop then ends).
    std::function<void()> terminate;
    // The tray item, the panel and panel care, made at launch; empty makers leave them out.
    std::function<std::unique_ptr<StatusItemPort>()> makeStatusItem;
    std::function<std::unique_ptr<MenuPanelPort>()> makePanel;
    std::unique_ptr<PanelCarePort> care;
};

class App {
  public:
    // `defaults` is the app's own domain (settings, verdict, migration keys); `firstRunDefaults`
    // holds the first-run and terms keys.
    App(AppSystem system, AppNeighbours neighbours, mw::DefaultsDomain defaults,
        mw::DefaultsDomain firstRunDefaults, std::function<void()> startPhotoCalibration = {});
    ~App();
    App(const App &) = delete;
    App &operator=(const App &) = delete;

    // --- the application's questions ---
    void applicationDidFinishLaunching() { launch(); }
    void launch();
    // `sender` asked us to quit (0: unknown). Always true; arranges the reopen first when the
    // system settings asked during the screen-recording wait.
    bool applicationShouldTerminate(pid_t sender);
    void applicationWillTerminate();
    // Opens the panel; always false.
    bool applicationShouldHandleReopen();
    void openURLs(const std::vector<std::string> &urls);

    // --- the tray item and its context menu ---
    void statusClicked(bool rightClick);
    // A row of the context menu chosen (its action id).
    void statusMenuChosen(const std::string &action);
    void toggleEnabled();
    void calibrateFromMenu() { beginCalibration(); }
    void preferencesFromMenu();
    void showAbout();

    // --- refresh and the overlay ---
    void applyOverlay();
    void rebuild();
    void refresh();
    MenuState makeMenuState() const;
    void tick();

    // --- settings changes ---
    void setEnabled(bool on);
    void setCare(bool on);
    void setKnob(int64_t index, double value);
    void reset();
    FlowSettingsCallbacks flowSettings();

    // --- actions ---
    void openPanel();
    bool beginCalibration();
    void showFirstRunCard();
    void resumeFirstRunAfterCalibration();
    void syncFirstRunCard();
    void showTermsChanged();
    void acceptTerms();
    void showTestScreen(int64_t choice);
    // The answer is the event to pass on, or none to swallow it.
    std::optional<mw::ui::Event> handleKeyDown(const mw::ui::Event &event);
    void askScreenCapture();

    // --- what tests and the program look at ---
    const Settings &settings() const { return settings_; }
    bool hadSavedSettings() const { return hadSavedSettings_; }
    Overlay *overlay() const { return overlay_.get(); }
    bool fading() const { return static_cast<bool>(correctionFade_); }
    bool receiverFullScreen() const { return receiverFullScreen_; }
    const MenuActions &menuActions() const { return menuActions_; }
    const UpdateStatus &updates() const { return updates_; }
    bool affected() const;
    bool probing() const { return static_cast<bool>(probing_); }
    bool probeTried() const { return probeTried_; }
    bool probeStartPending() const { return probeStart_.pending(); }
    bool captureAllowed() const { return captureAllowed_; }
    bool captureAsked() const { return captureAsked_; }
    bool captureAskPending() const { return captureAskStart_.pending(); }
    bool captureWaiting() const { return captureWaitSince_.has_value(); }
    bool captureChecking() const { return static_cast<bool>(captureCheck_); }
    ScreenCaptureWindow *captureWindow() const { return captureWindow_.get(); }
    int compositeLooks() const { return compositeLooks_; }
    bool compositeCheckPending() const { return compositeCheck_.pending(); }
    bool filterCheckPending() const { return filterCheck_.pending(); }
    const std::map<uint32_t, KeepBlackSupport::Decision> &keepBlackDecisions() const {
        return keepBlackDecisions_;
    }
    const std::map<std::string, TrueBlack::Seen> &compositeDecisions() const {
        return compositeDecisions_;
    }
    mw::ui::Window *testScreen() const { return testScreen_.get(); }
    int64_t testChoice() const { return testChoice_; }
    bool flowRuns() const { return static_cast<bool>(flow_); }
    bool firstRunCardExists() const { return static_cast<bool>(firstRun_); }
    bool termsChangedExists() const { return static_cast<bool>(termsChanged_); }
    const FirstRunLifecycle &firstRunLifecycle() const { return firstRunLifecycle_; }
    StatusItemPort *statusItem() const { return statusItem_.get(); }
    MenuPanelPort *panel() const { return panel_.get(); }
    PanelCarePort *care() const { return care_.get(); }
    PreferencesPort *preferences() const { return preferences_.get(); }

  private:
    // A callback that runs `work` only while this App lives.
    template <class F> auto weakly(F work) {
        std::weak_ptr<bool> alive = alive_;
        return [alive, work = std::move(work)](auto &&...args) mutable {
            if (std::shared_ptr<bool> a = alive.lock(); a && *a)
                work(std::forward<decltype(args)>(args)...);
        };
    }
    void log(const std::string &line) const;
    void diagnostic(const std::string &line) const;
    std::optional<mw::ui::Screen> builtInScreen() const;
    std::optional<NightShiftGains> gains() const;
    double now() const;
    void buildMenuActions();
    void wirePreferences();
    void wireCare();
    void wireNightShift();
    void changeSettings(const std::function<void(Settings &)> &change,
                        std::optional<CorVexTiming> timing);
    void fadeCorrection(const Settings &old, const CorVexTiming &timing);

    // Black-level decisions.
    std::optional<NativeBlack::Route> chooseRoute();
    const NativeBlack::MacKey &macKey() const;
    bool tintAllowed() const;
    bool needsVerdict() const;
    void considerNativeBlackProbe();
    void startNativeBlackProbe();
    void nativeBlackProbeEnded(int32_t status);
    void checkKeepBlack(Overlay &overlay);
    void filterCheckFired(Overlay *overlay, bool allowed);
    void verifyKeepBlack(Overlay &overlay);
    void keepBlackRetryFired(Overlay *overlay);
    void scheduleCompositeCheck(Overlay &overlay);
    void compositeCheckFired(Overlay *overlay, TrueBlack::Choice choice, std::string key);

    // Screen recording.
    ScreenCaptureAsk::Moment captureMoment(bool affected, bool correctionShows) const;
    bool busy() const;
    void considerCaptureAsk(bool affected);
    void captureAskFired(bool affected);
    void captureNotNow();
    void captureOpen();
    void retireCaptureWindow();
    void startCaptureWait();
    void captureWaitTick();
    void stopCaptureWait();
    void captureCheckEnded(bool allowed);

    // First run.
    void wireFirstRunCard(FirstRunCardRequest request);
    void retireFirstRunCard();
    std::optional<mw::ui::Screen> cardScreen() const;

    AppSystem system_;
    AppNeighbours neighbours_;
    mw::DefaultsDomain defaults_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    bool hadSavedSettings_ = false;
    Settings settings_;
    std::unique_ptr<Overlay> overlay_;
    std::unique_ptr<CorVexAnimator> correctionFade_;
    MainDeferred filterCheck_;
    bool loggedKeepBlackUnavailable_ = false;
    std::map<uint32_t, KeepBlackSupport::Decision> keepBlackDecisions_;
    MainDeferred keepBlackRetry_;
    std::map<std::string, TrueBlack::Seen> compositeDecisions_;
    MainDeferred compositeCheck_;
    int compositeLooks_ = 0;
    mutable std::optional<NativeBlack::MacKey> macKey_;
    std::optional<std::string> loggedRoute_;
    std::shared_ptr<ChildProcess> probing_;
    bool probeTried_ = false;
    MainDeferred probeStart_;
    bool captureAllowed_ = false;
    std::shared_ptr<ScreenCaptureWindow> captureWindow_;
    bool captureAsked_ = false;
    MainDeferred captureAskStart_;
    std::optional<double> captureWaitSince_;
    std::shared_ptr<ChildProcess> captureCheck_;
    MainRepeating captureTimer_;
    std::optional<double> captureGrantedAt_;
    std::unique_ptr<mw::ui::Window> testScreen_;
    int64_t testChoice_ = 0;
    std::unique_ptr<StatusItemPort> statusItem_;
    std::unique_ptr<MenuPanelPort> panel_;
    std::unique_ptr<PreferencesPort> preferences_;
    std::unique_ptr<PanelCarePort> care_;
    std::unique_ptr<CalibrationFlowPort> flow_;
    std::unique_ptr<FirstRunCardPort> firstRun_;
    std::unique_ptr<TermsChangedPort> termsChanged_;
    MenuActions menuActions_;
    UpdateStatus updates_;
    mw::DefaultsDomain firstRunDefaults_;
    std::function<void()> startPhotoCalibration_;
    FirstRunLifecycle firstRunLifecycle_;
    bool receiverFullScreen_ = false;
    std::unique_ptr<AboutPort> aboutWindow_;
    MainRepeating tickTimer_;
    int keyMonitor_ = 0;
    // The feature registry's calibrate callback, current at the moment of the call.
    std::function<bool()> onCalibrate_;
};

} // namespace corvex
