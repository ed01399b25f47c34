/*
 * Runs the life cycle of a calibration: building it, starting it, swapping test screens, acting on
 * buttons and ending it. make wires the card's buttons and Escape to the flow; a button passes the
 * action stored at the last render to press, which carries it out. start turns the correction on
 * and shows the test screen and card, while finish takes them down and writes original_ back
 * unless told to keep the new settings. finished_ and closing_ shut out late presses; target_
 * holds the current test screen and outgoingTarget_ the one being replaced.
 */
#include "main/calibrationflow/calibration_flow.h"

#include "main/calibration/test_screen.h"
#include "main/calibrationflow/feature_manager.h"
#include "main/calibrationflow/srgb_ui_image.h"
#include "main/foundation/click_view.h"
#include "platform/ui/layer.h"

#include <cmath>

namespace corvex {

using mw::ui::Rect;

namespace {

constexpr double kMaxTestScreenPixels = 40e6;

} // namespace

// The check photo is taken at the white level, like the first one.
double shotLevel(FlowShot shot) {
    return shot == FlowShot::grey ? CalibrationTarget::greyLevel : CalibrationTarget::whiteLevel;
}

std::shared_ptr<CalibrationFlow>
CalibrationFlow::make(mw::ui::Screen screen, std::function<Settings()> read,
                      std::function<void(const Settings &)> write, CorVexFeatureManager &features,
                      std::function<void(const Settings &, const CorVexTiming &)> fade,
                      std::function<void(const Settings &, const CorVexTiming &)> settle,
                      CalibrationFlowOptions options) {
    std::shared_ptr<CalibrationFlow> flow(
        new CalibrationFlow(std::move(screen), std::move(read), std::move(write), features,
                            std::move(fade), std::move(settle), std::move(options)));
    // The flow owns the card and the card owns these callbacks, so a strong pointer in them would
    // keep the flow alive for good. They are wired here, not in the constructor, because
    // weak_from_this gives nothing usable until a shared_ptr owns the flow.
    std::weak_ptr<CalibrationFlow> w = flow;
    flow->card_->onPress = [w](CalibrationCard::Button which) {
        auto f = w.lock();
        if (!f) return;
        switch (which) {
        case CalibrationCard::Button::primary:
            f->primaryPressed();
            break;
        case CalibrationCard::Button::secondary:
            f->secondaryPressed();
            break;
        case CalibrationCard::Button::quiet:
            f->quietPressed();
            break;
        }
    };
    flow->card_->window().onEscape = [w] {
        if (auto f = w.lock()) f->close();
    };
    return flow;
}

CalibrationFlow::CalibrationFlow(mw::ui::Screen screen, std::function<Settings()> read,
                                 std::function<void(const Settings &)> write,
                                 CorVexFeatureManager &features,
                                 std::function<void(const Settings &, const CorVexTiming &)> fade,
                                 std::function<void(const Settings &, const CorVexTiming &)> settle,
                                 CalibrationFlowOptions options)
    : screen_(std::move(screen)), read_(std::move(read)), write_(std::move(write)),
      features_(&features), fade_(std::move(fade)), settle_(std::move(settle)),
      options_(std::move(options)) {
    // Read before start turns the correction on, so a cancelled flow also restores the earlier
    // `enabled` value.
    original_ = read_();
    if (!options_.analyze)
        options_.analyze = [](const FlowPhoto &p, const Settings &s, double level, double aspect) {
            return CorVexFeatureManager::analyze(p.width, p.height, p.rgba, s, level, aspect);
        };
    if (!options_.now) options_.now = CorVexAnimator::systemUptime();
    card_ = std::make_unique<CalibrationCard>(options_.server);
}

CalibrationFlow::~CalibrationFlow() {
    stopCardMove();
    if (targetFade_) targetFade_->stop();
}

void CalibrationFlow::later(std::function<void(CalibrationFlow &)> work) {
    if (!options_.toMain) return;
    options_.toMain([w = weak(), work = std::move(work)] {
        if (auto f = w.lock()) work(*f);
    });
}

CorVexMotionMode CalibrationFlow::mode() const {
    return motionModeFor(options_.reduceMotion(), options_.streamed(screen_));
}

std::optional<double> CalibrationFlow::targetLevel() const {
    // targetLevel_ keeps its last value after the window is gone, so the window decides.
    if (!target_) return std::nullopt;
    return targetLevel_;
}

// --- start and end ---

void CalibrationFlow::start() {
    Settings s = read_();
    s.enabled = true; // the photos are taken with the correction on
    write_(s);
    showTarget(false, CalibrationTarget::whiteLevel);
    render(Step::intro());
    options_.activate();
    // The card is not presented yet, so this only stores the pose and places the window;
    // presentCard then shows it.
    setCardPose(1, cardOffset_);
    presentCard();
    if (options_.intake.touchDownloads) options_.intake.touchDownloads();
}

void CalibrationFlow::close() {
    finish(shot_ == Shot::check);
}

void CalibrationFlow::finish(bool keep) {
    if (finished_) return;
    // Set before any callback runs, so a nested call during the teardown returns at once and
    // onFinish runs only once.
    finished_ = true;
    if (!keep) write_(original_);
    arrival_.reset();
    capture_.reset();
    chooser_.reset(); // a chooser still open closes
    stopCardMove();
    cardAlpha_ = 1;
    cardOffset_ = {0, 0};
    waitingForClick_ = false;
    endTargetFade();
    takeTargetDown();
    cardPresented_ = false;
    card_->cameraMenu().closeMenu();
    card_->window().orderOut();
    auto done = onFinish; // the owner may let go of the flow in it
    done();
}

// --- the test screen ---

void CalibrationFlow::showTarget(bool animated, double level) {
    if (!options_.showsCalibrationTarget || !options_.targetWindow) return;
    // A fade still running is cut short first, as outgoingTarget_ has room for one window.
    endTargetFade();
    const bool fadeFrom = animated && target_;
    if (!fadeFrom) takeTargetDown();
    std::unique_ptr<mw::ui::Window> window = options_.targetWindow(screen_);
    if (!window) return;
    const double w = screen_.frame.width(), h = screen_.frame.height();
    // One pixel a device pixel, unless that would take more memory than a test screen is worth.
    double scale = screen_.backingScaleFactor;
    // The negated test also catches a NaN scale. A screen of 5120 by 2880 points at scale 2 would
    // need 58,982,400 pixels, over the limit of 40 million, so it is drawn at scale 1.
    if (!(scale > 0 && scale <= 8) || w * h * scale * scale > kMaxTestScreenPixels) scale = 1;
    auto view = std::make_shared<ClickView>(Rect::make(0, 0, w, h));
    view->setWantsLayer(true);
    view->layer()->setContentsGravity(mw::ui::ContentsGravity::resize);
    // Guards the integer casts below, which are undefined for NaN or values out of range. A screen
    // that fails still gets its window, without a picture.
    const bool sized =
        std::isfinite(w) && std::isfinite(h) && w >= 1 && h >= 1 && w * h <= kMaxTestScreenPixels;
    if (sized) {
        auto picture = CalibrationTarget::makeTestScreenImage(
            static_cast<std::int64_t>(w * scale), static_cast<std::int64_t>(h * scale), level);
        if (picture) view->layer()->setContents(uiImage(*picture, scale));
    }
    view->onClick = [this, wf = weak()] {
        // Tested before `this` is used, since the raw pointer does not keep the flow alive. The
        // click goes through `later` so that the view's handler need not be running when the flow
        // acts on it.
        if (wf.expired()) return;
        later([](CalibrationFlow &f) { f.testScreenClicked(); });
    };
    window->setContentView(view);
    targetLevel_ = level;
    window->orderFront();
    if (!fadeFrom) {
        target_ = std::move(window);
        return;
    }
    outgoingTarget_ = std::move(target_);
    target_ = std::move(window);
    const CorVexTiming timing = CorVexMotion::colourIn().adjusted(mode(), false);
    // The animator serves as a timer: its progress callback does nothing, and the old window stays
    // up until the end callback takes it down. With no duration or no frame source that happens at
    // once.
    if (timing.total() > 0 && options_.frames) {
        targetFade_ = CorVexAnimator::make(
            timing, options_.frames(), options_.now, [](double) {},
            [w = weak()] {
                if (auto f = w.lock()) f->endTargetFade();
            });
    } else {
        endTargetFade();
    }
}

void CalibrationFlow::endTargetFade() {
    if (targetFade_) {
        targetFade_->stop();
        targetFade_.reset();
    }
    if (outgoingTarget_) {
        outgoingTarget_->orderOut();
        outgoingTarget_.reset();
    }
}

void CalibrationFlow::takeTargetDown() {
    if (!target_) return;
    target_->orderOut();
    target_.reset();
}

// --- buttons ---

void CalibrationFlow::primaryPressed() {
    press(primaryAction_);
}
void CalibrationFlow::secondaryPressed() {
    press(secondaryAction_);
}
void CalibrationFlow::quietPressed() {
    press(quietAction_);
}

// The action comes by value: finishing a pending move may render another step and change the
// stored actions, yet the press still does what its button meant when it was hit.
void CalibrationFlow::press(CardAction action) {
    if (finished_ || closing_) return;
    finishCardMoveNow(); // a move with a follow-up jumps to it
    switch (action) {
    case CardAction::none:
        break;
    case CardAction::cancel:
        finish(shot_ == Shot::check);
        break;
    case CardAction::start:
        shot_ = Shot::white;
        bringInStep(Step::photo(Shot::white), CorVexMotion::cardOut(), 0);
        break;
    case CardAction::takePhoto:
        takePhotoWithPhone();
        break;
    case CardAction::useAirDrop:
        waitForAirDrop();
        break;
    case CardAction::choosePhoto:
        choosePhoto();
        break;
    case CardAction::calibrateAgain:
        calibrateAgain();
        break;
    case CardAction::done:
        donePressed();
        break;
    }
}

void CalibrationFlow::calibrateAgain() {
    // Forgets the first round, so that its warnings don't reach the next result card through
    // render.
    white_.reset();
    warnings_.clear();
    shot_ = Shot::white;
    showTarget(false, CalibrationTarget::whiteLevel);
    render(Step::photo(Shot::white));
}

void CalibrationFlow::donePressed() {
    if (finished_ || closing_) return;
    // Blocks further presses while the card moves out. The move's follow-up ends the flow, at once
    // if the move takes no time.
    closing_ = true;
    runCardMove(CorVexMotion::cardDone(), [w = weak()] {
        if (auto f = w.lock()) f->finish(true);
    });
}

void CalibrationFlow::testScreenClicked() {
    if (finished_) return;
    if (waitingForClick_) {
        choosePhoto();
        return;
    }
    // The waiting follow-up decides what the card does next, so the click leaves it alone.
    if (cardMoveThen_) return;
    presentCard();
    bringCardBack();
}

} // namespace corvex
