/*
 * Builds the running app in one function: runApp makes the window server, queue, dispatch, capture
 * bands, child processes and tray, binds them into callbacks, constructs the App around these and
 * runs the loop until it quits. Many callbacks hold references or raw pointers to runApp's locals,
 * so the order of declaration is also the order of lifetime, and moving a local can leave a
 * callback with a dead object. The App and the loop are made late, so callbacks created earlier
 * reach them through two pointers that are set afterwards. Once the loop ends, the App is shut
 * down while everything it uses still exists.
 */
#include "main/program/app_program.h"

#include "main/app/app.h"
#include "main/app/app_url.h"
#include "main/app/care_link.h"
#include "main/app/display_support.h"
#include "main/app/login_agent.h"
#include "main/app/panel_care.h"
#include "main/app/panel_link.h"
#include "main/app/run_loop.h"
#include "main/app/tray_link.h"
#include "main/correction/capture_bands.h"
#include "main/correction/capture_multiply_engine.h"
#include "main/correction/capture_streams_x.h"
#include "main/correction/native_black_verdict.h"
#include "main/correction/night_shift_monitor.h"
#include "main/correction/receiver_identity.h"
#include "main/correction/screen_helpers.h"
#include "main/correction/settings.h"
#include "main/probes/diagnostic_log.h"
#include "main/probes/probe_launcher.h"
#include "main/probes/screen_capture_ask.h"
#include "main/program/app_neighbours_live.h"
#include "main/program/calibration_flow_live.h"
#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/main_queue.h"
#include "platform/nightshift/nightshift_client.h"
#include "platform/screencapture/capture_multiply_x.h"
#include "platform/screencapture/screen_capture.h"
#include "platform/tray/status_item_sni.h"
#include "platform/ui/application.h"
#include "platform/ui/sdl_server.h"

#include <SDL2/SDL_hints.h>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace corvex {

using namespace mw::ui;

namespace {

// Lets a unique_ptr own the C handle, so the queue is destroyed on each return from runApp.
struct MainQueueDeleter {
    void operator()(mw_main_queue *q) const { mw_main_queue_destroy(q); }
};

struct DispatchDeleter {
    void operator()(mw_dispatch *d) const { mw_dispatch_destroy(d); }
};

// Compares position by position, so the same screens in another order count as a change; the order
// matters because rootTop measures from the first one. Frames and scales are compared exactly,
// without a tolerance.
bool sameScreens(const std::vector<Screen> &a, const std::vector<Screen> &b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const Screen &x = a[i], &y = b[i];
        if (!(x.frame == y.frame) || x.backingScaleFactor != y.backingScaleFactor ||
            x.displayID != y.displayID || x.builtIn != y.builtIn ||
            x.bitsPerSample != y.bitsPerSample || x.colourSpace != y.colourSpace)
            return false;
    }
    return true;
}

// The top of the first screen in y-up points: where the X root's y-down pixels start.
double rootTop(const WindowServer &server) {
    // With a first screen 900 points high at y 0 this gives 900, so a root y of 100, at one pixel
    // a point, lies at 800. No screens gives 0.
    const std::vector<Screen> screens = server.screens();
    return screens.empty() ? 0 : screens.front().frame.maxY();
}

} // namespace

