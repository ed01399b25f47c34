// The app's updater as the app shell reaches it: the bundle's updater with the real network,
// windows, unpacking, signer check, swap and relaunch behind the app's UpdaterPort.
#pragma once

#include "main/app/app_neighbours.h"
#include "platform/defaults/defaults_store.h"
#include "platform/ui/application.h"

#include <functional>
#include <memory>

struct mw_main_queue;
struct mw_dispatch;

namespace corvex {

// app: where the alerts go; mainQueue: completions, ticks and the relaunch's quit; dispatch:
// the background queue that proves a download; quit: ends the app (called on the loop turn after
// a relaunch was arranged). Without a bundle around the program, or without a feed and key in
// its Info.plist, the updater is unavailable and its status is not shown.
std::shared_ptr<UpdaterPort> makeLiveUpdater(mw::ui::Application &app, mw_main_queue *mainQueue,
                                             mw_dispatch *dispatch,
                                             const mw::DefaultsDomain &defaults,
                                             std::function<void()> quit);

} // namespace corvex
