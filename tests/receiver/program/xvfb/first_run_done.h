// A test home in which the first run has been finished, so that its window never covers the
// ready screen or the picture a test reads from the X screen.
#pragma once

#include "platform/defaults/defaults_store.h"
#include "receiver/base/receiver_domain.h"

#include <filesystem>

namespace mwtest {

inline void mark_first_run_done(const std::filesystem::path &home) {
    std::filesystem::create_directories(home / "Library" / "Preferences");
    mw::DefaultsStore((home / "Library" / "Preferences").string())
        .set(MW_RECEIVER_DOMAIN, "firstRunDone", mw::DefaultsValue(true));
}

} // namespace mwtest
