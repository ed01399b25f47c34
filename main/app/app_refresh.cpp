// Keeping what the user sees in step with the App: the overlay, the tray item's look, panel
// care and the menu state, the receiver's picture once a second, and the settings changes with
// their fades.
#include "main/app/app.h"

#include "main/correction/field_cells.h"
#include "main/correction/knob.h"
#include "main/foundation/theme.h"
#include "main/foundation/words.h"
#include "platform/dispatch/main_queue.h"

#include <algorithm>
#include <cmath>

namespace corvex {

using namespace mw::ui;

namespace {

// Nearest integer, halves away from zero.
long long rounded(double v) {
    return std::llround(v);
}

std::string percentText(long long v) {
    return std::to_string(v);
}

double largest(const std::vector<double> &values) {
    // max_element returns end() for an empty vector, which must not be dereferenced.
    if (values.empty()) return 0;
    return *std::max_element(values.begin(), values.end());
}

} // namespace

std::optional<NightShiftGains> App::gains() const {
    if (settings_.warmthEnabled != true || !system_.nightShift) return std::nullopt;
    return system_.nightShift->appliedGains();
}

void App::applyOverlay() {
    // The fade and the deferred checks hold a raw pointer to the old overlay, so they are ended
    // before it is replaced.
    correctionFade_.reset();
    filterCheck_.cancel();
    compositeCheck_.cancel();
    keepBlackRetry_.cancel();
    if (overlay_) overlay_->stop();
    const std::optional<NativeBlack::Route> route = chooseRoute();
    // Released before the new one is made; assigning over it would build the second overlay while
    // the first still existed.
    overlay_.reset();
    if (const std::optional<Screen> screen = builtInScreen(); screen && system_.server) {
        overlay_ = std::make_unique<Overlay>(*system_.server, *screen, route, system_.overlay);
        std::weak_ptr<bool> alive = alive_;
        // The weak pointer makes the callback answer false once the App is gone, instead of
        // reaching through a dead this.
        overlay_->tintAllowed = [this, alive] {
            std::shared_ptr<bool> a = alive.lock();
            return a && *a && tintAllowed();
        };
    }
    const std::string described = route ? route->description() : "tint";
    // Overlays are rebuilt more often than the route changes, so a line is written only when the
    // description differs from the last one.
    if (loggedRoute_ != described) {
        diagnostic(NativeBlack::logLine(route, macKey()));
        loggedRoute_ = described;
    }
    refresh();
}

void App::rebuild() {
    // The calibration ends while the old overlay still stands, since closing it still runs its
    // onFinish.
    if (flow_) flow_->close();
    showTestScreen(0);
    applyOverlay();
}

void App::refresh() {
    const bool isAffected = affected();
    const std::optional<NightShiftGains> g = gains();
    // The receiver's picture must not wait for a fade: with the fade gone, the branch below stops
    // the overlay at once.
    if (receiverFullScreen_) correctionFade_.reset();
    const bool shows = settings_.enabled && !receiverFullScreen_ && !probing_;
    if (shows) {
        // A running fade owns the overlay's cells, so update is held back; the fade's finish calls
        // refresh to put the final look in place.
        if (overlay_ && !correctionFade_) {
            overlay_->update(settings_, g);
            checkKeepBlack(*overlay_);
        }
    } else {
        filterCheck_.cancel();
        keepBlackRetry_.cancel();
        compositeCheck_.cancel();
        // Switching off with a fade leaves the overlay up here. When the fade ends,
        // correctionFade_ is empty and the refresh it triggers comes through again and stops the
        // overlay.
        if (!correctionFade_ && overlay_) overlay_->stop();
    }
    if (!receiverFullScreen_ && !probing_) {
        // Both calls return early or schedule a delayed start, so refresh can repeat them freely.
        considerNativeBlackProbe();
        considerCaptureAsk(isAffected);
    }
    const bool resting = care_ && care_->refreshing();
    if (statusItem_) statusItem_->setLook(resting, !settings_.enabled);
    if (care_) care_->setEnabled(settings_.care == true);
    const MenuState state = makeMenuState();
    if (panel_) panel_->update(state);
    if (preferences_) preferences_->update(state);
}

MenuState App::makeMenuState() const {
    MenuState m;
    m.enabled = settings_.enabled;
    m.displayAffected = affected();
    // The order is the ranking: a covering receiver hides a care rest, and either one hides the on
    // or off state and the capture offer.
    if (receiverFullScreen_) {
        m.status = MenuState::Status::paused;
    } else if (care_ && care_->refreshing()) {
        m.status = MenuState::Status::resting;
    } else {
        m.status = settings_.enabled ? MenuState::Status::correcting : MenuState::Status::off;
        m.offersCapture =
            !captureWaitSince_ && captureMoment(m.displayAffected, true).offersCapture();
    }
    // Runs after the ranking, so it changes only a plain correcting state: the menu then reads
    // off, with holdsBlack giving the reason.
    if (m.status == MenuState::Status::correcting && overlay_ && overlay_->holdsBlack()) {
        m.status = MenuState::Status::off;
        m.holdsBlack = true;
    }
    m.calibrated = settings_.map.has_value();
    if (settings_.map) {
        m.calibratedAt = settings_.calibratedAt;
        if (settings_.residual) {
            // The residual is a fraction shown as a percentage of at least 1: 0.034 gives 3, while
            // 0.004 rounds to 0 and is shown as 1.
            long long percent = rounded(*settings_.residual * 100);
            if (percent < 2) percent = 1;
            m.calibrationDetail =
                Words::text(Words::Key::residual, {{"percent", percentText(percent)}});
        } else {
            // Without a residual the text uses the strongest correction in each map. Red 0.12 and
            // blue 0.004 give 12 and 0, and a blue of 0 picks the wording for red alone.
            const long long red = rounded(100 * largest(settings_.map->red));
            const long long blue = rounded(100 * largest(settings_.map->blue));
            const Words::Args args{{"red", percentText(red)}, {"blue", percentText(blue)}};
            m.calibrationDetail = blue <= 0 ? Words::text(Words::Key::correctionRed, args)
                                            : Words::text(Words::Key::correctionRedBlue, args);
        }
    }
    m.care = settings_.care == true;
    m.warmthEnabled = settings_.warmthEnabled == true;
    if (care_) {
        m.careMinutesLeft = care_->minutesLeft();
        m.awayMinutes = care_->awayMinutes();
    }
    m.login = system_.loginAgentExists && system_.loginAgentExists();
    m.testScreen = testChoice_;
    m.knobs.clear();
    for (double Settings::*field : Knob::fields)
        m.knobs.push_back(settings_.*field);
    m.updatesShown = updates_.shown;
    m.updatesAutomatic = updates_.automatic;
    m.version = updates_.version;
    m.lastChecked = updates_.lastChecked;
    m.updateReady = updates_.ready;
    return m;
}

void App::tick() {
    const std::optional<Screen> screen = builtInScreen();
    const bool covers = screen && system_.coversScreen && system_.coversScreen(*screen);
    // Only a change goes further, so the regular call costs little. No built-in screen counts as
    // not covered.
    if (covers == receiverFullScreen_) return;
    receiverFullScreen_ = covers;
    syncFirstRunCard();
    refresh();
}

// --- settings changes ---

void App::changeSettings(const std::function<void(Settings &)> &change,
                         std::optional<CorVexTiming> timing) {
    // The copy is taken before the change because the fade starts from the old look.
    const Settings old = settings_;
    change(settings_);
    settings_.save(defaults_);
    // The fade is created before refresh, which then leaves the overlay to it. Without timing, any
    // running fade is dropped so that refresh applies the new settings at once.
    if (timing && overlay_ && !receiverFullScreen_)
        fadeCorrection(old, *timing);
    else
        correctionFade_.reset();
    refresh();
}

void App::setEnabled(bool on) {
    changeSettings([on](Settings &s) { s.enabled = on; },
                   CorVexMotion::correctionFade(CorVexMotion::HandChange::panelSwitch));
}

void App::toggleEnabled() {
    setEnabled(!settings_.enabled);
}

void App::setCare(bool on) {
    changeSettings([on](Settings &s) { s.care = on; }, std::nullopt);
}

void App::setKnob(int64_t index, double value) {
    // A negative index would turn into a huge size_t in the cast below.
    if (index < 0) return;
    changeSettings([index, value](Settings &s) { Knob::set(s, static_cast<size_t>(index), value); },
                   CorVexMotion::correctionFade(CorVexMotion::HandChange::fineTune));
}

void App::reset() {
    changeSettings([](Settings &s) { Knob::reset(s); }, std::nullopt);
}

FlowSettingsCallbacks App::flowSettings() {
    FlowSettingsCallbacks c;
    std::weak_ptr<bool> alive = alive_;
    // Unlike the callbacks below, this one must return a value, so it checks for a living App
    // itself and falls back to the defaults.
    c.read = [this, alive] {
        std::shared_ptr<bool> a = alive.lock();
        if (!a || !*a) return Settings::defaults();
        return settings_;
    };
    c.write = weakly([this](const Settings &s) {
        changeSettings([&s](Settings &into) { into = s; }, std::nullopt);
    });
    c.fade = weakly([this](const Settings &s, const CorVexTiming &timing) {
        changeSettings([&s](Settings &into) { into = s; }, timing);
    });
    // Settings are neither changed nor saved here; only the picture moves, from the given look to
    // the current one.
    c.settle = weakly([this](const Settings &from, const CorVexTiming &timing) {
        if (!overlay_ || receiverFullScreen_) return;
        fadeCorrection(from, timing);
        refresh();
    });
    return c;
}

void App::fadeCorrection(const Settings &old, const CorVexTiming &timing) {
    if (!overlay_) return;
    const std::optional<NightShiftGains> g = gains();
    std::optional<Overlay::Cells> start;
    // A change during a fade starts from the cells now on screen, so the picture does not jump
    // back to the old settings' full look.
    if (correctionFade_) {
        start = overlay_->fadeShown();
        correctionFade_.reset();
    }
    if (!start) {
        CorrectionField f = overlay_->sampleField(old, g);
        start = Overlay::Cells{std::move(f.red), std::move(f.blue)};
    }
    CorrectionField target = overlay_->sampleField(settings_, g);
    Overlay *overlay = overlay_.get();
    auto step = [this, overlay, from = *start, to = std::move(target)](double t) {
        // The cells are held by the closure, but the overlay is not, so a frame that finds another
        // overlay in place does nothing.
        if (overlay_.get() != overlay) return;
        overlay->fadeStep(from.red, from.blue, to.red, to.blue, t);
    };
    auto finish = [this] {
        // The animator is still on the stack: it goes on the next pass.
        std::shared_ptr<CorVexAnimator> done(std::move(correctionFade_));
        mw_main_queue_async(system_.queue, [done] {});
        // The move above has already emptied correctionFade_, which is what lets this refresh
        // update or stop the overlay.
        refresh();
    };
    correctionFade_ = std::make_unique<CorVexAnimator>(
        std::make_unique<MainQueueFrameSource>(system_.queue), [this] { return now(); },
        timing.duration, timing.delay, timing.curve, Theme::reduceMotion(), weakly(step),
        weakly(finish));
    correctionFade_->start();
}

} // namespace corvex
