// A calibration flow on an offscreen window server with a hand-driven clock: the main queue,
// the analysis queue and the animation frames run only when the test moves them, the photo
// sources are scripted and the settings live in the harness.
#pragma once

#include "main/calibrationflow/feature_manager.h"
#include "platform/ui/offscreen_server.h"

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace flowtest {

// A report with every cell measured along a gentle ramp and its map; `missing` cells from the
// first one have no weight.
corvex::CalibrationReport measuredReport(int missing = 0);
// A report that found nothing, with these issues.
corvex::CalibrationReport failedReport(std::vector<corvex::CalibrationIssue> issues);
// A check report with this 95th-percentile residual.
corvex::CalibrationReport checkReport(double p95);

class Harness {
  public:
    Harness();
    ~Harness();

    // The flow, made through the registry like the app makes it.
    std::shared_ptr<corvex::CalibrationFlow> makeFlow();

    // Runs queued work (main and analysis) until none is left, without moving the clock.
    void drain();
    // Moves the clock in frames, ticking the animations and draining after each.
    void advance(double seconds);
    // Long enough for every move and hold to end.
    void settle() { advance(6); }

    // --- photo sources ---
    // Delivers a file to the running Downloads watch; false when none runs.
    bool deliver(const std::string &path);
    // Answers the open chooser; false when none is open.
    bool answerChooser(std::optional<std::string> path);
    // Answers the running camera capture.
    bool cameraImage(mw::imageio::Image image);
    bool cameraFails();

    corvex::FlowPhoto photo() const;
    mw::imageio::Image image() const;

    // A fresh folder holding the Photos store.
    std::filesystem::path home;
    mw::ui::OffscreenWindowServer server;
    mw::ui::Screen screen;
    corvex::CorVexFeatureManager features;
    corvex::Settings settings;
    std::vector<corvex::Settings> writes;
    std::vector<std::pair<corvex::Settings, corvex::CorVexTiming>> fades;
    std::vector<std::pair<corvex::Settings, corvex::CorVexTiming>> settles;
    // What the stub analysis answers, in the order photos reach it; an empty queue answers a
    // failed report.
    std::deque<corvex::CalibrationReport> reports;
    std::vector<double> analysedLevels;
    // Paths the stub decoder reads; any other path is unreadable.
    std::vector<std::string> readable{"photo.jpg"};
    std::vector<std::string> loaded;
    std::vector<std::string> cameras{"Phone camera"};
    bool downloadsFolder = true;
    bool reduceMotion = false;
    bool streamed = false;
    int cursorHides = 0;
    int touches = 0;
    int finishes = 0;

    double now = 100;
    std::deque<std::function<void()>> mainQueue;
    std::deque<std::function<void()>> analysisQueue;

    struct Ticks {
        std::function<void()> tick;
    };
    std::vector<std::weak_ptr<Ticks>> frames;
    std::shared_ptr<std::function<void(std::string)>> watch;
    std::shared_ptr<std::function<void(std::optional<std::string>)>> chooser;
    struct Capture {
        std::function<void(mw::imageio::Image)> onImage;
        std::function<void()> onFailure;
    };
    std::shared_ptr<Capture> capture;
    std::vector<std::size_t> capturedWith; // the camera of each capture started
};

} // namespace flowtest
