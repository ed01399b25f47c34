// The App's neighbours as this build has them: the windows, the updater and the calibration
// flow are filled in by their own folders as they arrive; until then a member stays empty and
// the App takes its quiet answer.
#pragma once

#include "main/app/app_neighbours.h"

namespace corvex {

AppNeighbours liveAppNeighbours();

} // namespace corvex
