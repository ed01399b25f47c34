#include "main/program/app_neighbours_live.h"

namespace corvex {

AppNeighbours liveAppNeighbours() {
    AppNeighbours n;
    // Preferences, the first-run card, terms, About, the updater and the calibration flow are
    // not built yet: no card (the panel opens instead), no terms owed, the default update
    // status, and a calibration that says it cannot start.
    return n;
}

} // namespace corvex