int runApp(Instance *instance, const std::vector<std::string> &urls) {
    // Closing the last window (the preferences, say) is no quit here: the app lives in the tray
    // and ends only by its own Quit or a signal.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    SdlWindowServer server;
    if (!server.ok()) {
        std::fprintf(stderr, "[corvex] no display to correct: %s\n", server.error().c_str());
        return 1;
    }
    Application application(server);
    // Night Shift's steps, the capture engine's stream stops, the children's ends and every
    // timer of the app run on the main queue, drained by the run loop.
    std::unique_ptr<mw_main_queue, MainQueueDeleter> mainQueue(mw_main_queue_create(nullptr));
    if (!mainQueue) {
        std::fprintf(stderr, "[corvex] no main queue\n");
        return 1;
    }
    mw_main_queue *queue = mainQueue.get();
    // Turns seconds into the queue's nanoseconds, dropping any fraction: 0.5 becomes 500000000. It
    // holds the raw queue pointer, so copies of it must not be called after the queue is
    // destroyed.
    auto after = [queue](double seconds, std::function<void()> work) {
        mw_main_queue_after(queue, static_cast<int64_t>(seconds * 1e9), std::move(work));
    };
    auto nightShift = NightShiftMonitor::create(mw::NightShiftSystemClient::make(),
                                                NightShiftMonitor::defaultScheduleStep(after));

    mw::DefaultsStore &store = mw::DefaultsStore::standard();
    const mw::DefaultsDomain domain(store, std::string(kAppDomain));
    const bool backendWorks = mw_xcm_available(nullptr);
    // The bands come from X's own backend; without it the overlay holds black. The engines the
    // factory makes go with the App, before the source, the queues and the dispatch. The
    // dispatch also runs a calibration's analysis and proves an update's download.
    std::unique_ptr<mw_dispatch, DispatchDeleter> dispatch(mw_dispatch_create());
    std::shared_ptr<CaptureStreamsX> bands =
        backendWorks && dispatch ? CaptureStreamsX::create(nullptr, dispatch.get()) : nullptr;
    ChildProcesses children;
    mw::SniStatusItem tray;

    // Both stay null until the App and the run loop exist and are cleared again at the end.
    // Callbacks capture the variables themselves by reference and test them, so a call that comes
    // too early or too late does nothing.
    App *app = nullptr;
    RunLoop *loop = nullptr;
    AppSystem s;
    s.server = &server;
    s.application = &application;
    s.queue = queue;
    // An unknown model is passed on as none, not as an empty string.
    s.model = []() -> std::optional<std::string> {
        const std::string &model = DisplaySupport::model();
        if (model.empty()) return std::nullopt;
        return model;
    };
    s.macKey = [] { return NativeBlack::MacKey::current(); };
    s.coversScreen = [](const Screen &screen) { return ReceiverIdentity::coversScreen(screen); };
    s.captureAllowed = [] { return mw_screen_capture_allowed(nullptr); };
    s.overlay.compositeSwitch = [domain] { return domain.get(TrueBlack::defaultsKey); };
    // The default is looked up on each call, while backendWorks is a copy of the answer found at
    // launch.
    s.overlay.captureSwitch = [domain, backendWorks] {
        return captureMultiplyWanted(domain.boolValue(kCaptureMultiplyDefaultsKey), backendWorks);
    };
    s.overlay.captureReady = [backendWorks] { return backendWorks; };
    s.overlay.captureAllowed = [] { return mw_screen_capture_allowed(nullptr); };
    // There are no bands without both the backend and the dispatch, and the factory then stays
    // unset.
    if (bands)
        s.overlay.captureFactory = captureMultiplyFactory(bands, dispatch.get(), queue, nullptr);
    s.nightShift = nightShift;
    // This launch and the check below are given the same children object that the run loop later
    // gets as a source.
    s.launchProbe = [&children, after](std::function<void(int32_t)> done) {
        return NativeBlackProbe::launch(static_cast<int32_t>(getpid()),
                                        NativeBlackProbe::executableURL(), std::move(done),
                                        children, after);
    };
    s.launchCheck = [&children](std::function<void(bool)> done) {
        return ScreenCaptureAsk::launchCheck(ScreenCaptureAsk::executableURL(), std::move(done),
                                             children);
    };
    s.openScreenRecordingSettings = [] { ScreenCaptureAsk::openScreenRecordingSettings(); };
    s.macOS13OrLater = [] { return ScreenCaptureAsk::isMacOS13OrLater(); };
    s.makeCaptureWindow = [&server](const ScreenCaptureAsk::Copy &copy) {
        return ScreenCaptureWindow::make(copy, &server);
    };
    s.senderPath = [](pid_t sender) { return ScreenCaptureAsk::senderPath(sender); };
    s.arrangeReopen = [] {
        ScreenCaptureAsk::arrangeReopen(ScreenCaptureAsk::bundleURL().value_or(""), getpid());
    };
    s.diagnostic = [](const std::string &line) { DiagnosticLog::write(line); };
    s.loginAgentExists = [] { return LoginAgent::standard().isInstalled(); };
    s.setLoginAgent = [](bool on) { LoginAgent::standard().write(on); };
    // Asks the loop to stop instead of exiting, so that runApp still reaches the App's shutdown
    // calls after run returns.
    s.terminate = [&loop] {
        if (loop) loop->quit();
    };
    s.makeStatusItem = [&tray, &server, &app, queue] {
        auto link = std::make_unique<TrayLink>(tray, server);
        link->onClick = [&app](bool right) {
            if (app) app->statusClicked(right);
        };
        // Without a tray the panel opens once, on the next pass (after the launch).
        link->onNoHost = [&app, queue] {
            // The work looks at app when it runs, not when it is queued; by then runApp has set
            // the pointer, or cleared it again on the way out.
            mw_main_queue_async(queue, [&app] {
                if (app) app->openPanel();
            });
        };
        // Comes after both handlers are set, so that a missing tray found during the check already
        // has onNoHost to call.
        link->checkHost();
        return link;
    };
    s.makePanel = [&server, &application, queue, &loop] {
        MenuPanelServices services;
        services.application = &application;
        services.terminate = [&loop] {
            if (loop) loop->quit();
        };
        services.outsideClicks = [queue, &server](OutsideClicks::Handler handler) {
            // The root's top is worked out each time the watch starts, so it follows the screens
            // of that moment, not those at launch.
            return OutsideClicks::startRawTap(queue, rootTop(server), std::move(handler));
        };
        return std::make_unique<PanelLink>(&server, std::move(services), &application);
    };
    s.care = std::make_unique<CareLink>(std::make_unique<PanelCare>(server, queue));

    // Each calibration the App starts is a flow of this registry, which outlives the App.
    CorVexFeatureManager features(liveFlowOptions({&server, &application, queue, dispatch.get()}));
    LiveNeighbourEnvironment environment;
    environment.application = &application;
    environment.mainQueue = queue;
    environment.dispatch = dispatch.get();
    environment.defaults = &domain;
    environment.quit = [&loop] {
        if (loop) loop->quit();
    };
    AppNeighbours neighbours = liveAppNeighbours(environment, features);
    // The updater's first scheduling waits for the run loop.
    if (const std::shared_ptr<UpdaterPort> updater = neighbours.updater)
        mw_main_queue_async(queue, [updater] { updater->start(); });
    // s and neighbours are moved from and must not be used below. The updater's queued start holds
    // its own shared pointer, so the move does not affect it.
    App theApp(std::move(s), std::move(neighbours), domain, domain);
    app = &theApp;
    if (instance) {
        instance->onReopen = [&theApp] { theApp.applicationShouldHandleReopen(); };
        instance->onOpenURL = [&theApp](const std::string &url) { theApp.openURLs({url}); };
    }
    theApp.applicationDidFinishLaunching();
    // Queued after launching has finished, so the URLs wait for the run loop to drain the queue;
    // the work holds its own copy of the list.
    if (!urls.empty()) mw_main_queue_async(queue, [&theApp, urls] { theApp.openURLs(urls); });

    // A change of screens builds the overlay again: RandR's notice, and a once-a-second look
    // for what the window server sees without one.
    std::vector<Screen> screens = server.screens();
    // Takes the new list before rebuilding. Without that the once-a-second look would find the
    // same difference each time and rebuild again and again; it also keeps the look from repeating
    // a change the notice has already handled.
    auto screensChanged = [&theApp, &server, &screens] {
        screens = server.screens();
        theApp.rebuild();
    };
    MainRepeating screenLook;
    screenLook.start(queue, 1.0, [&] {
        if (!sameScreens(server.screens(), screens)) screensChanged();
    });

    RunLoopSources sources;
    sources.server = &server;
    sources.application = &application;
    sources.queue = queue;
    sources.tray = &tray;
    sources.instance = instance;
    sources.children = &children;
    sources.watchScreens = true;
    sources.screensChanged = screensChanged;
    RunLoop runLoop(std::move(sources));
    // From here on the quit callbacks reach the loop.
    loop = &runLoop;
    runLoop.run();

    // The App shuts down while app and loop are still set, so callbacks it makes on the way still
    // find live objects. The locals are destroyed after that in reverse order, the run loop first
    // and the window server last.
    theApp.applicationShouldTerminate(runLoop.quitSender());
    theApp.applicationWillTerminate();
    // The timer's work refers to theApp and screens, so it is stopped before either is destroyed.
    screenLook.invalidate();
    loop = nullptr;
    app = nullptr;
    return 0;
}

} // namespace corvex
