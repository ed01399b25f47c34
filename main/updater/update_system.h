// The updater's system operations: the main queue and a background queue, libarchive's safe
// unpack, the signed manifest under the signer this bundle pins, the folder beside the bundle,
// the atomic swap, the relaunch script, and the system's version and processor.
#pragma once

#include "main/updater/updater.h"

#include <functional>

struct mw_main_queue;
struct mw_dispatch;

namespace corvex {

// dispatch null: the proof runs on the main thread.
UpdaterQueues systemQueues(mw_main_queue *mainQueue, mw_dispatch *dispatch);

// Sets unpack, trusted, unpackFolder, replace, relaunch, systemVersion and arm64. The signer is
// read from the updater's bundle now. The relaunch starts the script and then, on the next turn
// of the main queue, calls quit.
void useSystemOperations(Updater &updater, mw_main_queue *mainQueue, std::function<void()> quit);

// "kern.osproductversion" padded or cut to three numbers ("12" gives "12.0.0"); "0.0.0" when it
// cannot be read.
std::string systemVersionText();

} // namespace corvex
