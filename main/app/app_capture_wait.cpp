// Screen recording: asked once a launch with the App's own window where the correction shows on
// an affected Mac that has no verdict yet, then a check child every 2 s for at most ten minutes
// after the user went to the settings. The grant lets the native-black probe run.
#include "main/app/app.h"

#include "platform/dispatch/main_queue.h"

namespace corvex {

namespace {

constexpr double kAskDelay = 3.0;

} // namespace

// Any one of these states counts as busy; captureMoment hands the answer to both the ask and the
// menu's offer.
bool App::busy() const {
    return flow_ || testScreen_ || firstRun_ || termsChanged_ || probing_;
}

ScreenCaptureAsk::Moment App::captureMoment(bool isAffected, bool correctionShows) const {
    ScreenCaptureAsk::Moment m;
    m.affected = isAffected;
    m.correctionShows = correctionShows;
    m.needsVerdict = needsVerdict();
    m.captureAllowed = captureAllowed_;
    m.busy = busy();
    // A running wait counts as asked too, so both flags have to be clear before the session looks
    // unasked.
    m.askedThisSession = captureAsked_ || captureWaitSince_.has_value();
    return m;
}

void App::considerCaptureAsk(bool isAffected) {
    // refresh calls this again and again, so a finished ask, a running wait, an open window or a
    // pending delay each end it here and at most one ask is queued.
    if (captureAsked_ || captureWaitSince_ || captureAllowed_ || captureWindow_ ||
        captureAskStart_.pending() || receiverFullScreen_)
        return;
    if (!captureMoment(isAffected, true).shouldAsk()) return;
    captureAskStart_.schedule(system_.queue, kAskDelay,
                              weakly([this, isAffected] { captureAskFired(isAffected); }));
}

void App::captureAskFired(bool isAffected) {
    // The state may have changed during the delay, so the conditions are read afresh here; only
    // isAffected still dates from the scheduling.
    const bool shows = !receiverFullScreen_ && !probing_;
    if (captureAsked_ || captureWaitSince_) return;
    if (!captureAllowed_ && !captureWindow_ && !receiverFullScreen_ &&
        captureMoment(isAffected, shows).shouldAsk())
        askScreenCapture();
}

void App::askScreenCapture() {
    captureAskStart_.cancel();
    if (panel_) panel_->close();
    const std::optional<mw::ui::Screen> screen =
        builtInScreen() ? builtInScreen()
                        : (system_.server ? system_.server->mainScreen() : std::nullopt);
    // A second call while the window is open only brings that window up again and leaves its
    // callbacks alone.
    if (captureWindow_) {
        captureWindow_->show(screen);
        return;
    }
    // Set before the window is made: if none can be made, considerCaptureAsk still stops here
    // instead of trying at each refresh.
    captureAsked_ = true;
    const bool modern = system_.macOS13OrLater && system_.macOS13OrLater();
    if (system_.makeCaptureWindow)
        captureWindow_ = system_.makeCaptureWindow(ScreenCaptureAsk::makeCopy(modern));
    if (!captureWindow_) return;
    captureWindow_->onNotNow = weakly([this] { captureNotNow(); });
    captureWindow_->onOpen = weakly([this] { captureOpen(); });
    diagnostic("[corvex] screen capture: nothing verified keeps black black here and macOS has "
               "not allowed Screen Recording; asking");
    captureWindow_->show(screen);
}

// The window calls from inside its own button: it is dropped on the next pass.
void App::retireCaptureWindow() {
    if (!captureWindow_) return;
    // The move empties captureWindow_ at once, so other code sees no window, while the queued
    // empty block keeps the object alive until its button handler has returned.
    std::shared_ptr<ScreenCaptureWindow> w = std::move(captureWindow_);
    w->onNotNow = nullptr;
    w->onOpen = nullptr;
    if (system_.queue) mw_main_queue_async(system_.queue, [w] {});
}

void App::captureNotNow() {
    diagnostic("[corvex] screen capture: Not Now; this iMac's blacks stay untouched until CorVex "
               "can look");
    retireCaptureWindow();
    refresh();
}

void App::captureOpen() {
    retireCaptureWindow();
    if (system_.openScreenRecordingSettings) system_.openScreenRecordingSettings();
    startCaptureWait();
}

void App::startCaptureWait() {
    // The start time doubles as the sign that a wait is running. It is set before refresh, which
    // then withdraws the menu's capture offer.
    captureWaitSince_ = now();
    captureTimer_.start(system_.queue, ScreenCaptureAsk::checkInterval,
                        weakly([this] { captureWaitTick(); }));
    refresh();
}

void App::captureWaitTick() {
    if (!captureWaitSince_) {
        stopCaptureWait();
        return;
    }
    // The time limit is tested before the check child, so a child that never reports cannot
    // stretch the wait.
    if (now() - *captureWaitSince_ > ScreenCaptureAsk::giveUpAfter) {
        diagnostic("[corvex] screen capture: still not allowed after ten minutes; CorVex asks "
                   "again at its next start");
        stopCaptureWait();
        refresh();
        return;
    }
    // One child at a time: if a check outlasts the interval, ticks pass without a launch until
    // captureCheckEnded clears captureCheck_.
    if (captureCheck_ || !system_.launchCheck) return;
    captureCheck_ =
        system_.launchCheck(weakly([this](bool allowed) { captureCheckEnded(allowed); }));
}

void App::stopCaptureWait() {
    // A check child still running is left alone; captureCheckEnded ignores its answer because
    // captureWaitSince_ is empty by then.
    captureTimer_.invalidate();
    captureWaitSince_.reset();
}

void App::captureCheckEnded(bool allowed) {
    captureCheck_.reset();
    if (!allowed || !captureWaitSince_) return;
    diagnostic("[corvex] screen capture: macOS allows it now; CorVex looks at this iMac");
    stopCaptureWait();
    captureAllowed_ = true;
    captureGrantedAt_ = now();
    // An earlier refusal by shouldProbe may have set this while capture was not allowed. Clearing
    // it before refresh lets considerNativeBlackProbe schedule the probe.
    probeTried_ = false;
    refresh();
}

} // namespace corvex
