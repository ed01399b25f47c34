/*
 * Fills one AppNeighbours from the running app's parts: application and defaults are dereferenced
 * here and must not be null, while the queue and dispatch pointers are only passed on.
 */
#include "main/program/app_neighbours_live.h"

#include "main/program/calibration_flow_live.h"
#include "main/program/updater_live.h"
#include "main/program/windows_live.h"
#include "platform/ui/application.h"

namespace corvex {

AppNeighbours liveAppNeighbours(const LiveNeighbourEnvironment &env,
                                CorVexFeatureManager &features) {
    AppNeighbours n;
    fillWindowNeighbours(n, env.application->server(), *env.defaults);
    attachCalibrationFlow(n, features);
    n.updater =
        makeLiveUpdater(*env.application, env.mainQueue, env.dispatch, *env.defaults, env.quit);
    return n;
}

} // namespace corvex
