/*
 * Settles whether motion is reduced by asking its sources in turn and stopping at the first that
 * answers.
 */
#include "platform/ui/accessibility.h"

#include "platform/ui/desktop_settings.h"

#include <atomic>
#include <cstdlib>

namespace mw::ui {
namespace {
// -1: no override, else 0 or 1.
std::atomic<int> gOverride{-1};
} // namespace

bool reduceMotion() {
    int o = gOverride.load();
    // A stored 0 answers too: it keeps motion on even when the desktop asks for less.
    if (o >= 0) return o == 1;
    if (auto env = detail::parseSwitch(getenv("MW_UI_REDUCE_MOTION"))) return *env;
    if (auto animations = detail::gnomeInterfaceBool("enable-animations")) return !*animations;
    return false;
}

void setReduceMotionOverride(std::optional<bool> reduce) {
    gOverride.store(reduce ? (*reduce ? 1 : 0) : -1);
}

} // namespace mw::ui
