// Black levels: the native-black route a new overlay is built with, the probe child that proves
// one on this Mac, and the deferred checks that verify the keep-black filter and the composite
// multiply on the live overlay. Every deferred check makes sure its overlay is still the App's.
#include "main/app/app.h"

#include "main/correction/screen_helpers.h"

#include <unistd.h>

namespace corvex {

namespace {

constexpr double kProbeStartDelay = 3.0;
constexpr double kFilterCheckDelay = 1.0;
constexpr double kKeepBlackRetryDelay = 10.0;
constexpr double kFirstCompositeDelay = 1.0;
constexpr double kLaterCompositeDelay = 10.0;
// One count serves all overlays and keys. With the first look after 1 and the others after 10,
// sixty looks take delays of 1 + 59 × 10 = 591 in all.
constexpr int kCompositeLookLimit = 60;

} // namespace

const NativeBlack::MacKey &App::macKey() const {
    // Read on first use and then kept, so the verdict lookups here work with the same key; without
    // a provider it is a default-built one.
    if (!macKey_) macKey_ = system_.macKey ? system_.macKey() : NativeBlack::MacKey{};
    return *macKey_;
}

std::optional<NativeBlack::Route> App::chooseRoute() {
    // A verdict the child wrote moments ago must be seen.
    defaults_.synchronize();
    const NativeBlack::Choice choice = NativeBlack::route(
        false, macKey(), NativeBlack::Verdict::load(defaults_), NativeBlack::builtInVerdicts());
    // Any other kind gives no route, and applyOverlay then builds the overlay without one and logs
    // it as "tint".
    if (choice.kind != NativeBlack::Choice::Kind::route) return std::nullopt;
    return choice.route;
}

bool App::needsVerdict() const {
    return NativeBlack::hasNoVerdict(macKey(), NativeBlack::Verdict::load(defaults_),
                                     NativeBlack::builtInVerdicts());
}

bool App::tintAllowed() const {
    // The overlay asks this through the callback that applyOverlay installs, so the answer follows
    // the calibration and test screen as they come and go.
    return flow_ != nullptr || testChoice_ == 1 || testChoice_ == 2;
}

// --- the probe child ---

void App::considerNativeBlackProbe() {
    if (probeTried_ || probing_ || probeStart_.pending() || receiverFullScreen_ || flow_ ||
        testScreen_ || firstRun_)
        return;
    // Leaves probeTried_ unset, so a later refresh can still start the probe if the Mac then
    // counts as affected.
    if (!affected()) return;
    const bool wanted =
        NativeBlack::shouldProbe(macKey(), NativeBlack::Verdict::load(defaults_),
                                 NativeBlack::builtInVerdicts(), captureAllowed_, probeTried_);
    if (!wanted) {
        // A refusal is remembered, which spares later refreshes the verdict lookup;
        // captureCheckEnded clears it once capture is allowed.
        probeTried_ = true;
        return;
    }
    probeStart_.schedule(system_.queue, kProbeStartDelay,
                         weakly([this] { startNativeBlackProbe(); }));
}

void App::startNativeBlackProbe() {
    // Checked again because a calibration, a test screen or the receiver may have appeared during
    // the delay. Returning before probeTried_ is set leaves the probe open for a later refresh.
    if (probeTried_ || receiverFullScreen_ || flow_ || testScreen_ || firstRun_) return;
    probeTried_ = true;
    // The fade goes before the overlay stops, or its next frame would still call fadeStep. While
    // probing_ is set, refresh keeps the overlay stopped.
    correctionFade_.reset();
    if (overlay_) overlay_->stop();
    if (system_.launchProbe)
        probing_ =
            system_.launchProbe(weakly([this](int32_t status) { nativeBlackProbeEnded(status); }));
    // With no child there will be no end callback, so the overlay stopped above is brought back
    // here.
    if (!probing_) refresh();
}

void App::nativeBlackProbeEnded(int32_t status) {
    // Cleared first because refresh shows no correction while it is set. applyOverlay then builds
    // a new overlay, since a route is handed over only at construction and the child may have
    // stored a verdict.
    probing_.reset();
    std::string line = "[corvex] native black: the probe ended (";
    line.append(std::to_string(status)).append(")");
    diagnostic(line);
    applyOverlay();
}

// --- the keep-black filter ---

void App::checkKeepBlack(Overlay &overlay) {
    const bool allowed = system_.captureAllowed && system_.captureAllowed();
    // A blended overlay has no filter to verify: it needs the composite look, or a single log line
    // when there is no composite. Others go on to the delayed filter check.
    if (overlay.usesBlendedTint()) {
        if (!overlay.composite()) {
            if (!loggedKeepBlackUnavailable_) {
                log("[corvex] keep black: unavailable — nothing verified multiplies here; "
                    "black untouched on the desktop");
                loggedKeepBlackUnavailable_ = true;
            }
        } else if (allowed) {
            scheduleCompositeCheck(overlay);
        }
        return;
    }
    if (filterCheck_.pending()) return;
    Overlay *target = &overlay;
    filterCheck_.schedule(system_.queue, kFilterCheckDelay,
                          weakly([this, target, allowed] { filterCheckFired(target, allowed); }));
}

void App::filterCheckFired(Overlay *overlay, bool allowed) {
    // The raw pointer is compared with overlay_ before it is used, because the overlay may have
    // been replaced since the check was scheduled.
    if (overlay != overlay_.get() || !settings_.enabled || receiverFullScreen_) return;
    if (overlay->reducers().size() == 2 && overlay->backdropActive()) {
        if (allowed) verifyKeepBlack(*overlay);
        return;
    }
    // Without two reducers and an active backdrop the filter is not in place. The overlay turns to
    // the blended tint, and refresh comes back through checkKeepBlack for the composite path.
    overlay->useBlendedTint();
    refresh();
}

void App::verifyKeepBlack(Overlay &overlay) {
    const std::optional<uint32_t> id = displayID(overlay.screen());
    // One decision is kept per display, so a display already decided is not looked at again.
    if (!id || keepBlackDecisions_.count(*id)) return;
    const bool pair = overlay.reducers().size() == 2;
    const std::optional<bool> answer = overlay.verifyBackdrop();
    bool retry = false;
    bool available = false;
    // A missing probe or answer is no verdict: with two reducers it is tried again later and
    // nothing is stored. With both present, two reducers and a true answer give filter mode, a
    // false answer gives blend.
    if (!overlay.probe() || !answer)
        retry = pair;
    else
        available = pair && *answer;
    if (retry) {
        Overlay *target = &overlay;
        keepBlackRetry_.schedule(system_.queue, kKeepBlackRetryDelay,
                                 weakly([this, target] { keepBlackRetryFired(target); }));
        return;
    }
    keepBlackDecisions_[*id] = KeepBlackSupport::Decision{
        available, available ? KeepBlackSupport::Mode::filter : KeepBlackSupport::Mode::blend,
        true};
    log(std::string("[corvex] keep black: verified ").append(available ? "yes" : "no"));
    if (!available) overlay.useBlendedTint();
    refresh();
}

void App::keepBlackRetryFired(Overlay *overlay) {
    if (overlay != overlay_.get() || !settings_.enabled || receiverFullScreen_) return;
    // Starts over at checkKeepBlack rather than verifying directly, so capture permission and the
    // reducers are read anew.
    checkKeepBlack(*overlay);
}

// --- the composite multiply ---

void App::scheduleCompositeCheck(Overlay &overlay) {
    if (compositeCheck_.pending() || !overlay.composite()) return;
    const std::optional<uint32_t> id = displayID(overlay.screen());
    if (!id) return;
    // The key joins display and composite: display 1 gives "1 " followed by the description.
    // Another composite on the same display therefore gets its own decision.
    std::string key = std::to_string(*id);
    key.append(" ").append(overlay.composite()->description());
    if (compositeDecisions_.count(key) || compositeLooks_ >= kCompositeLookLimit) return;
    Overlay *target = &overlay;
    const TrueBlack::Choice choice = *overlay.composite();
    compositeCheck_.schedule(
        system_.queue, compositeLooks_ == 0 ? kFirstCompositeDelay : kLaterCompositeDelay,
        weakly([this, target, choice, key] { compositeCheckFired(target, choice, key); }));
}

void App::compositeCheckFired(Overlay *overlay, TrueBlack::Choice choice, std::string key) {
    // A look dropped here is not counted against the limit. After a fade, the refresh at its end
    // schedules the check again.
    if (overlay != overlay_.get() || !settings_.enabled || receiverFullScreen_ || correctionFade_ ||
        overlay->composite() != choice)
        return;
    ++compositeLooks_;
    const std::vector<TrueBlack::Look> looks = overlay->captureCompositeLooks();
    const std::optional<TrueBlack::Seen> seen = TrueBlack::judge(looks, choice.space);
    // No clear answer stores nothing and queues another look, until the look limit ends it.
    if (!seen) {
        scheduleCompositeCheck(*overlay);
        return;
    }
    // Stored before refresh, which leads back to scheduleCompositeCheck; the stored key is what
    // stops another look there.
    compositeDecisions_[key] = *seen;
    log(TrueBlack::logLine(choice, *seen));
    if (*seen != TrueBlack::Seen::multiply) {
        overlay->refuseComposite();
    }
    refresh();
}

} // namespace corvex
