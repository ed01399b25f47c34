// The App's neighbours as the running app has them: the windows (preferences, the first-run
// card, terms, About, whether the receiver is installed), the bundle's updater and the
// calibration flow of the app's feature registry.
#pragma once

#include "main/app/app_neighbours.h"
#include "main/calibrationflow/feature_manager.h"
#include "platform/defaults/defaults_store.h"

#include <functional>

struct mw_dispatch;
struct mw_main_queue;

namespace mw::ui {
class Application;
}

namespace corvex {

struct LiveNeighbourEnvironment {
    mw::ui::Application *application = nullptr;
    mw_main_queue *mainQueue = nullptr;
    mw_dispatch *dispatch = nullptr;
    const mw::DefaultsDomain *defaults = nullptr; // the app's own domain
    std::function<void()> quit;                   // ends the app after an update's relaunch
};

// Everything given, `features` included, outlives the App the neighbours go to.
AppNeighbours liveAppNeighbours(const LiveNeighbourEnvironment &environment,
                                CorVexFeatureManager &features);

} // namespace corvex
