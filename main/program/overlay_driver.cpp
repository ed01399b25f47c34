/*
 * Keeps one overlay in step with the screens, the stored settings, the Night Shift gains and the
 * receiver's window, and runs the loop that drives this. Changes end in refresh, which shows or
 * stops the overlay; applyOverlay first rebuilds it, which a new screen layout or a new verdict
 * needs. The overlay driver and the probe driver call each other through hooks: a finished refresh
 * lets the probe driver consider its next step, and the probe driver stops, refreshes or rebuilds
 * the overlay around a probe. runOverlayDriver builds both, then repeats window events, queued
 * work, child processes and the timed look until a signal sets g_quit.
 */
#include "main/program/overlay_driver.h"

#include "main/correction/capture_bands.h"
#include "main/correction/capture_multiply_engine.h"
#include "main/correction/capture_streams_x.h"
#include "main/correction/corvex_log.h"
#include "main/correction/night_shift_monitor.h"
#include "main/correction/receiver_identity.h"
#include "main/correction/screen_helpers.h"
#include "main/correction/settings.h"
#include "main/probes/diagnostic_log.h"
#include "main/probes/probe_launcher.h"
#include "main/program/probe_driver.h"
#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/main_queue.h"
#include "platform/nightshift/nightshift_client.h"
#include "platform/screencapture/capture_multiply_x.h"
#include "platform/screencapture/screen_capture.h"
#include "platform/ui/sdl_server.h"

#include <chrono>
#include <cstdio>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace corvex {

using namespace mw::ui;

namespace {

// The comparison goes by position, so the same two screens listed in the other order count as a
// change and make tick rebuild the overlay. Values must match exactly: a scale factor going from
// 1.0 to 2.0 is enough.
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

bool anyBuiltIn(const std::vector<Screen> &screens) {
    for (const Screen &s : screens)
        if (isBuiltIn(s)) return true;
    return false;
}

} // namespace

OverlayDriver::OverlayDriver(WindowServer &server, Hooks hooks)
    : server_(server), hooks_(std::move(hooks)) {
    // The screens are read first because loadSettings looks in screens_ for a built-in one. No
    // overlay exists until applyOverlay is called.
    screens_ = server_.screens();
    settings_ = loadSettings();
}

OverlayDriver::~OverlayDriver() {
    stop();
}

// A hook that is not set gives the same empty answer as a hook that finds nothing, so forFirstUse
// has to cope with both the record and the model being absent.
Settings OverlayDriver::loadSettings() const {
    std::optional<Settings> stored = hooks_.loadSettings ? hooks_.loadSettings() : std::nullopt;
    std::optional<std::string> model = hooks_.model ? hooks_.model() : std::nullopt;
    return Settings::forFirstUse(stored, model, anyBuiltIn(screens_));
}

void OverlayDriver::applyOverlay() {
    // The old overlay is stopped and freed before the new one is made, so this driver never holds
    // two at once.
    if (overlay_) overlay_->stop();
    overlay_.reset();
    screens_ = server_.screens();

    const NativeBlack::MacKey key = hooks_.macKey ? hooks_.macKey() : NativeBlack::MacKey{};
    const std::optional<NativeBlack::Verdict> stored =
        hooks_.verdict ? hooks_.verdict() : std::nullopt;
    const NativeBlack::Choice choice =
        NativeBlack::route(false, key, stored, NativeBlack::builtInVerdicts());
    // Any choice other than a route becomes an empty route; the overlay is still built, just
    // without one.
    const std::optional<NativeBlack::Route> route =
        choice.kind == NativeBlack::Choice::Kind::route ? choice.route : std::nullopt;
    const std::string line = NativeBlack::logLine(route, key);
    // loggedRoute_ starts empty, so the first route is logged. After that a line appears only when
    // its text differs from the last, however often the overlay is rebuilt.
    if (loggedRoute_ != line) {
        log(line);
        loggedRoute_ = line;
    }

    if (std::optional<Screen> screen = builtInScreen(screens_)) {
        overlay_ = std::make_unique<Overlay>(server_, *screen, route, hooks_.environment);
        overlay_->tintAllowed = [] { return false; };
    }
    // Without a built-in screen there is no overlay and this becomes false, so refresh can still
    // reach the refreshed hook.
    receiverCovers_ = overlay_ && hooks_.coversScreen && hooks_.coversScreen(overlay_->screen());
    refresh();
}

