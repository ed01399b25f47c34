/*
 * Surrounds a calibration flow with scripted fakes. The constructor fills the flow options with
 * lambdas that queue work, record calls or park callbacks in the harness; drain() and advance()
 * then run that work and tick the frame sources. Photo sources leave their callbacks in the watch,
 * chooser and capture slots, which deliver(), answerChooser() and the camera methods fire. The
 * lambdas hold a pointer to the harness, so it must outlive the flow.
 */
#include "tests/main/calibrationflow/flow_harness.h"

#include "main/calibration/cell_sets.h"
#include "main/correction/screen_helpers.h"

#include <algorithm>
#include <stdlib.h>

namespace flowtest {

using namespace corvex;

namespace {

// Length of every gain, tint and weight list in a measured report. The ramp repeats every 48
// cells, which makes 27 full ramps.
constexpr std::size_t kCells = 1296;

// The harness keeps only a weak pointer to the ticks, so this object decides how long they live.
// stop(), destruction or a second start() lets the old ticks expire, and advance() then drops
// them.
struct FakeFrames : CorVexFrameSource {
    explicit FakeFrames(Harness &h) : harness(h) {}
    ~FakeFrames() override { stop(); }
    using CorVexFrameSource::start;
    void start(double, Tick tick) override {
        ticks = std::make_shared<Harness::Ticks>(Harness::Ticks{std::move(tick)});
        harness.frames.push_back(ticks);
    }
    void stop() override { ticks.reset(); }
    Harness &harness;
    std::shared_ptr<Harness::Ticks> ticks;
};

// Runs `onEnd` when the flow lets go of what it started.
struct Running : FlowRunning {
    explicit Running(std::function<void()> end) : onEnd(std::move(end)) {}
    ~Running() override { onEnd(); }
    std::function<void()> onEnd;
};

} // namespace

// Cell 10, for example, gets log gains of -0.010 red and -0.005 blue with tints of 0.010 and
// 0.005; cell 48 starts again at 0. Only the blue weight of a missing cell becomes 0, its red
// weight stays 0.9. `missing` must not exceed kCells, because the loop indexes without a bound.
CalibrationReport measuredReport(int missing) {
    CalibrationReport r;
    for (std::size_t i = 0; i < kCells; ++i) {
        const double g = -0.001 * static_cast<double>(i % 48);
        r.logGainRed.push_back(g);
        r.logGainBlue.push_back(0.5 * g);
        r.tintRed.push_back(-g);
        r.tintBlue.push_back(-0.5 * g);
    }
    r.weightRed.assign(kCells, 0.9);
    r.weightBlue.assign(kCells, 0.8);
    for (int i = 0; i < missing; ++i)
        r.weightBlue[static_cast<std::size_t>(i)] = 0;
    r.confidence = 0.8;
    // Built from the gains alone, so `missing` changes the weights but not the map.
    r.map = Calibration::correctionMapFromGains(r.logGainRed, r.logGainBlue);
    r.located = "markers+bezel";
    return r;
}

CalibrationReport failedReport(std::vector<CalibrationIssue> issues) {
    CalibrationReport r;
    r.issues = std::move(issues);
    return r;
}

CalibrationReport checkReport(double p95) {
    CalibrationReport r;
    r.residual = CalibrationResidual{p95 * 1.5, p95};
    return r;
}

Harness::Harness() {
    std::string pattern = (std::filesystem::temp_directory_path() / "flow-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so `pattern` holds the real path afterwards. On
    // failure `home` stays empty, and the destructor then removes nothing.
    if (mkdtemp(pattern.data())) home = pattern;
    features.photoFolder = home / "Photos";
    screen = server.screens().front();
    settings.enabled = false;
    settings.lessRed = 0.1;
    CalibrationFlowOptions o;
    o.server = &server;
    o.toMain = [this](std::function<void()> work) { mainQueue.push_back(std::move(work)); };
    o.toBackground = [this](std::function<void()> work) {
        analysisQueue.push_back(std::move(work));
    };
    o.frames = [this] { return std::make_unique<FakeFrames>(*this); };
    o.now = [this] { return now; };
    o.reduceMotion = [this] { return reduceMotion; };
    o.streamed = [this](const mw::ui::Screen &) { return streamed; };
    o.hideCursor = [this] { ++cursorHides; };
    o.targetWindow = [this](const mw::ui::Screen &s) { return makeScreenWindow(server, s, 1000); };
    o.analyze = [this](const FlowPhoto &, const Settings &, double level, double) {
        analysedLevels.push_back(level);
        if (reports.empty()) return failedReport({CalibrationIssue::screenNotFound});
        CalibrationReport r = std::move(reports.front());
        reports.pop_front();
        return r;
    };
    o.intake.touchDownloads = [this] { ++touches; };
    o.intake.load = [this](const std::string &path) -> std::optional<FlowPhoto> {
        // Recorded before the lookup, so `loaded` also lists the paths that could not be read.
        loaded.push_back(path);
        if (std::find(readable.begin(), readable.end(), path) == readable.end())
            return std::nullopt;
        return photo();
    };
    o.intake.watchDownloads =
        [this](std::function<void(std::string)> onPhoto) -> std::unique_ptr<FlowRunning> {
        if (!downloadsFolder) return nullptr;
        auto slot = std::make_shared<std::function<void(std::string)>>(std::move(onPhoto));
        watch = slot;
        // The slot is cleared only if it is still this watch's own. When the flow starts a new
        // watch before letting go of the old one, the old one's end must not remove the new
        // callback. The chooser and the capture follow the same rule.
        return std::make_unique<Running>([this, slot] {
            if (watch == slot) watch.reset();
        });
    };
    o.intake.chooseFile = [this](std::function<void(std::optional<std::string>)> answer)
        -> std::unique_ptr<FlowRunning> {
        auto slot =
            std::make_shared<std::function<void(std::optional<std::string>)>>(std::move(answer));
        chooser = slot;
        return std::make_unique<Running>([this, slot] {
            if (chooser == slot) chooser.reset(); // closed: its answer never comes
        });
    };
    o.intake.cameras = [this] { return cameras; };
    o.intake.capture = [this](std::size_t camera, std::function<void(mw::imageio::Image)> onImage,
                              std::function<void()> onFailure) -> std::unique_ptr<FlowRunning> {
        capturedWith.push_back(camera);
        auto slot = std::make_shared<Capture>(Capture{std::move(onImage), std::move(onFailure)});
        capture = slot;
        return std::make_unique<Running>([this, slot] {
            if (capture == slot) capture.reset();
        });
    };
    features.flowOptions = std::move(o);
}

Harness::~Harness() {
    std::error_code ignored;
    if (!home.empty()) std::filesystem::remove_all(home, ignored);
}

// The flow reads `settings` through the first callback. Writes and fades replace it at once and
// are logged, while settles are only logged and leave it as it was.
std::shared_ptr<CalibrationFlow> Harness::makeFlow() {
    auto flow = features.makeCalibrationFlow(
        screen, [this] { return settings; },
        [this](const Settings &s) {
            settings = s;
            writes.push_back(s);
        },
        [this](const Settings &s, const CorVexTiming &t) {
            settings = s;
            fades.emplace_back(s, t);
        },
        [this](const Settings &s, const CorVexTiming &t) { settles.emplace_back(s, t); });
    flow->onFinish = [this] { ++finishes; };
    return flow;
}

// Main work goes first; an analysis job runs only when the main queue is empty. Each job is taken
// off its queue before it runs, because it may queue more. The guard ends the loop after 10000
// jobs, so work that keeps queueing itself cannot hang a test.
void Harness::drain() {
    for (int guard = 0; guard < 10000; ++guard) {
        if (!mainQueue.empty()) {
            auto work = std::move(mainQueue.front());
            mainQueue.pop_front();
            work();
        } else if (!analysisQueue.empty()) {
            auto work = std::move(analysisQueue.front());
            analysisQueue.pop_front();
            work();
        } else {
            return;
        }
    }
}

void Harness::advance(double seconds) {
    drain();
    // Rounds to the nearest whole frame at 60 per second: 6 seconds give 360 steps, 0.04 seconds
    // give 2.
    const int steps = static_cast<int>(seconds * 60 + 0.5);
    for (int i = 0; i < steps; ++i) {
        now += 1.0 / 60;
        // Ticks run from this separate list because a tick may start a source, which appends to
        // `frames`; the new source waits for the next frame. The strong pointers also mean that a
        // source stopped by an earlier tick in this frame still gets its own tick.
        std::vector<std::shared_ptr<Ticks>> live;
        for (auto &w : frames)
            if (auto t = w.lock()) live.push_back(t);
        frames.erase(std::remove_if(frames.begin(), frames.end(),
                                    [](const std::weak_ptr<Ticks> &w) { return w.expired(); }),
                     frames.end());
        for (auto &t : live) {
            auto tick = t->tick; // the tick may stop its own source
            if (tick) tick();
        }
        drain();
    }
}

bool Harness::deliver(const std::string &path) {
    if (!watch) return false;
    // Copied out and the slot cleared before the call, so a new watch started inside the callback
    // is kept.
    auto onPhoto = *watch;
    watch.reset(); // a watch delivers once and stops
    onPhoto(path);
    return true;
}

bool Harness::answerChooser(std::optional<std::string> path) {
    if (!chooser) return false;
    auto answer = std::move(*chooser);
    chooser.reset();
    answer(std::move(path));
    return true;
}

// The slot stays filled after an answer and empties when the flow lets go of the capture. The
// callback is copied first because the call itself may do that.
bool Harness::cameraImage(mw::imageio::Image p) {
    if (!capture) return false;
    auto onImage = capture->onImage;
    onImage(std::move(p));
    return true;
}

bool Harness::cameraFails() {
    if (!capture) return false;
    auto onFailure = capture->onFailure;
    onFailure();
    return true;
}

mw::imageio::Image Harness::image() const {
    mw::imageio::Image i;
    i.width = 4;
    i.height = 3;
    i.rgba.assign(4 * 3 * 4, 200);
    return i;
}

FlowPhoto Harness::photo() const {
    FlowPhoto p;
    p.width = 4;
    p.height = 3;
    p.rgba.assign(4 * 3 * 4, 200);
    return p;
}

} // namespace flowtest
