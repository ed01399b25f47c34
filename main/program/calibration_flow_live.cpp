/*
 * Connects the calibration flow to the running system. liveFlowOptions packs the main queue,
 * background work, animation frames, clock, target window and photo intake into callbacks, and
 * attachCalibrationFlow installs a factory that gets a flow from the feature manager and wraps it
 * in an adapter for the App. Each intake in progress is returned as a handle that owns its
 * watcher, chooser or camera, so letting go of the handle destroys it. The callbacks keep the
 * environment's raw pointers, which therefore have to outlive every flow.
 */
#include "main/program/calibration_flow_live.h"

#include "main/calibrationflow/camera_capture.h"
#include "main/calibrationflow/photo_arrival.h"
#include "main/calibrationflow/user_folders.h"
#include "main/correction/receiver_identity.h"
#include "main/correction/screen_helpers.h"
#include "main/foundation/system_version.h"
#include "main/foundation/theme.h"
#include "main/foundation/words.h"
#include "platform/chooser/open_panel.h"
#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/main_queue.h"
#include "platform/screen/screen.h"
#include "platform/ui/application.h"

#include <chrono>
#include <cmath>

namespace corvex {

namespace {

constexpr int kTestScreenLevel = 1000;

// Frames from the main queue every 1/60 s, so the animations step on the main thread.
class MainQueueFrames final : public CorVexFrameSource {
  public:
    explicit MainQueueFrames(mw_main_queue *queue) : queue_(queue) {}
    ~MainQueueFrames() override { stop(); }
    using CorVexFrameSource::start;
    void start(double delay, Tick tick) override {
        stop();
        // Each start makes a new shared tick, and queued work holds only a weak pointer to it.
        // Resetting or replacing alive_ therefore disowns whatever is still queued, so an old
        // start cannot tick alongside a new one.
        alive_ = std::make_shared<Tick>(std::move(tick));
        // Written as a negated test so that NaN is caught too; with infinity also ruled out, the
        // rounding to nanoseconds below gets a finite number.
        if (!(delay > 0) || !std::isfinite(delay)) delay = 0;
        // The first tick comes one frame after the delay: 0.5 s becomes about 0.517 s.
        schedule(delay + CorVexLimits::frameInterval);
    }
    void stop() override { alive_.reset(); }

  private:
    void schedule(double seconds) {
        std::weak_ptr<Tick> weak = alive_;
        // Rounded, not cut off: 1/60 s becomes 16666667 ns.
        const auto ns = static_cast<int64_t>(std::llround(seconds * 1e9));
        // Captures this without owning it, so the weak pointer has to be locked before any member
        // is touched: alive_ dies with the source, and a failed lock means this may be gone.
        mw_main_queue_after(queue_, ns, [this, weak] {
            auto tick = weak.lock();
            if (!tick) return; // stopped, or the source is gone
            // Queued before the tick runs, because afterwards this object may no longer exist.
            // Each interval counts from when the callback ran, so a late frame shifts the ones
            // after it instead of causing a burst.
            schedule(CorVexLimits::frameInterval);
            Tick run = *tick; // the tick may end the animator and this source with it
            run();
        });
    }

    mw_main_queue *queue_;
    std::shared_ptr<Tick> alive_;
};

// Its whole effect is ownership: destroying the handle destroys the held object.
template <typename T> class Holding final : public FlowRunning {
  public:
    explicit Holding(std::unique_ptr<T> held) : held_(std::move(held)) {}

  private:
    std::unique_ptr<T> held_;
};

// System clock in nanoseconds, unlike the flow's own now, which reads the queue's clock in
// seconds; the two must not be compared.
int64_t wallNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

FlowIntake liveIntake(const LiveFlowEnvironment &env) {
    FlowIntake intake;
    mw_main_queue *queue = env.mainQueue;
    intake.touchDownloads = [] { PhotoArrival::touchDownloadsFolder(); };
    intake.watchDownloads =
        [queue](std::function<void(std::string)> onPhoto) -> std::unique_ptr<FlowRunning> {
        PhotoArrival::Environment e;
        e.mainQueue = queue;
        auto watch = PhotoArrival::make(
            wallNowNs(), [onPhoto](std::filesystem::path p) { onPhoto(p.string()); }, e);
        // No watch gives a null handle instead of a Holding around nothing.
        if (!watch) return nullptr;
        return std::make_unique<Holding<PhotoArrival>>(std::move(watch));
    };
    intake.chooseFile = [queue](std::function<void(std::optional<std::string>)> answer)
        -> std::unique_ptr<FlowRunning> {
        mw::chooser::Options options;
        options.title = Words::text(Words::Key::choosePhoto);
        options.acceptLabel = Words::text(Words::Key::measure);
        options.filters = mw::chooser::imageFilters(options.title);
        options.folder = downloadsFolder();
        auto panel = std::make_unique<mw::chooser::OpenPanel>(queue);
        // Leaving the panel without a path still answers, with nullopt, so the flow hears about a
        // cancelled choice.
        panel->open(options, [answer](std::optional<std::filesystem::path> path) {
            if (path)
                answer(path->string());
            else
                answer(std::nullopt);
        });
        return std::make_unique<Holding<mw::chooser::OpenPanel>>(std::move(panel));
    };
    intake.cameras = [queue] {
        std::vector<std::string> names;
        for (const auto &d : CameraCapture(mw_camera_v4l2(nullptr), queue).devices())
            names.push_back(d.name);
        return names;
    };
    intake.capture = [queue](std::size_t index, std::function<void(mw::imageio::Image)> onImage,
                             std::function<void()> onFailure) -> std::unique_ptr<FlowRunning> {
        auto camera = std::make_unique<CameraCapture>(mw_camera_v4l2(nullptr), queue);
        // The devices are listed anew, so an index taken from an earlier list can be out of range
        // by now, as when a camera was unplugged. With no devices even index 0 is refused.
        const auto devices = camera->devices();
        if (index >= devices.size()) {
            // Goes through the queue so that onFailure does not run inside this call, before the
            // caller has received the null handle.
            mw_main_queue_async(queue, onFailure);
            return nullptr;
        }
        // Both handlers are in place before start, so no image or failure can arrive without one.
        camera->onImage = std::move(onImage);
        camera->onFailure = std::move(onFailure);
        camera->start(devices[index].path);
        return std::make_unique<Holding<CameraCapture>>(std::move(camera));
    };
    return intake;
}

class LiveCalibrationFlow final : public CalibrationFlowPort {
  public:
    explicit LiveCalibrationFlow(std::shared_ptr<CalibrationFlow> flow) : flow_(std::move(flow)) {
        // Looks up the adapter's onFinish when the flow finishes, not here, so the app may set it
        // after the adapter is made.
        flow_->onFinish = [this] {
            auto run = onFinish; // the app may let go of this adapter in it
            run();
        };
    }
    ~LiveCalibrationFlow() override {
        // The flow can outlive the adapter, for instance through the hold in start or close, and
        // its handler captures this. An empty lambda replaces it, so that a later finish does
        // nothing.
        flow_->onFinish = [] {};
    }

