// The updater's operations for the running app: the wall clock, its fetch over platform/https
// (completions through the given poster, transfers freed when they end or when the operations
// go), the schedule in the receiver's defaults domain, and the machine's system version and
// arm64 support. Opening a page is left to the caller (the workspace layer).
#pragma once

#include "receiver/upkeep/updater.h"

// ca_file: null for the system store (tests name their own CA).
mw_updater_ops mw_updater_default_ops(mw_https_post post, const char *ca_file,
                                      const char *user_agent);

// "major.minor.patch" from the system's product version, missing parts 0; "0.0.0" when it
// cannot be read.
std::string mw_updater_system_version(void);
