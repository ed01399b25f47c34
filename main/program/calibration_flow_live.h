// The calibration flow as the running app has it: the registry's production options (the
// window server, the main queue and its frames, the analysis queue, the Downloads watch, the
// cameras and the file chooser) and the adapter through which the app starts and ends a flow.
#pragma once

#include "main/app/app_neighbours.h"
#include "main/calibrationflow/feature_manager.h"

#include <memory>

struct mw_dispatch;
struct mw_main_queue;

namespace mw::ui {
class Application;
}

namespace corvex {

struct LiveFlowEnvironment {
    mw::ui::WindowServer *server = nullptr;
    mw::ui::Application *application = nullptr; // none: the app is not brought forward
    mw_main_queue *mainQueue = nullptr;
    mw_dispatch *dispatch = nullptr; // the analysis and the chooser run on its global queue
};

// Every option of a flow at its production value.
CalibrationFlowOptions liveFlowOptions(const LiveFlowEnvironment &environment);

// A new flow on the screen, not started, made by the registry with the app's settings
// callbacks; the app's `onFinish` runs once when it ends.
std::unique_ptr<CalibrationFlowPort> makeLiveCalibrationFlow(const mw::ui::Screen &screen,
                                                             FlowSettingsCallbacks settings,
                                                             CorVexFeatureManager &features);

// Fills the app's seam: each calibration the app starts is a flow of this registry, which must
// outlive the app.
void attachCalibrationFlow(AppNeighbours &neighbours, CorVexFeatureManager &features);

} // namespace corvex
