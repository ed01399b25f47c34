// The calibration flow's photos: the three ways in, the stored copy, the analysis off the main
// thread and what each report leads to.
#include "main/calibrationflow/calibration_flow.h"

#include "main/calibration/report_merge.h"
#include "main/calibration/test_screen.h"
#include "main/calibrationflow/feature_manager.h"

#include <algorithm>

namespace corvex {

namespace {

// Order and count both matter: {clipped} matches {clipped}, while clipped beside another issue, or
// an empty list, does not.
bool sameIssues(const std::vector<CalibrationIssue> &a, std::initializer_list<CalibrationIssue> b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

} // namespace

// --- photo buttons ---

void CalibrationFlow::clearCardAway(std::function<void()> then) {
    // The move under way and the target's fade are ended before the new card move is set up;
    // `then` travels with that move and is not called here.
    finishCardMoveNow();
    endTargetFade();
    runCardMove(CorVexMotion::cardAside(), std::move(then));
    options_.hideCursor();
}

// A phone request, when one is set, decides alone: if it answers false the card stays where it is
// and the camera list is not tried.
void CalibrationFlow::takePhotoWithPhone() {
    if (!options_.supportsPhoneCapture) return;
    if (options_.requestPhonePhoto) {
        if (options_.requestPhonePhoto()) clearCardAway();
        return;
    }
    // The cameras stand in for the phone: the list of them drops from the photo button.
    const auto &intake = options_.intake;
    if (!intake.cameras || !intake.capture) return;
    card_->offerCameras(intake.cameras(), [w = weak()](std::size_t camera) {
        if (auto f = w.lock()) f->captureWith(camera);
    });
}

void CalibrationFlow::captureWith(std::size_t camera) {
    if (finished_) return;
    // Choosing a camera drops the capture already held, so two captures cannot both deliver a
    // photo for the same shot.
    capture_.reset();
    // The camera's wait before its photo counts from when the card has cleared away, so the
    // card is never in the picture; a flow ended meanwhile drops the move and starts nothing.
    clearCardAway([w = weak(), camera] {
        if (auto f = w.lock()) f->startCapture(camera);
    });
}

void CalibrationFlow::startCapture(std::size_t camera) {
    // Checked again because the card's move lies between captureWith and this call, and the flow
    // may have finished in that time.
    if (finished_) return;
    // Both callbacks test the weak pointer before they touch `this`, and pass their work to
    // later() instead of doing it here: receiveCameraPhoto and cameraFailed reset capture_, the
    // very object that is calling.
    capture_ = options_.intake.capture(
        camera,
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
    // This flag says whether an arriving file is still wanted. choosePhoto and the first arrival
    // clear it.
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
                // One arrival is taken per wait: a second path already handed to later() finds the
                // flag false and is dropped.
                f.waitingForClick_ = false;
                f.arrival_.reset();
                f.options_.activate();
                f.receiveFile(p, FlowOrigin::airDrop);
            });
        });
}

void CalibrationFlow::choosePhoto() {
    // The wait is called off before the chooser opens, so a download that lands meanwhile cannot
    // be measured in place of the chosen file.
    waitingForClick_ = false;
    arrival_.reset();
    endTargetFade();
    // A visible card moves aside first and the panel opens when that move ends; with the card
    // already at alpha 0 there is nothing to wait for.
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
    // The target and the card's window leave the screen before the chooser opens; the answer puts
    // the target back at the current shot's level, whether or not a file was chosen.
    takeTargetDown();
    cardPresented_ = false;
    card_->window().orderOut();
    options_.activate();
    auto answer = [w = weak()](std::optional<std::string> path) {
        auto f = w.lock();
        if (!f || f->finished_) return;
        f->showTarget(false, shotLevel(f->shot_));
        // No path means the user chose nothing: the card returns and the flow stays on the same
        // shot.
        if (!path) {
            f->presentCard();
            f->bringCardBack();
            return;
        }
        f->receiveFile(*path, FlowOrigin::chosen);
    };
    chooser_.reset();
    // Without a file chooser the flow takes the same path as a cancelled one, so the card still
    // comes back.
    if (options_.intake.chooseFile)
        chooser_ = options_.intake.chooseFile(std::move(answer));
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
    // The stored copy is preferred, but one that cannot be read back falls through to the
    // delivered image, just as a failed import does.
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
    // The card was cleared away for the capture, so it has to be presented again before the retry
    // step can be seen on it.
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
    // The delivered file is the second choice, read when the import failed or when its copy would
    // not load. The retry step follows if neither can be read.
    if (!photo) photo = loadPhoto(path);
    if (photo)
        analyse(std::move(*photo));
    else
        photoUnreadable();
}

