/*
 * Drives a CalibrationFlow from its intro card to the end, with the harness standing in for the
 * settings, cameras, Downloads watch, file chooser, queues and clock. A test first queues analysis
 * reports in h.reports, in the order the photos come, then presses a button and delivers a photo;
 * the flow analyses it and moves on to the next shot, a retry or the result. Much of the work is
 * queued rather than run at once, so settle, drain or advance has to come before the new step,
 * settings or card position is checked.
 */
#include "main/calibrationflow/calibration_flow.h"

#include "main/calibration/test_screen.h"
#include "main/foundation/words.h"
#include "tests/main/calibrationflow/flow_harness.h"

#include <gtest/gtest.h>

namespace {

using namespace corvex;
using flowtest::checkReport;
using flowtest::failedReport;
using flowtest::Harness;
using flowtest::measuredReport;
using Kind = FlowStep::Kind;
using Issues = std::vector<CalibrationIssue>;

class Flow : public ::testing::Test {
  protected:
    void SetUp() override {
        flow = h.makeFlow();
        flow->start();
        h.settle();
    }
    // Presses Start on the intro, which lands on the white photo. The same primary button means
    // something else on later steps.
    void start() {
        flow->primaryPressed();
        h.settle();
    }
    // Use AirDrop, then a photo lands in Downloads.
    void airDrop(const std::string &path = "photo.jpg") {
        flow->secondaryPressed();
        h.settle();
        // Delivery works while the Downloads watch is running, hence the press and settle first. A
        // failed ASSERT leaves this helper but not the calling test, which then runs on.
        ASSERT_TRUE(h.deliver(path));
        h.settle();
    }
    // Take Photo, then a camera from the list under the button (under its heading).
    void camera(int index = 0) {
        flow->primaryPressed();
        ASSERT_TRUE(flow->card().cameraMenu().isMenuOpen());
        flow->card().cameraMenu().chooseItem(index + 1);
        h.settle();
    }
    void expectStep(Kind kind, FlowShot shot) {
        EXPECT_EQ(flow->step().kind, kind);
        EXPECT_EQ(flow->step().shot, shot);
    }
    std::string issue(CalibrationIssue i) { return Words::text(*Words::keyForId(wordsKey(i))); }