    // A strong hold for the call: the app may drop the adapter while the flow finishes.
    void start() override {
        auto keep = flow_;
        keep->start();
    }
    void close() override {
        auto keep = flow_;
        keep->close();
    }

  private:
    std::shared_ptr<CalibrationFlow> flow_;
};

} // namespace

CalibrationFlowOptions liveFlowOptions(const LiveFlowEnvironment &env) {
    CalibrationFlowOptions o;
    o.server = env.server;
    mw_main_queue *queue = env.mainQueue;
    mw_dispatch *dispatch = env.dispatch;
    o.toMain = [queue](std::function<void()> work) { mw_main_queue_async(queue, std::move(work)); };
    // Without a dispatch the option keeps its default from CalibrationFlowOptions.
    if (dispatch)
        o.toBackground = [dispatch](std::function<void()> work) {
            mw_queue_async(mw_dispatch_global_queue(dispatch, MW_QUEUE_PRIORITY_HIGH),
                           std::move(work));
        };
    o.frames = [queue] { return std::make_unique<MainQueueFrames>(queue); };
    // Turns the queue's nanoseconds into seconds: 1500000000 becomes 1.5.
    o.now = [queue] { return static_cast<double>(mw_main_queue_now_ns(queue)) / 1e9; };
    o.reduceMotion = [] { return Theme::reduceMotion(); };
    o.streamed = [](const mw::ui::Screen &s) { return ReceiverIdentity::coversScreen(s); };
    o.hideCursor = [] { mw_screen_hide_cursor_until_mouse_moves(); };
    mw::ui::WindowServer *server = env.server;
    o.targetWindow = [server](const mw::ui::Screen &s) -> std::unique_ptr<mw::ui::Window> {
        // Without a server the flow gets a null window and has to cope with that.
        if (!server) return nullptr;
        return makeScreenWindow(*server, s, kTestScreenLevel);
    };
    mw::ui::Application *app = env.application;
    o.activate = [app] {
        if (app) app->activate();
    };
    // The camera stands in for the phone on every system; the intro's extra line about
    // photos arriving by themselves follows the system version.
    o.supportsPhoneCapture = true;
    o.introAirDropLine = !isMacOS13OrLater();
    o.intake = liveIntake(env);
    return o;
}

std::unique_ptr<CalibrationFlowPort> makeLiveCalibrationFlow(const mw::ui::Screen &screen,
                                                             FlowSettingsCallbacks settings,
                                                             CorVexFeatureManager &features) {
    // Moves the four callbacks out one by one; settings is spent after this call.
    auto flow =
        features.makeCalibrationFlow(screen, std::move(settings.read), std::move(settings.write),
                                     std::move(settings.fade), std::move(settings.settle));
    return std::make_unique<LiveCalibrationFlow>(std::move(flow));
}

void attachCalibrationFlow(AppNeighbours &neighbours, CorVexFeatureManager &features) {
    // Each call makes a new flow and adapter, while the feature manager is held by reference and
    // shared by all of them.
    neighbours.makeCalibrationFlow = [&features](const mw::ui::Screen &screen,
                                                 FlowSettingsCallbacks settings) {
        return makeLiveCalibrationFlow(screen, std::move(settings), features);
    };
}

} // namespace corvex
