/*
 * Decides when to launch the native-black probe and when to ask for Screen Recording, and follows
 * either to its end. The owner calls considerAfterRefresh when a refresh finishes; both decisions
 * then wait on a timer and are checked again when it fires. A granted permission clears
 * probeTried_ and requests a refresh, which leads back to considerAfterRefresh and so to the
 * probe. Hooks that are not set are skipped, and delayed callbacks test alive_ before they touch
 * the driver.
 */
#include "main/program/probe_driver.h"

#include <utility>

namespace corvex {

namespace {

// From the decision to the start of the probe, and from the first look to the second.
constexpr double kProbeStartDelay = 3.0;
constexpr double kAskDelay = 3.0;

} // namespace

ProbeDriver::ProbeDriver(Hooks hooks, bool captureAllowed)
    : hooks_(std::move(hooks)), captureAllowed_(captureAllowed) {}

ProbeDriver::~ProbeDriver() {
    *alive_ = false;
    // The window is shared and may outlive the driver, so the handlers that hold this are taken
    // out.
    if (captureWindow_) {
        captureWindow_->onNotNow = nullptr;
        captureWindow_->onOpen = nullptr;
    }
}

double ProbeDriver::now() const {
    return hooks_.nowNs ? static_cast<double>(hooks_.nowNs()) / 1e9 : 0;
}

// Work on the main loop that does nothing once the driver is gone.
template <class F> void ProbeDriver::later(double seconds, F work) {
    if (!hooks_.after) return;
    // The weak pointer lets a queued closure outlive the driver: after destruction the lock fails
    // and the work does not run.
    std::weak_ptr<bool> alive = alive_;
    hooks_.after(seconds, [alive, work = std::move(work)]() mutable {
        if (auto a = alive.lock(); a && *a) work();
    });
}

ScreenCaptureAsk::Moment ProbeDriver::moment(bool affected, bool correctionShows) const {
    ScreenCaptureAsk::Moment m;
    m.affected = affected;
    m.correctionShows = correctionShows;
    m.needsVerdict = hooks_.needsVerdict && hooks_.needsVerdict();
    m.captureAllowed = captureAllowed_;
    m.busy = probing();
    // A running wait counts as asked, just like a window already shown.
    m.askedThisSession = captureAsked_ || waitSince_.has_value();
    return m;
}

void ProbeDriver::considerAfterRefresh() {
    if ((hooks_.receiverCovers && hooks_.receiverCovers()) || probing()) return;
    // The probe is considered first. Without permission it marks itself tried and schedules
    // nothing, which leaves the ask as the next step.
    considerNativeBlackProbe();
    considerCaptureAsk(hooks_.affected && hooks_.affected());
}

// --- the native-black probe ---

void ProbeDriver::considerNativeBlackProbe() {
    if (probeTried_ || probing() || probeStartPending_) return;
    if (hooks_.receiverCovers && hooks_.receiverCovers()) return;
    // This return leaves probeTried_ false, so a built-in screen that turns up later can still
    // lead to the probe.
    if (!hooks_.affected || !hooks_.affected()) return;
    const bool wanted = captureAllowed_ && hooks_.needsVerdict && hooks_.needsVerdict();
    // No permission or no missing verdict settles the matter until captureCheckEnded clears
    // probeTried_.
    if (!wanted) {
        probeTried_ = true;
        return;
    }
    probeStartPending_ = true;
    later(kProbeStartDelay, [this] { startNativeBlackProbe(); });
}

void ProbeDriver::startNativeBlackProbe() {
    probeStartPending_ = false;
    // Things may have changed during the delay. If the receiver covers the screen now, probeTried_
    // stays false and a later refresh can schedule the probe again.
    if (probeTried_ || (hooks_.receiverCovers && hooks_.receiverCovers())) return;
    // Set before the launch, because a failed launch ends in refresh, which comes back to
    // considerNativeBlackProbe and would otherwise schedule another try every three seconds.
    probeTried_ = true;
    if (hooks_.stopOverlay) hooks_.stopOverlay();
    std::weak_ptr<bool> alive = alive_;
    if (hooks_.launchProbe)
        probing_ = hooks_.launchProbe([this, alive](int32_t status) {
            if (auto a = alive.lock(); a && *a) nativeBlackProbeEnded(status);
        });
    if (!probing_ && hooks_.refresh) hooks_.refresh();
}

void ProbeDriver::nativeBlackProbeEnded(int32_t status) {
    // Cleared before applyOverlay, or its refresh would still see a probe running and stop the
    // overlay. A full rebuild is needed because the route is chosen from the stored verdict.
    probing_.reset();
    if (hooks_.log)
        hooks_.log("[corvex] native black: the probe ended (" + std::to_string(status) + ")");
    if (hooks_.applyOverlay) hooks_.applyOverlay();
}

// --- the ask ---

void ProbeDriver::considerCaptureAsk(bool affected) {
    if (captureAsked_ || waitSince_ || captureAllowed_ || captureWindow_ || askPending_) return;
    if (hooks_.receiverCovers && hooks_.receiverCovers()) return;
    if (!moment(affected, true).shouldAsk()) return;
    askPending_ = true;
    // The number ties the timer to this request: askScreenCapture raises askGeneration_, so a
    // timer set earlier then does nothing.
    const uint64_t generation = ++askGeneration_;
    later(kAskDelay, [this, affected, generation] {
        if (generation == askGeneration_) captureAskFired(affected);
    });
}

void ProbeDriver::captureAskFired(bool affected) {
    askPending_ = false;
    const bool covers = hooks_.receiverCovers && hooks_.receiverCovers();
    const bool shows = !covers && !probing();
    if (captureAsked_ || waitSince_) return;
    // askPending_ is already clear, so if the receiver covers the screen at this moment, a later
    // refresh can start a new delay.
    if (!captureAllowed_ && !captureWindow_ && !covers && moment(affected, shows).shouldAsk())
        askScreenCapture();
}

void ProbeDriver::askScreenCapture() {
    askPending_ = false;
    ++askGeneration_;
    if (captureWindow_) {
        if (hooks_.showWindow) hooks_.showWindow(*captureWindow_);
        return;
    }
    captureAsked_ = true;
    if (!hooks_.makeWindow) return;
    const bool thirteen = hooks_.macOS13OrLater && hooks_.macOS13OrLater();
    captureWindow_ = hooks_.makeWindow(ScreenCaptureAsk::makeCopy(thirteen));
    if (!captureWindow_) return;
    std::weak_ptr<bool> alive = alive_;
    captureWindow_->onNotNow = [this, alive] {
        if (auto a = alive.lock(); a && *a) notNow();
    };
    captureWindow_->onOpen = [this, alive] {
        if (auto a = alive.lock(); a && *a) open();
    };
    if (hooks_.log)
        hooks_.log("[corvex] screen capture: nothing verified keeps black black here and macOS "
                   "has not allowed Screen Recording; asking");
    if (hooks_.showWindow) hooks_.showWindow(*captureWindow_);
}

// The window runs its closure from inside its own button: it is dropped on the next pass.
void ProbeDriver::retireWindow() {
    if (!captureWindow_) return;
    std::shared_ptr<ScreenCaptureWindow> w = std::move(captureWindow_);
    w->onNotNow = nullptr;
    w->onOpen = nullptr;
    // The empty closure owns a copy of the pointer, which keeps the window alive until the queue
    // has run it.
    if (hooks_.after) hooks_.after(0, [w] {});
}

void ProbeDriver::notNow() {
    if (hooks_.log)
        hooks_.log("[corvex] screen capture: Not Now; this iMac's blacks stay untouched until "
                   "CorVex can look");
    retireWindow();
    if (hooks_.refresh) hooks_.refresh();
}

void ProbeDriver::open() {
    retireWindow();
    if (hooks_.openSettings) hooks_.openSettings();
    startCaptureWait();
}

// --- the wait ---

void ProbeDriver::startCaptureWait() {
    waitSince_ = now();
    // Each wait gets a new number, so a tick left over from an earlier wait fails the comparison
    // in scheduleTick.
    scheduleTick(++timerGeneration_);
    if (hooks_.refresh) hooks_.refresh();
}

void ProbeDriver::scheduleTick(uint64_t generation) {
    later(ScreenCaptureAsk::checkInterval, [this, generation] {
        if (generation != timerGeneration_) return;
        captureWaitTick();
        // The tick may have ended the wait and raised the number, so it is compared again before
        // the next one is set.
        if (generation == timerGeneration_) scheduleTick(generation);
    });
}

void ProbeDriver::captureWaitTick() {
    if (!waitSince_) {
        stopCaptureWait();
        return;
    }
    if (now() - *waitSince_ > ScreenCaptureAsk::giveUpAfter) {
        if (hooks_.log)
            hooks_.log("[corvex] screen capture: still not allowed after ten minutes; CorVex asks "
                       "again at its next start");
        stopCaptureWait();
        if (hooks_.refresh) hooks_.refresh();
        return;
    }
    // One check child runs at a time; a tick that finds one still running starts no other.
    if (captureCheck_ || !hooks_.launchCheck) return;
    std::weak_ptr<bool> alive = alive_;
    captureCheck_ = hooks_.launchCheck([this, alive](bool allowed) {
        if (auto a = alive.lock(); a && *a) captureCheckEnded(allowed);
    });
}

void ProbeDriver::stopCaptureWait() {
    ++timerGeneration_;
    waitSince_.reset();
}

void ProbeDriver::captureCheckEnded(bool allowed) {
    captureCheck_.reset();
    // A check can outlast the wait. Its late answer is dropped, since waitSince_ is empty by then.
    if (!allowed || !waitSince_) return;
    if (hooks_.log)
        hooks_.log("[corvex] screen capture: macOS allows it now; CorVex looks at this iMac");
    stopCaptureWait();
    captureAllowed_ = true;
    grantedAt_ = now();
    // Cleared before the refresh, so that considerNativeBlackProbe, reached through it, can
    // schedule the probe with the new permission.
    probeTried_ = false;
    if (hooks_.refresh) hooks_.refresh();
}

// --- quitting ---

void ProbeDriver::willQuit(pid_t sender) {
    // A quit counts as recent during the wait itself and for giveUpAfter seconds after the grant.
    const bool recent = waitSince_.has_value() ||
                        (grantedAt_ && now() - *grantedAt_ < ScreenCaptureAsk::giveUpAfter);
    std::optional<std::string> path = hooks_.senderPath ? hooks_.senderPath(sender) : std::nullopt;
    if (ScreenCaptureAsk::quitBySystemSettings(recent, path) && hooks_.arrangeReopen)
        hooks_.arrangeReopen();
}

} // namespace corvex