    // Declared before the flow so that it is destroyed after it: the flow works through the
    // harness up to its own end.
    Harness h;
    std::shared_ptr<CalibrationFlow> flow;
};

TEST_F(Flow, StartShowsTheWhiteTestScreenAndTheIntroWithTheCorrectionOn) {
    EXPECT_EQ(flow->step().kind, Kind::intro);
    EXPECT_TRUE(h.settings.enabled);
    EXPECT_FALSE(h.writes.front().residual);
    ASSERT_TRUE(flow->target());
    EXPECT_TRUE(flow->target()->isVisible());
    EXPECT_EQ(flow->target()->level(), 1000);
    EXPECT_EQ(flow->targetLevel(), 1.0);
    EXPECT_TRUE(flow->card().window().isVisible());
    EXPECT_EQ(flow->card().window().level(), 1001);
    EXPECT_EQ(h.touches, 1);
    // Centred on the screen.
    const mw::ui::Rect card = flow->card().window().frame();
    EXPECT_NEAR(card.midX(), h.screen.frame.midX(), 1);
    EXPECT_NEAR(card.midY(), h.screen.frame.midY(), 1);
}

TEST_F(Flow, ThreePhotosApplyTheMergedMapAndWriteTheResidual) {
    start();
    expectStep(Kind::photo, FlowShot::white);
    // White and grey give the map; the third report is for the check photo, and its 0.02 becomes
    // the stored residual.
    h.reports = {measuredReport(), measuredReport(), checkReport(0.02)};

    airDrop();
    expectStep(Kind::photo, FlowShot::grey);
    EXPECT_EQ(flow->targetLevel(), CalibrationTarget::greyLevel);
    EXPECT_TRUE(flow->whiteReport());
    EXPECT_EQ(h.cursorHides, 1);

    airDrop();
    // One fade, begun by the grey photo: the two measurements are merged into the map here, before
    // the check photo is taken.
    ASSERT_EQ(h.fades.size(), 1u);
    const Settings &applied = h.fades[0].first;
    EXPECT_TRUE(applied.enabled);
    EXPECT_EQ(applied.lessRed, 0);
    EXPECT_TRUE(applied.map);
    EXPECT_TRUE(applied.calibratedAt);
    // The card was aside for the photo, so the fade has no card to wait for.
    EXPECT_DOUBLE_EQ(h.fades[0].second.duration, 1.2);
    EXPECT_DOUBLE_EQ(h.fades[0].second.delay, 0.5);
    EXPECT_EQ(flow->shot(), FlowShot::check);
    expectStep(Kind::photo, FlowShot::check);
    EXPECT_EQ(flow->targetLevel(), 1.0);

    airDrop();
    expectStep(Kind::result, FlowShot::check);
    ASSERT_TRUE(h.settings.residual);
    EXPECT_DOUBLE_EQ(*h.settings.residual, 0.02);
    EXPECT_EQ(h.settles.size(), 1u);
    EXPECT_FALSE(flow->target()); // down once the overlay has settled
    EXPECT_EQ(flow->card().titleLabel().text(), Words::text(Words::Key::betterTitle));
    EXPECT_EQ(h.analysedLevels, (std::vector<double>{1.0, CalibrationTarget::greyLevel, 1.0}));

    flow->primaryPressed(); // Done
    h.settle();
    EXPECT_TRUE(flow->finished());
    EXPECT_EQ(h.finishes, 1);
    EXPECT_TRUE(h.settings.map);
    EXPECT_FALSE(flow->card().window().isVisible());
}

TEST_F(Flow, TheApplyingCardHoldsThenPhotoThreeComesIn) {
    start();
    h.reports = {measuredReport(), measuredReport()};
    airDrop();
    flow->secondaryPressed();
    h.settle();
    ASSERT_TRUE(h.deliver("photo.jpg"));
    // Drain, not settle: settle runs on until the check photo, as in the test above, and would
    // skip the applying card. After 2 s the card is still up, and after 3 s in total it has given
    // way.
    h.drain();
    // The card was aside: the applying card comes back from the left.
    EXPECT_EQ(flow->step().kind, Kind::applying);
    h.advance(2.0);
    EXPECT_EQ(flow->step().kind, Kind::applying);
    h.advance(1.0);
    expectStep(Kind::photo, FlowShot::check);
}

TEST_F(Flow, AFailedAnalysisAsksForTheSamePhotoWithItsFirstTwoIssues) {
    start();
    h.reports = {failedReport(
        {CalibrationIssue::tooBlurry, CalibrationIssue::tooDark, CalibrationIssue::glare})};
    airDrop();
    expectStep(Kind::retry, FlowShot::white);
    // The step keeps the full list of three while the card shows the first two, so the limit
    // belongs to the card text and not to the flow.
    EXPECT_EQ(flow->step().issues.size(), 3u);
    EXPECT_EQ(flow->card().titleLabel().text(), Words::text(Words::Key::retryTitle));
    EXPECT_FALSE(flow->card().issueLabel().isHidden());
    std::string both = issue(CalibrationIssue::tooBlurry);
    both.append("\n");
    both.append(issue(CalibrationIssue::tooDark));
    EXPECT_EQ(flow->card().issueLabel().text(), both);
    EXPECT_FALSE(flow->whiteReport());
    EXPECT_TRUE(h.fades.empty());
}

TEST_F(Flow, AClippedWhitePhotoIsAcceptedButNotWithAnotherProblem) {
    start();
    // Clipping is let through on the white photo when it is the sole issue. With glare beside it
    // the photo is asked for again, and both issues are listed.
    h.reports = {failedReport({CalibrationIssue::clipped, CalibrationIssue::glare}),
                 failedReport({CalibrationIssue::clipped})};
    airDrop();
    expectStep(Kind::retry, FlowShot::white);
    EXPECT_EQ(flow->step().issues, (Issues{CalibrationIssue::clipped, CalibrationIssue::glare}));
    airDrop();
    expectStep(Kind::photo, FlowShot::grey);
}

TEST_F(Flow, AMergeWithoutAMapSendsTheFlowBackToTheWhitePhoto) {
    start();
    // Each photo is accepted by itself, but these two give no map when merged. The flow then goes
    // back to the white shot with the clipped issue and starts no fade, so the settings are not
    // given a half-made correction.
    h.reports = {measuredReport(100), measuredReport(100)};
    airDrop();
    airDrop();
    expectStep(Kind::retry, FlowShot::white);
    EXPECT_EQ(flow->step().issues, Issues{CalibrationIssue::clipped});
    EXPECT_EQ(flow->shot(), FlowShot::white);
    EXPECT_EQ(flow->targetLevel(), 1.0);
    EXPECT_TRUE(flow->whiteReport()); // kept until a new white photo replaces it
    EXPECT_TRUE(h.fades.empty());
}

TEST_F(Flow, RipplesAreAcceptedAndListedOnceAsATip) {
    start();
    CalibrationReport white = measuredReport(), grey = measuredReport();
    // Both photos carry the same warning and the flow keeps it once. It becomes a tip on the
    // result rather than a retry, and 0.005 counts as matched, so Calibrate Again is not offered.
    white.issues = grey.issues = {CalibrationIssue::moire};
    h.reports = {white, grey, checkReport(0.005)};
    airDrop();
    airDrop();
    airDrop();
    expectStep(Kind::result, FlowShot::check);
    EXPECT_EQ(flow->warnings(), Issues{CalibrationIssue::moire});
    EXPECT_NE(flow->card().bodyLabel().text().find(issue(CalibrationIssue::moire)),
              std::string::npos);
    EXPECT_EQ(flow->card().titleLabel().text(), Words::text(Words::Key::matchedTitle));
    EXPECT_TRUE(flow->card().button(CalibrationCard::Button::quiet).isHidden());
}

TEST_F(Flow, CancelBeforeTheCheckPhotoPutsTheSettingsBack) {
    // original() holds the settings from before start, with the correction off, so cancelling must
    // also undo the switching on that start did.
    const Settings before = flow->original();
    start();
    h.reports = {measuredReport()};
    airDrop();
    flow->quietPressed();
    EXPECT_TRUE(flow->finished());
    EXPECT_EQ(h.settings, before);
    EXPECT_FALSE(h.settings.enabled);
    EXPECT_EQ(h.finishes, 1);
    EXPECT_FALSE(flow->target());
    EXPECT_FALSE(flow->card().window().isVisible());
}

TEST_F(Flow, CancelOnTheCheckPhotoKeepsTheAppliedCorrection) {
    start();
    h.reports = {measuredReport(), measuredReport()};
    airDrop();
    airDrop();
    expectStep(Kind::photo, FlowShot::check);
    // By now the map is in force, and leaving at the check gives up the measured residual but not
    // the map. Before the map is applied the same button puts the old settings back.
    flow->quietPressed();
    EXPECT_TRUE(flow->finished());
    EXPECT_TRUE(h.settings.map);
    EXPECT_EQ(h.settings.lessRed, 0);
}

TEST_F(Flow, EscapeWhileMeasuringEndsOnceAndTheLateReportChangesNothing) {
    start();
    h.reports = {measuredReport()};
    flow->secondaryPressed();
    h.settle();
    ASSERT_TRUE(h.deliver("photo.jpg"));
    // The photo is read on the main queue; its analysis waits on the other.
    while (!h.mainQueue.empty()) {
        // The work is moved out and its slot removed before it runs, since running it may add to
        // the queue.
        auto work = std::move(h.mainQueue.front());
        h.mainQueue.pop_front();
        work();
    }
    ASSERT_EQ(h.analysisQueue.size(), 1u);
    mw::ui::Event escape;
    escape.type = mw::ui::Event::Type::keyDown;
    escape.keyCode = mw::ui::KeyCode::escape;
    flow->card().window().keyDown(escape);
    EXPECT_TRUE(flow->finished());
    // Runs the analysis that was still waiting. Its report finds the flow finished and is dropped:
    // no white report, no second finish, settings as they were. The extra close adds no finish
    // either.
    h.settle();
    flow->close();
    EXPECT_EQ(h.finishes, 1);
    EXPECT_FALSE(flow->whiteReport());
    EXPECT_EQ(h.settings, flow->original());
    flow->primaryPressed(); // ignored once finished
    EXPECT_EQ(h.finishes, 1);
}

TEST_F(Flow, AReportForAShotTheFlowHasLeftIsDropped) {
    start();
    h.reports = {measuredReport(), failedReport({CalibrationIssue::tooDark})};
    camera();
    ASSERT_TRUE(h.cameraImage(h.image()));
    // A second picture arrives before the queues have run. The report on the first moves the flow
    // to grey; the second, though too dark, must not turn that into a retry of a shot already
    // accepted.
    ASSERT_TRUE(h.cameraImage(h.image()));
    h.settle();
    expectStep(Kind::photo, FlowShot::grey);
    EXPECT_EQ(h.analysedLevels.size(), 2u);
}

TEST_F(Flow, AFailedCameraBringsTheCardBackWithARetry) {
    start();
    camera();
    // Alpha 0 means the card is out of the way for the picture. A failure has to bring it back, or
    // the retry could not be read.
    EXPECT_EQ(flow->cardAlpha(), 0);
    ASSERT_TRUE(h.cameraFails());
    h.settle();
    expectStep(Kind::retry, FlowShot::white);
    EXPECT_EQ(flow->step().issues, Issues{CalibrationIssue::screenNotFound});
    EXPECT_EQ(flow->cardAlpha(), 1);
    EXPECT_TRUE(flow->card().window().isVisible());
}

TEST_F(Flow, ThePhotoButtonListsTheCamerasAndTakesWithTheOneChosen) {
    start();
    h.cameras = {"Integrated camera", "Phone as a webcam"};
    flow->primaryPressed();
    auto &menu = flow->card().cameraMenu();
    ASSERT_TRUE(menu.isMenuOpen());
    ASSERT_EQ(menu.items().size(), 3u);
    EXPECT_EQ(menu.items()[0].title, Words::text(Words::Key::takePhoto));
    EXPECT_FALSE(menu.items()[0].enabled); // a heading
    EXPECT_EQ(menu.items()[2].title, "Phone as a webcam");
    EXPECT_EQ(menu.indexOfSelectedItem(), 1); // the first camera, never the heading
    ASSERT_TRUE(menu.menuWindow());
    EXPECT_EQ(menu.menuWindow()->level(), 1001); // above the test screen
    EXPECT_EQ(h.server.orderedWindows().back(), menu.menuWindow());
    EXPECT_EQ(flow->cardAlpha(), 1); // the card stays until a camera is chosen
    menu.chooseItem(0);              // the heading is inert: the list closes, nothing is taken
    h.settle();
    EXPECT_TRUE(h.capturedWith.empty());
    EXPECT_EQ(flow->cardAlpha(), 1);
    flow->primaryPressed();
    ASSERT_TRUE(menu.isMenuOpen());
    // Menu item 2 is the second camera, index 1, once the heading is discounted.
    menu.chooseItem(2);
    // The camera starts once the card has cleared away, so its wait never includes the card.
    EXPECT_TRUE(h.capturedWith.empty());
    EXPECT_GT(flow->cardAlpha(), 0);
    h.settle();
    EXPECT_EQ(h.capturedWith, std::vector<std::size_t>{1});
    EXPECT_EQ(flow->cardAlpha(), 0);
    EXPECT_EQ(h.cursorHides, 1);

    h.cameras.clear(); // no camera: the photo item alone, disabled
    ASSERT_TRUE(h.cameraFails());
    h.settle();
    flow->primaryPressed();
    ASSERT_TRUE(menu.isMenuOpen());
    ASSERT_EQ(menu.items().size(), 1u);
    EXPECT_FALSE(menu.items()[0].enabled);
    EXPECT_EQ(menu.indexOfSelectedItem(), -1);
    menu.chooseItem(0);
    h.settle();
    EXPECT_FALSE(menu.isMenuOpen());
    EXPECT_EQ(h.capturedWith.size(), 1u);
}

TEST_F(Flow, EndingWithTheCameraListOpenClosesIt) {
    start();
    flow->primaryPressed();
    ASSERT_TRUE(flow->card().cameraMenu().isMenuOpen());
    flow->close();
    EXPECT_FALSE(flow->card().cameraMenu().isMenuOpen());
    // No window is left: menu, card and test screen have gone at once, with no settle in between.
    EXPECT_TRUE(h.server.orderedWindows().empty());
}

TEST_F(Flow, AnUnreadablePhotoAsksAgain) {
    start();
    airDrop("notes.txt");
    expectStep(Kind::retry, FlowShot::white);
    EXPECT_EQ(flow->step().issues, Issues{CalibrationIssue::screenNotFound});
    EXPECT_EQ(h.loaded, std::vector<std::string>{"notes.txt"});
}

TEST_F(Flow, AClickOnTheTestScreenWhileWaitingOpensTheChooserAndTheWatchStops) {
    start();
    flow->secondaryPressed();
    h.settle();
    // The watch on Downloads and the wait for a click run side by side here. The click ends both
    // and leaves the chooser as the one source of a photo, so a file landing later is refused by
    // deliver.
    ASSERT_TRUE(h.watch);
    EXPECT_TRUE(flow->waitingForClick());
    h.server.injectMouse(mw::ui::Event::Type::leftMouseDown, {50, 50});
    h.server.injectMouse(mw::ui::Event::Type::leftMouseUp, {50, 50});
    h.settle();
    EXPECT_FALSE(h.watch);
    EXPECT_FALSE(flow->waitingForClick());
    ASSERT_TRUE(h.chooser);
    EXPECT_FALSE(flow->target()); // down while the chooser is open
    EXPECT_FALSE(h.deliver("photo.jpg"));

    // Cancelled: the same card comes back over the test screen.
    ASSERT_TRUE(h.answerChooser(std::nullopt));
    h.settle();
    expectStep(Kind::photo, FlowShot::white);
    EXPECT_EQ(flow->cardAlpha(), 1);
    EXPECT_TRUE(flow->target());

    h.reports = {measuredReport()};
    h.server.injectMouse(mw::ui::Event::Type::leftMouseDown, {50, 50});
    h.settle();
    EXPECT_FALSE(h.chooser); // not waiting: the click only brings the card back
}

TEST_F(Flow, EndingWhileTheChooserIsOpenClosesIt) {
    start();
    flow->secondaryPressed();
    h.settle();
    flow->testScreenClicked();
    h.settle();
    ASSERT_TRUE(h.chooser);
    flow->close();
    EXPECT_FALSE(h.chooser);
    EXPECT_EQ(h.finishes, 1);
}

TEST_F(Flow, WithoutADownloadsFolderAClickStillChoosesAFile) {
    h.downloadsFolder = false;
    start();
    flow->secondaryPressed();
    h.settle();
    EXPECT_FALSE(flow->watching());
    flow->testScreenClicked();
    h.settle();
    h.reports = {measuredReport()};
    ASSERT_TRUE(h.answerChooser("photo.jpg"));
    h.settle();
    expectStep(Kind::photo, FlowShot::grey);
}

TEST_F(Flow, CalibrateAgainStartsOverFromTheCorrectionInForceButCancelRestoresTheOriginal) {
    const Settings before = flow->original();
    start();
    h.reports = {measuredReport(), measuredReport(), checkReport(0.03)};
    airDrop();
    airDrop();
    airDrop();
    ASSERT_EQ(flow->card().button(CalibrationCard::Button::quiet).title(),
              Words::text(Words::Key::calibrateAgain));
    // The quiet button is Calibrate Again on this step and Cancel on the next. Starting over drops
    // the white report and the warnings but keeps the first snapshot, so the later Cancel restores
    // what was there before the whole flow and not the map just made.
    flow->quietPressed();
    h.settle();
    expectStep(Kind::photo, FlowShot::white);
    EXPECT_FALSE(flow->whiteReport());
    EXPECT_TRUE(flow->warnings().empty());
    EXPECT_EQ(flow->targetLevel(), 1.0);
    EXPECT_TRUE(h.settings.map); // still in force
    flow->quietPressed();        // Cancel
    EXPECT_EQ(h.settings, before);
}

TEST_F(Flow, StillMotionMakesEveryMoveInstantButKeepsTheSteps) {
    h.streamed = true;
    start();
    expectStep(Kind::photo, FlowShot::white);
    EXPECT_FALSE(flow->cardMoving());
    h.reports = {measuredReport(), measuredReport()};
    airDrop();
    airDrop();
    ASSERT_EQ(h.fades.size(), 1u);
    EXPECT_EQ(h.fades[0].second.total(), 0);
    expectStep(Kind::photo, FlowShot::check);
}

TEST_F(Flow, APhotoArrivingWhileTheCardComesBackIsMeasuredBehindItAndTheNextStepWaits) {
    start();
    h.reports = {measuredReport(), measuredReport()};
    camera();                  // the card clears the test screen
    // A click during a camera photo brings the card back; it opens no chooser, unlike a click
    // while waiting for AirDrop.
    flow->testScreenClicked(); // the card comes back from the left
    h.advance(0.1);
    ASSERT_TRUE(flow->cardMoving());
    EXPECT_LT(flow->cardOffset().x, 0);
    ASSERT_TRUE(h.cameraImage(h.image()));
    h.drain();
    // Measured without the measuring card; the grey card waits until the card has arrived.
    expectStep(Kind::photo, FlowShot::white);
    EXPECT_EQ(h.analysedLevels.size(), 1u);
    h.settle();
    expectStep(Kind::photo, FlowShot::grey);
    EXPECT_EQ(flow->cardAlpha(), 1);
    EXPECT_EQ(flow->cardOffset(), (mw::ui::Point{0, 0}));

    // The grey photo arrives with the card in view: the fade waits for it to leave.
    camera();
    flow->testScreenClicked();
    h.settle();
    ASSERT_TRUE(h.cameraImage(h.image()));
    h.drain();
    ASSERT_EQ(h.fades.size(), 1u);
    // 0.5 is the plain delay seen when the card is aside. The extra 0.2 lets the card leave first,
    // making 0.7 in total.
    EXPECT_DOUBLE_EQ(h.fades[0].second.delay, 0.5 + 0.2);
}

TEST_F(Flow, ReducedMotionOnlyFadesTheCardAndTheTestScreen) {
    flow->primaryPressed(); // full motion: the card sinks as it goes
    h.advance(0.1);
    EXPECT_LT(flow->cardOffset().y, 0);
    h.settle();

    h.reduceMotion = true;
    h.reports = {measuredReport()};
    flow->secondaryPressed(); // aside: no slide to the right
    h.advance(0.1);
    ASSERT_TRUE(flow->cardMoving());
    EXPECT_EQ(flow->cardOffset(), (mw::ui::Point{0, 0}));
    // 0.1 and 0.2 make 0.3 s, past the 0.24 s limit, so a longer move would still be running and
    // fail here.
    h.advance(0.2);
    EXPECT_FALSE(flow->cardMoving()); // at most 0.24 s
    ASSERT_TRUE(h.deliver("photo.jpg"));
    h.drain();
    // The grey test screen fades in over the white one, which goes when the fade ends.
    h.advance(0.1);
    ASSERT_EQ(flow->targetLevel(), CalibrationTarget::greyLevel);
    EXPECT_EQ(h.server.orderedWindows().size(), 3u); // white, grey and the card
    h.advance(0.5);
    EXPECT_EQ(h.server.orderedWindows().size(), 2u);
    expectStep(Kind::photo, FlowShot::grey);
}

TEST(FlowLifetime, ReportsAndClicksForAFlowThatIsGoneDoNothing) {
    Harness h;
    auto flow = h.makeFlow();
    flow->start();
    h.settle();
    flow->primaryPressed();
    h.settle();
    flow->secondaryPressed();
    h.settle();
    ASSERT_TRUE(h.deliver("photo.jpg"));
    // The photo is delivered but its work is still queued when the test lets go of the flow.
    // Running the queues afterwards must not reach into it, call the finish hook or leave the
    // watch open.
    flow.reset();
    h.settle();
    EXPECT_EQ(h.finishes, 0);
    EXPECT_FALSE(h.watch);
}

} // namespace