// A loader given in the options replaces Photo::load entirely, and its empty answer is final.
// Exceptions from Photo::load become an empty result, so callers have one kind of failure to test.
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

// The shot, settings and aspect are fixed here on the calling thread, so the analysis works on
// values of its own while the flow goes on.
void CalibrationFlow::analyse(FlowPhoto photo) {
    const Shot shot = shot_;
    const Settings settings = read_();
    const double h = screen_.frame.height();
    // A 1440 by 900 screen gives 1.6; a height of zero would divide by zero, so 16:9 is used
    // instead.
    const double aspect = h > 0 ? screen_.frame.width() / h : 16.0 / 9.0;
    if (!cardMove_) render(Step::measuring(shot));
    // The run holds no `this` and locks the weak pointer only inside toMain, so the analysis
    // neither keeps the flow alive nor touches it from another thread. The shot goes along for
    // handleReport to compare.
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
    // Set for a white photo whose one blocking issue is clipping: it may go on to the grey shot
    // without a map. Clipped together with another blocking issue still leads to a retry.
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
    // The check shot passes without a map because it judges the correction already applied; a
    // white or grey photo without one is retried unless marked usable.
    if (!(shot == Shot::check || report.map || usable)) {
        transition(Step::retry(shot, {CalibrationIssue::screenNotFound}));
        return;
    }
    // Warnings gather over all shots of the flow, each kind once, and do not hold up the next
    // step.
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
        // Without a stored white report the grey one stands in on both sides of the merge.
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
    // The card counts as hidden when it rests at alpha 0, or when it is moving there with no
    // follow-up step attached.
    const bool hidden =
        (!cardMove_ && cardAlpha_ == 0) ||
        (cardMove_ && cardMoveShape_ && cardMoveShape_->alphaTo == 0 && !cardMoveThen_);
    const CorVexMotionMode m = mode();
    // A visible card adds its leaving time to the fade's delay; a hidden one adds nothing.
    CorVexTiming timing = CorVexMotion::pinkSettle().adjusted(m, true);
    // The correction starts to change once the card has gone.
    if (!hidden) timing.delay += CorVexMotion::cardOut().adjusted(m).timing.duration;
    const Settings next = CorVexFeatureManager::calibratedSettings(read_(), map);
    if (fade_)
        fade_(next, timing);
    else
        write_(next);
    // Moving to the check shot now makes handleReport drop any white or grey report that is still
    // on its way.
    shot_ = Shot::check;
    const CorVexCardMove arrival = hidden ? CorVexMotion::cardBack() : CorVexMotion::cardIn();
    // The card's arrival counts towards the hold: were the hold 3 s and the arrival 1 s, 2 s would
    // be left. An arrival longer than the hold gives 0, not a negative wait.
    const double hold =
        std::max(0.0, CorVexMotion::correctionHold - arrival.adjusted(m).timing.duration);
    transition(
        Step::applying(), [this] { showTarget(true, CalibrationTarget::whiteLevel); },
        [this, hold] { bringInStep(Step::photo(Shot::check), CorVexMotion::cardFade(), hold); });
}

void CalibrationFlow::settleCheck() {
    const CorVexTiming timing = CorVexMotion::pinkFinish().adjusted(mode(), true);
    // Without a settle callback or a preview there is nothing to animate, and the target comes
    // down at once.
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
        // The animator serves as a timer here: its per-frame function does nothing, and its end
        // takes the target down.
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

// Fills in the residual that calibratedSettings cleared. The settings are read afresh so that the
// other fields keep their present values; a report without a residual writes nothing.
void CalibrationFlow::writeResidual(const CalibrationReport &report) {
    if (!report.residual) return;
    Settings s = read_();
    s.residual = report.residual->p95;
    write_(s);
}

} // namespace corvex
