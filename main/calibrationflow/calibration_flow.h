// One photo calibration of one screen: the test screen in a window under a floating card, three
// photos (white, grey, check) from a camera, the Downloads folder or a chosen file, each
// analysed off the main thread; the white and grey results merged and put in force with a fade,
// the check photo's residual saved. Ending before the check photo puts the settings back.
//
// Main thread only, apart from the analysis. Every callback the flow hands out holds it weakly,
// so the flow lives in a shared_ptr (`CalibrationFlow::make`).
#pragma once

#include "main/calibrationflow/calibration_card.h"
#include "main/calibrationflow/calibration_flow_types.h"
#include "main/correction/settings.h"
#include "main/foundation/animator.h"
#include "main/foundation/card_motion.h"
#include "platform/ui/window.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvex {

class CorVexFeatureManager;

// Something running that stops when it is destroyed (a folder watch, a camera capture).
class FlowRunning {
  public:
    virtual ~FlowRunning() = default;
};

// Where photos come from.
struct FlowIntake {
    // Watches Downloads for a new photo and calls onPhoto once, on the main thread; none when
    // there is no Downloads folder.
    std::function<std::unique_ptr<FlowRunning>(std::function<void(std::string path)> onPhoto)>
        watchDownloads;
    // Lists Downloads once, at the start, so the folder is ready when a photo lands.
    std::function<void()> touchDownloads;
    // Asks the user for a file; answers once on the main thread, none when cancelled. Letting
    // go of what it returns closes a chooser still open.
    std::function<std::unique_ptr<FlowRunning>(
        std::function<void(std::optional<std::string> path)> answer)>
        chooseFile;
    // The cameras the photo button offers, by name.
    std::function<std::vector<std::string>()> cameras;
    // Takes one photo with a camera; exactly one of the callbacks runs, on the main thread.
    std::function<std::unique_ptr<FlowRunning>(std::size_t camera,
                                               std::function<void(mw::imageio::Image)> onImage,
                                               std::function<void()> onFailure)>
        capture;
    // Decodes an image file; none when it is not a readable photo (`Photo::load` when empty).
    std::function<std::optional<FlowPhoto>(const std::string &path)> load;
};

struct CalibrationFlowOptions {
    mw::ui::WindowServer *server = nullptr;
    std::function<void(std::function<void()>)> toMain;
    std::function<void(std::function<void()>)> toBackground;
    std::function<std::unique_ptr<CorVexFrameSource>()> frames;
    std::function<double()> now;
    std::function<bool()> reduceMotion = [] { return false; };
    std::function<bool(const mw::ui::Screen &)> streamed = [](const mw::ui::Screen &) {
        return false;
    };
    std::function<void()> hideCursor = [] {};
    std::function<void(mw::ui::Window &)> presentCard = [](mw::ui::Window &w) {
        w.makeKeyAndOrderFront();
    };
    // A borderless window over the screen at the test-screen level, not shown.
    std::function<std::unique_ptr<mw::ui::Window>(const mw::ui::Screen &)> targetWindow;
    // Brings the app to the front, ignoring other apps.
    std::function<void()> activate = [] {};
    // Replaces the camera menu of the photo button: answers true when a photo is on its way.
    std::function<bool()> requestPhonePhoto;
    // The analysis of one photo (the registry's when empty); runs off the main thread.
    std::function<CalibrationReport(const FlowPhoto &photo, const Settings &settings, double level,
                                    double aspect)>
        analyze;
    bool showsCalibrationTarget = true;
    bool supportsPhoneCapture = true;
    bool introAirDropLine = false;
    FlowIntake intake;
};

class CalibrationFlow : public std::enable_shared_from_this<CalibrationFlow> {
  public:
    using Shot = FlowShot;
    using Step = FlowStep;

    // Reads the settings once (to restore them) and builds the card; shows nothing.
    static std::shared_ptr<CalibrationFlow>
    make(mw::ui::Screen screen, std::function<Settings()> read,
         std::function<void(const Settings &)> write, CorVexFeatureManager &features,
         std::function<void(const Settings &, const CorVexTiming &)> fade,
         std::function<void(const Settings &, const CorVexTiming &)> settle,
         CalibrationFlowOptions options);
    ~CalibrationFlow();
    CalibrationFlow(const CalibrationFlow &) = delete;
    CalibrationFlow &operator=(const CalibrationFlow &) = delete;

    // Runs once when the flow ends.
    std::function<void()> onFinish = [] {};

    void start();
    // Ends it from outside (Escape, a screen change): keeps the correction once it is applied.
    void close();
    void finish(bool keep);

    void primaryPressed();
    void secondaryPressed();
    void quietPressed();
    // A click on the test screen (queued from the window).
    void testScreenClicked();

