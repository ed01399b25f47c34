// The updater and the support report in the running receiver: the updater made from the running
// bundle's Info.plist (the feed, its key, the build, the signer it pins), fetching over
// platform/https with completions on the main queue, proving on a utility queue, its windows on
// the window layer and the download page opened through the workspace; and the upkeep table's
// members that reach both. Main thread.
#pragma once

#include "receiver/base/neighbour_ops.h"

#include <memory>

struct mw_main_queue;
struct mw_updater;
namespace mw::ui {
class Application;
}

// Fills the updater's and the report's members of the upkeep table.
void mw_wire_upkeep_fill(mw_upkeep_ops *o);
// The loop's main queue (null once the loop is over: later completions are dropped).
void mw_wire_upkeep_main_queue(mw_main_queue *queue);
// The window layer's application the update windows and report alerts show on (null: none).
void mw_wire_upkeep_attach(mw::ui::Application *app);

// The updater for the bundle at `app` (empty: this process's), as the shared maker makes it.
std::unique_ptr<mw_updater> mw_wire_upkeep_make_updater(const char *app);
