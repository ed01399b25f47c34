#include "main/calibrationflow/calibration_flow.h"

#include "main/calibration/report_merge.h"
#include "main/calibration/test_screen.h"
#include "main/calibrationflow/feature_manager.h"
#include "main/calibrationflow/srgb_ui_image.h"
#include "main/foundation/click_view.h"
#include "platform/ui/event.h"
#include "platform/ui/layer.h"

#include <algorithm>
#include <cmath>

namespace corvex {

using mw::ui::Point;
using mw::ui::Rect;

namespace {

constexpr double kMaxTestScreenPixels = 40e6;

} // namespace

double shotLevel(FlowShot shot) {
    return shot == FlowShot::grey ? CalibrationTarget::greyLevel : CalibrationTarget::whiteLevel;
}

namespace {

bool sameIssues(const std::vector<CalibrationIssue> &a, std::initializer_list<CalibrationIssue> b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

} // namespace

std::shared_ptr<CalibrationFlow>
CalibrationFlow::make(mw::ui::Screen screen, std::function<Settings()> read,
                      std::function<void(const Settings &)> write, CorVexFeatureManager &features,
                      std::function<void(const Settings &, const CorVexTiming &)> fade,
                      std::function<void(const Settings &, const CorVexTiming &)> settle,
                      CalibrationFlowOptions options) {
    std::shared_ptr<CalibrationFlow> flow(
        new CalibrationFlow(std::move(screen), std::move(read), std::move(write), features,
                            std::move(fade), std::move(settle), std::move(options)));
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
    setCardPose(1, cardOffset_);
    presentCard();
    if (options_.intake.touchDownloads) options_.intake.touchDownloads();
}

void CalibrationFlow::close() {
    finish(shot_ == Shot::check);
}

void CalibrationFlow::finish(bool keep) {
    if (finished_) return;
    finished_ = true;
    if (!keep) write_(original_);
    arrival_.reset();
    capture_.reset();
    stopCardMove();
    cardAlpha_ = 1;
    cardOffset_ = {0, 0};
    waitingForClick_ = false;
    endTargetFade();
    takeTargetDown();
    cardPresented_ = false;
    card_->window().orderOut();
    auto done = onFinish; // the owner may let go of the flow in it
    done();
}

// --- the test screen ---

void CalibrationFlow::showTarget(bool animated, double level) {
    if (!options_.showsCalibrationTarget || !options_.targetWindow) return;
    endTargetFade();
    const bool fadeFrom = animated && target_;
    if (!fadeFrom) takeTargetDown();
    std::unique_ptr<mw::ui::Window> window = options_.targetWindow(screen_);
    if (!window) return;
    const double w = screen_.frame.width(), h = screen_.frame.height();
    // One pixel a device pixel, unless that would take more memory than a test screen is worth.
    double scale = screen_.backingScaleFactor;
    if (!(scale > 0 && scale <= 8) || w * h * scale * scale > kMaxTestScreenPixels) scale = 1;
    auto view = std::make_shared<ClickView>(Rect::make(0, 0, w, h));
    view->setWantsLayer(true);
    view->layer()->setContentsGravity(mw::ui::ContentsGravity::resize);
    const bool sized =
        std::isfinite(w) && std::isfinite(h) && w >= 1 && h >= 1 && w * h <= kMaxTestScreenPixels;
    if (sized) {
        auto picture = CalibrationTarget::makeTestScreenImage(
            static_cast<std::int64_t>(w * scale), static_cast<std::int64_t>(h * scale), level);
        if (picture) view->layer()->setContents(uiImage(*picture, scale));
    }
    view->onClick = [this, wf = weak()] {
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

// --- photo buttons ---

void CalibrationFlow::clearCardAway() {
    finishCardMoveNow();
    endTargetFade();
    runCardMove(CorVexMotion::cardAside());
    options_.hideCursor();
}

void CalibrationFlow::takePhotoWithPhone() {
    if (!options_.supportsPhoneCapture) return;
    if (options_.requestPhonePhoto) {
        if (options_.requestPhonePhoto()) clearCardAway();
        return;
    }
    // The cameras stand in for the phone; with none the photo button has nothing to offer.
    const auto &intake = options_.intake;
    if (!intake.cameras || !intake.capture || intake.cameras().empty()) return;
    capture_.reset();
    clearCardAway();
    capture_ = intake.capture(
        0,
        [w = weak(), this](mw::imageio::Image image) {
            if (w.expired()) return;
            later([p = std::move(image)](CalibrationFlow &f) mutable {
                f.receiveCameraPhoto(std::move(p));
            });
        },
        [w = weak(), this] {
            if (w.expired()) return;
            later([](CalibrationFlow &f) { f.cameraFailed(); });
        });
}

void CalibrationFlow::waitForAirDrop() {
    waitingForClick_ = true;
    finishCardMoveNow();
    endTargetFade();
    runCardMove(CorVexMotion::cardAside());
    options_.hideCursor();
    arrival_.reset();
    if (options_.intake.watchDownloads)
        arrival_ = options_.intake.watchDownloads([w = weak(), this](std::string path) {
            if (w.expired()) return;
            later([p = std::move(path)](CalibrationFlow &f) {
                if (!f.waitingForClick_) return; // the user turned to the chooser
                f.waitingForClick_ = false;
                f.arrival_.reset();
                f.options_.activate();
                f.receiveFile(p, FlowOrigin::airDrop);
            });
        });
}

void CalibrationFlow::choosePhoto() {
    waitingForClick_ = false;
    arrival_.reset();
    endTargetFade();
    if (cardAlpha_ > 0)
        runCardMove(CorVexMotion::cardAside(), [w = weak(), this] {
            if (w.expired()) return;
            later([](CalibrationFlow &f) { f.openPhotoPanel(); });
        });
    else
        openPhotoPanel();
}

void CalibrationFlow::openPhotoPanel() {
    endTargetFade();
    takeTargetDown();
    cardPresented_ = false;
    card_->window().orderOut();
    options_.activate();
    auto answer = [w = weak()](std::optional<std::string> path) {
        auto f = w.lock();
        if (!f || f->finished_) return;
        f->showTarget(false, shotLevel(f->shot_));
        if (!path) {
            f->presentCard();
            f->bringCardBack();
            return;
        }
        f->receiveFile(*path, FlowOrigin::chosen);
    };
    if (options_.intake.chooseFile)
        options_.intake.chooseFile(std::move(answer));
    else
        answer(std::nullopt);
}

// --- photo intake ---

void CalibrationFlow::receiveCameraPhoto(mw::imageio::Image image) {
    capture_.reset();
    if (finished_) return;
    std::optional<std::filesystem::path> copy;
    try {
        copy = features_->importImage(image, shot_, FlowOrigin::iphone).url;
    } catch (const std::exception &) {
        // An import failure alone is not shown: the image as delivered is measured instead.
    }
    if (copy)
        if (auto stored = loadPhoto(*copy)) {
            analyse(std::move(*stored));
            return;
        }
    try {
        analyse(makeRGBAFrame(image));
    } catch (const std::exception &) {
        photoUnreadable();
    }
}

void CalibrationFlow::cameraFailed() {
    capture_.reset();
    if (finished_) return;
    presentCard();
    bringCardBack();
    render(Step::retry(shot_, {CalibrationIssue::screenNotFound}));
}

void CalibrationFlow::receiveFile(const std::filesystem::path &path, FlowOrigin origin) {
    // The stored copy first: what was delivered may still change or go away.
    std::optional<std::filesystem::path> copy;
    try {
        copy = features_->importFile(path, shot_, origin).url;
    } catch (const std::exception &) {
    }
    std::optional<FlowPhoto> photo;
    if (copy) photo = loadPhoto(*copy);
    if (!photo) photo = loadPhoto(path);
    if (photo)
        analyse(std::move(*photo));
    else
        photoUnreadable();
}

std::optional<FlowPhoto> CalibrationFlow::loadPhoto(const std::filesystem::path &path) const {
    if (options_.intake.load) return options_.intake.load(path.string());
    try {
        return Photo::load(path);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

void CalibrationFlow::photoUnreadable() {
    transition(Step::retry(shot_, {CalibrationIssue::screenNotFound}));
}

void CalibrationFlow::analyse(FlowPhoto photo) {
    const Shot shot = shot_;
    const Settings settings = read_();
    const double h = screen_.frame.height();
    const double aspect = h > 0 ? screen_.frame.width() / h : 16.0 / 9.0;
    if (!cardMove_) render(Step::measuring(shot));
    auto run = [w = weak(), photo = std::move(photo), settings, shot, aspect,
                analyze = options_.analyze, toMain = options_.toMain]() mutable {
        CalibrationReport report = analyze(photo, settings, shotLevel(shot), aspect);
        toMain([w = std::move(w), report = std::move(report), shot]() mutable {
            if (auto f = w.lock()) f->handleReport(std::move(report), shot);
        });
    };
    if (options_.toBackground)
        options_.toBackground(std::move(run));
    else
        run();
}

void CalibrationFlow::handleReport(CalibrationReport report, Shot shot) {
    // A report for a shot the flow has moved past (a slow second photo) changes nothing.
    if (finished_ || shot != shot_) return;
    std::vector<CalibrationIssue> blocking;
    for (CalibrationIssue i : report.issues)
        if (isBlocking(i)) blocking.push_back(i);
    bool usable = false;
    // The grey photo measures what a clipped white one could not.
    if (shot == Shot::white && sameIssues(blocking, {CalibrationIssue::clipped})) {
        blocking.clear();
        usable = true;
    }
    if (!blocking.empty()) {
        transition(Step::retry(shot, std::move(blocking)));
        return;
    }
    if (!(shot == Shot::check || report.map || usable)) {
        transition(Step::retry(shot, {CalibrationIssue::screenNotFound}));
        return;
    }
    for (CalibrationIssue i : report.issues)
        if (!isBlocking(i) && std::find(warnings_.begin(), warnings_.end(), i) == warnings_.end())
            warnings_.push_back(i);
    switch (shot) {
    case Shot::white:
        white_ = std::move(report);
        shot_ = Shot::grey;
        transition(Step::photo(Shot::grey),
                   [this] { showTarget(true, CalibrationTarget::greyLevel); });
        break;
    case Shot::grey: {
        CalibrationReport merged = mergeCalibrationReports(white_ ? *white_ : report, report);
        if (merged.map) {
            applyCalibration(*merged.map);
            break;
        }
        shot_ = Shot::white;
        std::vector<CalibrationIssue> issues = merged.issues;
        if (issues.empty()) issues = {CalibrationIssue::screenNotFound};
        transition(Step::retry(Shot::white, std::move(issues)),
                   [this] { showTarget(true, CalibrationTarget::whiteLevel); });
        break;
    }
    case Shot::check:
        settleCheck();
        transition(Step::result(std::move(report)));
        break;
    }
}

void CalibrationFlow::applyCalibration(const CorrectionMap &map) {
    const bool hidden =
        (!cardMove_ && cardAlpha_ == 0) ||
        (cardMove_ && cardMoveShape_ && cardMoveShape_->alphaTo == 0 && !cardMoveThen_);
    const CorVexMotionMode m = mode();
    CorVexTiming timing = CorVexMotion::pinkSettle().adjusted(m, true);
    // The correction starts to change once the card has gone.
    if (!hidden) timing.delay += CorVexMotion::cardOut().adjusted(m).timing.duration;
    const Settings next = CorVexFeatureManager::calibratedSettings(read_(), map);
    if (fade_)
        fade_(next, timing);
    else
        write_(next);
    shot_ = Shot::check;
    const CorVexCardMove arrival = hidden ? CorVexMotion::cardBack() : CorVexMotion::cardIn();
    const double hold =
        std::max(0.0, CorVexMotion::correctionHold - arrival.adjusted(m).timing.duration);
    transition(
        Step::applying(), [this] { showTarget(true, CalibrationTarget::whiteLevel); },
        [this, hold] { bringInStep(Step::photo(Shot::check), CorVexMotion::cardFade(), hold); });
}

void CalibrationFlow::settleCheck() {
    const CorVexTiming timing = CorVexMotion::pinkFinish().adjusted(mode(), true);
    std::optional<Settings> preview = settle_ ? settlingPreview(read_()) : std::nullopt;
    if (!preview) {
        endTargetFade();
        takeTargetDown();
        return;
    }
    settle_(*preview, timing);
    if (!target_) return;
    endTargetFade();
    // The test screen stays until the overlay has settled.
    if (timing.total() > 0 && options_.frames) {
        targetFade_ = CorVexAnimator::make(
            timing, options_.frames(), options_.now, [](double) {},
            [w = weak()] {
                if (auto f = w.lock()) {
                    f->endTargetFade();
                    f->takeTargetDown();
                }
            });
    } else {
        takeTargetDown();
    }
}

void CalibrationFlow::writeResidual(const CalibrationReport &report) {
    if (!report.residual) return;
    Settings s = read_();
    s.residual = report.residual->p95;
    write_(s);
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
    white_.reset();
    warnings_.clear();
    shot_ = Shot::white;
    showTarget(false, CalibrationTarget::whiteLevel);
    render(Step::photo(Shot::white));
}

void CalibrationFlow::donePressed() {
    if (finished_ || closing_) return;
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
    if (cardMoveThen_) return;
    presentCard();
    bringCardBack();
}

// --- the card ---

void CalibrationFlow::render(const Step &step) {
    step_ = step;
    if (step.kind == Step::Kind::result && step.report) writeResidual(*step.report);
    CardContent content =
        cardContent(step, {options_.supportsPhoneCapture, options_.introAirDropLine, warnings_});
    primaryAction_ = content.primary.action;
    secondaryAction_ = content.secondary.action;
    quietAction_ = content.quiet.action;
    card_->show(content);
    const Rect card = card_->window().frame();
    const Rect &screen = screen_.frame;
    cardBase_ = {std::round(screen.midX() - card.width() / 2),
                 std::round(screen.midY() - card.height() / 2)};
    placeCard();
}

void CalibrationFlow::placeCard() {
    Rect f = card_->window().frame();
    card_->window().setFrame(Rect::make(cardBase_.x + cardOffset_.x, cardBase_.y + cardOffset_.y,
                                        f.width(), f.height()));
}

void CalibrationFlow::setCardPose(double alpha, Point offset) {
    cardAlpha_ = alpha;
    cardOffset_ = offset;
    placeCard();
    // Windows here have no opacity of their own: a clear card is taken off the screen.
    mw::ui::Window &w = card_->window();
    if (!cardPresented_) return;
    if (alpha <= 0 && w.isVisible())
        w.orderOut();
    else if (alpha > 0 && !w.isVisible())
        w.orderFront();
}

void CalibrationFlow::presentCard() {
    cardPresented_ = true;
    options_.presentCard(card_->window());
}

bool CalibrationFlow::cardVisible() const {
    if (cardMoveThen_) return true;
    if (cardMove_) return cardMoveShape_ && cardMoveShape_->alphaTo != 0;
    return cardAlpha_ != 0;
}

void CalibrationFlow::runCardMove(const CorVexCardMove &move, std::function<void()> then,
                                  double extraDelay) {
    stopCardMove();
    CorVexCardMove m = move.adjusted(mode());
    if (cardAlpha_ > 0) m = m.starting(cardAlpha_, cardOffset_);
    const double delay = m.timing.delay + extraDelay;
    if (m.timing.duration + delay > 0 && options_.frames) {
        m.timing.delay = delay;
        cardMoveShape_ = m;
        cardMoveThen_ = std::move(then);
        cardMove_ = CorVexAnimator::make(
            m.timing, options_.frames(), options_.now,
            [w = weak(), m](double p) {
                if (auto f = w.lock()) f->setCardPose(m.alpha(p), m.offset(p));
            },
            [w = weak()] {
                auto f = w.lock();
                if (!f) return;
                auto next = std::move(f->cardMoveThen_);
                f->cardMoveThen_ = nullptr;
                f->cardMoveShape_.reset();
                f->cardMove_.reset(); // this animator: nothing of it runs after
                if (next) next();
            });
        return;
    }
    setCardPose(m.alphaTo, m.offsetTo);
    if (then) then();
}

void CalibrationFlow::stopCardMove() {
    if (cardMove_) cardMove_->stop();
    cardMove_.reset();
    cardMoveShape_.reset();
    cardMoveThen_ = nullptr;
}

void CalibrationFlow::finishCardMoveNow() {
    while (cardMove_ && cardMoveThen_) {
        auto next = std::move(cardMoveThen_);
        cardMoveThen_ = nullptr;
        stopCardMove();
        next();
    }
}

void CalibrationFlow::bringCardBack() {
    if (cardMoveThen_) finishCardMoveNow();
    if (cardMove_ && cardMoveShape_ && cardMoveShape_->alphaTo != 0) return;
    if (cardAlpha_ < 1 || cardMove_) runCardMove(CorVexMotion::cardBack());
}

void CalibrationFlow::transition(const Step &step, std::function<void()> then,
                                 std::function<void()> completion) {
    std::weak_ptr<CalibrationFlow> w = weak();
    if (cardVisible()) {
        auto sequence = [w, step, then, completion] {
            auto f = w.lock();
            if (!f) return;
            f->finishCardMoveNow();
            f->runCardMove(CorVexMotion::cardOut(), [w, step, then, completion] {
                auto g = w.lock();
                if (!g) return;
                g->render(step);
                if (then) then();
                g->runCardMove(CorVexMotion::cardIn(), completion);
            });
        };
        if (cardMove_ && !cardMoveThen_)
            cardMoveThen_ = sequence;
        else
            sequence();
        return;
    }
    auto sequence = [w, step, then, completion] {
        auto f = w.lock();
        if (!f) return;
        f->render(step);
        if (then) then();
        f->runCardMove(CorVexMotion::cardBack(), completion);
        f->presentCard();
    };
    if (cardMove_)
        cardMoveThen_ = sequence;
    else
        sequence();
}

void CalibrationFlow::bringInStep(const Step &step, const CorVexCardMove &out, double hold) {
    auto sequence = [w = weak(), step, out, hold] {
        auto f = w.lock();
        if (!f) return;
        f->finishCardMoveNow();
        f->runCardMove(
            out,
            [w, step] {
                auto g = w.lock();
                if (!g) return;
                g->render(step);
                g->runCardMove(CorVexMotion::cardIn());
            },
            hold);
    };
    if (cardMove_ && !cardMoveThen_)
        cardMoveThen_ = sequence;
    else
        sequence();
}

} // namespace corvex
