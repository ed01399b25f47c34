/*
 * Answers null for every start, so no press reaches a handler.
 */
#include "main/app/outside_clicks.h"

namespace corvex {

std::unique_ptr<OutsideClicks> OutsideClicks::startRawTap(mw_main_queue *, double, Handler) {
    return nullptr;
}

} // namespace corvex