void OverlayDriver::refresh() {
    // The overlay is brought up to date before the hook runs, because the hook leads to
    // ProbeDriver, which may then schedule a probe or an ask.
    showOrStop();
    if (!receiverCovers_ && !(hooks_.probing && hooks_.probing()) && hooks_.refreshed)
        hooks_.refreshed();
}

void OverlayDriver::showOrStop() {
    if (!overlay_) return;
    // receiverCovers_ is the answer last stored by applyOverlay or tick, while the probing hook is
    // asked afresh on each call.
    if (!settings_.enabled || receiverCovers_ || (hooks_.probing && hooks_.probing())) {
        overlay_->stop();
        return;
    }
    std::optional<NightShiftGains> gains;
    // With warmth off, or without a gains hook, the gains stay empty and the update below still
    // runs.
    if (settings_.warmthEnabled == true && hooks_.gains) gains = hooks_.gains();
    overlay_->update(settings_, gains);
    // captureMultiply can be null, hence the test before isActive. The message below needs a
    // blended tint with neither a composite nor active bands, and its flag outlives a rebuild, so
    // it is logged at most once per driver.
    const bool bandsUp = overlay_->captureMultiply() && overlay_->captureMultiply()->isActive();
    if (overlay_->usesBlendedTint() && !overlay_->composite() && !bandsUp &&
        !loggedKeepBlackUnavailable_) {
        log("[corvex] keep black: unavailable — nothing verified multiplies here; black "
            "untouched on the desktop");
        loggedKeepBlackUnavailable_ = true;
    }
}

void OverlayDriver::tick() {
    // Screens come first, since a rebuild renews the route and the receiver state by itself. It
    // leaves settings_ alone, so a settings change that falls in the same second is found by the
    // next tick.
    if (!sameScreens(server_.screens(), screens_)) {
        applyOverlay();
        return;
    }
    bool changed = false;
    // The menu is not there yet to change the settings: a record written from outside counts.
    Settings now = loadSettings();
    if (!(now == settings_)) {
        settings_ = now;
        changed = true;
    }
    const bool covers = overlay_ && hooks_.coversScreen && hooks_.coversScreen(overlay_->screen());
    if (covers != receiverCovers_) {
        receiverCovers_ = covers;
        changed = true;
    }
    // Changes to both the settings and the receiver's cover in one look lead to a single refresh.
    if (changed) refresh();
}

void OverlayDriver::stop() {
    if (overlay_) overlay_->stop();
}