    // --- state, for the owner and tests ---
    Shot shot() const { return shot_; }
    const Step &step() const { return step_; }
    bool finished() const { return finished_; }
    bool waitingForClick() const { return waitingForClick_; }
    bool watching() const { return arrival_ != nullptr; }
    const std::optional<CalibrationReport> &whiteReport() const { return white_; }
    const std::vector<CalibrationIssue> &warnings() const { return warnings_; }
    const Settings &original() const { return original_; }
    CalibrationCard &card() { return *card_; }
    double cardAlpha() const { return cardAlpha_; }
    mw::ui::Point cardOffset() const { return cardOffset_; }
    bool cardMoving() const { return cardMove_ != nullptr; }
    mw::ui::Window *target() const { return target_.get(); }
    // The level the test screen shows, none when it is down.
    std::optional<double> targetLevel() const;

  private:
    CalibrationFlow(mw::ui::Screen screen, std::function<Settings()> read,
                    std::function<void(const Settings &)> write, CorVexFeatureManager &features,
                    std::function<void(const Settings &, const CorVexTiming &)> fade,
                    std::function<void(const Settings &, const CorVexTiming &)> settle,
                    CalibrationFlowOptions options);
    std::weak_ptr<CalibrationFlow> weak() { return weak_from_this(); }
    // Runs `work` on the flow later on the main thread, if it is still there.
    void later(std::function<void(CalibrationFlow &)> work);
    CorVexMotionMode mode() const;

    // test screen
    void showTarget(bool animated, double level);
    void endTargetFade();
    void takeTargetDown();

    // photo buttons and intake
    void takePhotoWithPhone();
    void captureWith(std::size_t camera);
    void startCapture(std::size_t camera);
    void waitForAirDrop();
    void choosePhoto();
    void openPhotoPanel();
    void clearCardAway(std::function<void()> then = nullptr);
    void receiveCameraPhoto(mw::imageio::Image image);
    void cameraFailed();
    void receiveFile(const std::filesystem::path &path, FlowOrigin origin);
    std::optional<FlowPhoto> loadPhoto(const std::filesystem::path &path) const;
    void photoUnreadable();
    void analyse(FlowPhoto photo);
    void handleReport(CalibrationReport report, Shot shot);
    void applyCalibration(const CorrectionMap &map);
    void settleCheck();
    void writeResidual(const CalibrationReport &report);

    // buttons
    void press(CardAction action);
    void startPressed();
    void calibrateAgain();
    void donePressed();

    // the card
    void render(const Step &step);
    void transition(const Step &step, std::function<void()> then = nullptr,
                    std::function<void()> completion = nullptr);
    void runCardMove(const CorVexCardMove &move, std::function<void()> then = nullptr,
                     double extraDelay = 0);
    void stopCardMove();
    void finishCardMoveNow();
    void bringCardBack();
    void presentCard();
    void setCardPose(double alpha, mw::ui::Point offset);
    void placeCard();
    // Queues a move-in of `step` behind whatever the card does now.
    void bringInStep(const Step &step, const CorVexCardMove &out, double hold);
    bool cardVisible() const;

    mw::ui::Screen screen_;
    std::function<Settings()> read_;
    std::function<void(const Settings &)> write_;
    CorVexFeatureManager *features_;
    std::function<void(const Settings &, const CorVexTiming &)> fade_;
    std::function<void(const Settings &, const CorVexTiming &)> settle_;
    CalibrationFlowOptions options_;
    Settings original_;

    Shot shot_ = Shot::white;
    Step step_ = Step::intro();
    std::optional<CalibrationReport> white_;
    std::vector<CalibrationIssue> warnings_;
    bool waitingForClick_ = false;
    std::unique_ptr<FlowRunning> arrival_;
    std::unique_ptr<FlowRunning> capture_;
    std::unique_ptr<FlowRunning> chooser_;
    bool closing_ = false;
    bool finished_ = false;

    std::unique_ptr<CorVexAnimator> cardMove_;
    std::optional<CorVexCardMove> cardMoveShape_;
    std::function<void()> cardMoveThen_;
    mw::ui::Point cardBase_;
    mw::ui::Point cardOffset_;
    double cardAlpha_ = 1;
    bool cardPresented_ = false;

    std::unique_ptr<mw::ui::Window> target_;
    std::unique_ptr<mw::ui::Window> outgoingTarget_;
    std::unique_ptr<CorVexAnimator> targetFade_;
    double targetLevel_ = 1;

    std::unique_ptr<CalibrationCard> card_;
    CardAction primaryAction_ = CardAction::none;
    CardAction secondaryAction_ = CardAction::none;
    CardAction quietAction_ = CardAction::none;
};

} // namespace corvex
