// The two programs the tests run, and the environment a receiver that draws pictures needs.
#pragma once

#include "tests/receiver/program/xvfb/program_child.h"

#include <string>
#include <vector>

namespace mwtest {

// Environment for a receiver that draws pictures with the GL driver: SDL_Quit unloads the
// driver, and what it kept would then be reported from an unknown module, where no leak
// suppression can name it; loaded from the start, it stays (and "swrast_dri" names it).
inline std::vector<std::string> gl_driver_kept_env() {
    return {"LD_PRELOAD=/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so",
            "ASAN_OPTIONS=verify_asan_link_order=0"};
}

inline const std::string kReceiver =
    std::string(MW_BINARY_DIR) + "/Marlowave Display.app/Contents/MacOS/marlowave-display";
inline const std::string kSender =
    std::string(MW_BINARY_DIR) + "/tools/test-sender/marlowave-test-sender";

} // namespace mwtest