void OverlayDriver::log(const std::string &line) const {
    // runOverlayDriver sets no log hook, so these lines go to standard error, while the probe
    // driver's go to DiagnosticLog.
    if (hooks_.log) {
        hooks_.log(line);
        return;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
}

namespace {

volatile std::sig_atomic_t g_quit = 0;
// The process that asked us to quit (0: unknown).
volatile std::sig_atomic_t g_quitSender = 0;

void onSignal(int, siginfo_t *info, void *) {
    // The first signal names the sender; a second finds g_quit set and leaves the pid alone. The
    // pid is stored before g_quit, so it is in place once the loop sees the flag.
    if (!g_quit && info) g_quitSender = static_cast<std::sig_atomic_t>(info->si_pid);
    g_quit = 1;
}

struct MainQueueDeleter {
    void operator()(mw_main_queue *q) const { mw_main_queue_destroy(q); }
};

struct DispatchDeleter {
    void operator()(mw_dispatch *d) const { mw_dispatch_destroy(d); }
};

// Sleeps until work is due or a child ends.
void waitForWork(const ChildProcesses &children, int waitMs) {
    std::vector<pollfd> fds;
    for (int fd : children.pollFds())
        fds.push_back({fd, POLLIN, 0});
    // Without a child's descriptor there is nothing to poll, so the thread sleeps for the whole
    // wait.
    if (fds.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
        return;
    }
    // The result is not needed: a ready descriptor, a timeout and a signal all lead back to the
    // loop, which looks at its sources on each pass.
    poll(fds.data(), fds.size(), waitMs);
}

// The model must equal an entry of the list exactly and a built-in screen must be present now, so
// the answer can change as screens come and go.
bool affectedMac(const WindowServer &server) {
    const std::string model = NativeBlack::sysctlString("hw.model");
    bool corrected = false;
    for (std::string_view m : kCorrectedModels)
        corrected = corrected || model == m;
    return corrected && builtInScreen(server.screens()).has_value();
}

ProbeDriver::Hooks liveProbeHooks(WindowServer &server, OverlayDriver &driver,
                                  ChildProcesses &children, mw_main_queue *queue,
                                  const mw::DefaultsDomain &domain) {
    auto after = [queue](double seconds, std::function<void()> work) {
        // Seconds become nanoseconds: the probe's delay of 3.0 gives 3,000,000,000, which is too
        // large for 32 bits.
        mw_main_queue_after(queue, static_cast<int64_t>(seconds * 1e9), std::move(work));
    };
    // The key is worked out once and shared by copies of the hook. The verdict is loaded again on
    // each call, so one stored by a probe in the meantime is seen.
    auto key = std::make_shared<NativeBlack::MacKey>(NativeBlack::MacKey::current());
    ProbeDriver::Hooks h;
    h.nowNs = [queue] { return mw_main_queue_now_ns(queue); };
    h.after = after;
    h.affected = [&server] { return affectedMac(server); };
    h.needsVerdict = [key, domain] {
        return NativeBlack::hasNoVerdict(*key, NativeBlack::Verdict::load(domain),
                                         NativeBlack::builtInVerdicts());
    };
    h.receiverCovers = [&driver] { return driver.receiverCovers(); };
    h.stopOverlay = [&driver] { driver.stop(); };
    h.applyOverlay = [&driver] { driver.applyOverlay(); };
    h.refresh = [&driver] { driver.refresh(); };
    h.log = [](const std::string &line) { DiagnosticLog::write(line); };
    h.launchProbe = [&children, after](std::function<void(int32_t)> done) {
        return NativeBlackProbe::launch(static_cast<int32_t>(getpid()),
                                        NativeBlackProbe::executableURL(), std::move(done),
                                        children, after);
    };
    h.launchCheck = [&children](std::function<void(bool)> done) {
        return ScreenCaptureAsk::launchCheck(ScreenCaptureAsk::executableURL(), std::move(done),
                                             children);
    };
    h.openSettings = [] { ScreenCaptureAsk::openScreenRecordingSettings(); };
    h.macOS13OrLater = [] { return ScreenCaptureAsk::isMacOS13OrLater(); };
    h.makeWindow = [&server](const ScreenCaptureAsk::Copy &copy) {
        return std::shared_ptr<ScreenCaptureWindow>(ScreenCaptureWindow::make(copy, &server));
    };
    h.showWindow = [&server](ScreenCaptureWindow &w) {
        std::optional<Screen> screen = builtInScreen(server.screens());
        // If the built-in screen has gone by now, the window goes to the main screen instead.
        w.show(screen ? screen : server.mainScreen());
    };
    h.senderPath = [](pid_t sender) { return ScreenCaptureAsk::senderPath(sender); };
    h.arrangeReopen = [] {
        ScreenCaptureAsk::arrangeReopen(ScreenCaptureAsk::bundleURL().value_or(""), getpid());
    };
    return h;
}

} // namespace

int runOverlayDriver() {
    struct sigaction sa {};
    sa.sa_sigaction = onSignal;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    SdlWindowServer server;
    if (!server.ok()) {
        std::fprintf(stderr, "[corvex] no display to correct: %s\n", server.error().c_str());
        return 1;
    }
    // Night Shift's steps and the capture engine's stream stops run on the main queue, drained
    // by the loop below.
    std::unique_ptr<mw_main_queue, MainQueueDeleter> mainQueue(mw_main_queue_create(nullptr));
    if (!mainQueue) {
        std::fprintf(stderr, "[corvex] no main queue\n");
        return 1;
    }
    auto after = [q = mainQueue.get()](double seconds, std::function<void()> work) {
        mw_main_queue_after(q, static_cast<int64_t>(seconds * 1e9), std::move(work));
    };
    auto nightShift = NightShiftMonitor::create(mw::NightShiftSystemClient::make(),
                                                NightShiftMonitor::defaultScheduleStep(after));

    const mw::DefaultsDomain domain = Settings::standardDomain();
    // Asked once, so the capture switch, the readiness answer and the dispatch below all rest on
    // the same value.
    const bool backendWorks = mw_xcm_available(nullptr);

    OverlayDriver::Hooks hooks;
    hooks.loadSettings = [domain] { return Settings::load(domain); };
    hooks.model = []() -> std::optional<std::string> {
        std::string model = NativeBlack::sysctlString("hw.model");
        if (model.empty()) return std::nullopt;
        return model;
    };
    hooks.macKey = [] { return NativeBlack::MacKey::current(); };
    hooks.verdict = [domain] { return NativeBlack::Verdict::load(domain); };
    hooks.coversScreen = [](const Screen &s) { return ReceiverIdentity::coversScreen(s); };
    hooks.gains = [nightShift] { return nightShift->appliedGains(); };
    hooks.environment.compositeSwitch = [domain] { return domain.get(TrueBlack::defaultsKey); };
    hooks.environment.captureSwitch = [domain, backendWorks] {
        return captureMultiplyWanted(domain.boolValue(kCaptureMultiplyDefaultsKey), backendWorks);
    };
    hooks.environment.captureReady = [backendWorks] { return backendWorks; };
    hooks.environment.captureAllowed = [] { return mw_screen_capture_allowed(nullptr); };
    // The bands come from X's own backend; without it the overlay holds black. The engines the
    // factory makes go with the driver, before the source, the queues and the dispatch.
    std::unique_ptr<mw_dispatch, DispatchDeleter> dispatch(backendWorks ? mw_dispatch_create()
                                                                        : nullptr);
    // Each step hangs on the one before: no working backend means no dispatch, then no bands, then
    // no capture factory.
    std::shared_ptr<CaptureStreamsX> bands =
        dispatch ? CaptureStreamsX::create(nullptr, dispatch.get()) : nullptr;
    if (bands)
        hooks.environment.captureFactory =
            captureMultiplyFactory(bands, dispatch.get(), mainQueue.get(), nullptr);

    // The probe and check children end with the program; they report on this loop.
    ChildProcesses children;
    std::unique_ptr<ProbeDriver> probes;
    // The hook captures the pointer by reference because probes is still null here. It is filled
    // after the driver exists, as its own hooks need the driver; until then no probe counts as
    // running.
    hooks.probing = [&probes] { return probes && probes->probing(); };
    hooks.refreshed = [&probes] {
        if (probes) probes->considerAfterRefresh();
    };

    OverlayDriver driver(server, hooks);
    // The permission is read once here; a later grant reaches the probe driver through its own
    // check child.
    probes = std::make_unique<ProbeDriver>(
        liveProbeHooks(server, driver, children, mainQueue.get(), domain),
        mw_screen_capture_allowed(nullptr));
    nightShift->onGainsChange = [&driver] { driver.refresh(); };
    // This first call comes after probes is set, so its refresh can already consider the probe or
    // the ask.
    driver.applyOverlay();

    auto nextTick = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!g_quit) {
        server.pump();
        mw_main_queue_run(mainQueue.get());
        children.service();
        const auto now = std::chrono::steady_clock::now();
        if (now >= nextTick) {
            // The next look is counted from now and not from the missed time, so a pass that takes
            // five seconds is followed by one tick and not five.
            nextTick = now + std::chrono::seconds(1);
            driver.tick();
        }
        waitForWork(children, mw_main_queue_wait_ms(mainQueue.get(), 20));
    }
    // willQuit reads the state of the wait and the grant, so it must come before the reset.
    probes->willQuit(static_cast<pid_t>(g_quitSender));
    // The probe driver's hooks refer to driver, so it goes first. Left to the end of the scope,
    // driver would be destroyed before it, being declared later.
    probes.reset();
    driver.stop();
    server.pump();
    return 0;
}

} // namespace corvex
