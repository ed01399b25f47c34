// A temporary home for the receiver and the test sender as child programs: the sanitizer's leak
// suppressions for the window system's libraries, a free port, the receiver's environment on a
// display; removed with everything in it when the test ends.
#pragma once

#include "tests/receiver/program/xvfb/first_run_done.h"
#include "tests/receiver/program/xvfb/free_port.h"
#include "tests/receiver/program/xvfb/program_child.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace mwtest {

struct ReceiverHome {
    std::filesystem::path home;
    std::string port, lsan;

    // `fresh`: the first run has not been finished in it.
    explicit ReceiverHome(const std::string &tag, bool fresh = false) {
        std::string t = "/tmp/mw-" + tag + "-XXXXXX";
        if (!mkdtemp(t.data())) return;
        home = t;
        std::ofstream(home / "lsan.supp")
            << "leak:libfontconfig\nleak:libdbus\nleak:libX11\nleak:libXi\nleak:libSDL2\n";
        port = std::to_string(free_port());
        if (!fresh) mark_first_run_done(home);
        lsan = "LSAN_OPTIONS=print_suppressions=0:suppressions=" + (home / "lsan.supp").string();
    }
    ~ReceiverHome() {
        std::error_code ec;
        if (!home.empty()) std::filesystem::remove_all(home, ec);
    }
    ReceiverHome(const ReceiverHome &) = delete;
    ReceiverHome &operator=(const ReceiverHome &) = delete;

    bool ok() const { return !home.empty(); }
    std::vector<std::string> receiver_env(const std::string &display) const {
        return {"HOME=" + home.string(),    "DISPLAY=" + display,       "MW_RECEIVER_STATS_LOG=off",
                "MW_RECEIVER_LISTEN_ANY=1", "MW_RECEIVER_PORT=" + port, lsan};
    }
    std::vector<std::string> sender_env() const { return {"HOME=" + home.string(), lsan}; }
};

// Whether the input capture is on: its path line is the last word on capture in the log.
inline bool capture_on_last(const std::string &log, const std::string &path = "") {
    size_t on = log.rfind("[input] receiverMaster capture path = " + path);
    size_t off = log.rfind("[input] input capture disabled");
    return on != std::string::npos && (off == std::string::npos || on > off);
}

// Capture comes on at a connection, may go off while the window is not yet full screen and
// comes on again once it is: waits (up to `bound`) until it has stayed on for a second.
inline bool wait_capture_steady(const std::filesystem::path &err, const std::string &path = "",
                                std::chrono::seconds bound = std::chrono::seconds(30)) {
    using clock = std::chrono::steady_clock;
    const auto until = clock::now() + bound;
    auto on_since = clock::time_point::max();
    while (clock::now() < until) {
        const auto now = clock::now();
        if (!capture_on_last(slurp(err), path))
            on_since = clock::time_point::max();
        else if (on_since == clock::time_point::max())
            on_since = now;
        else if (now - on_since >= std::chrono::seconds(1))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return capture_on_last(slurp(err), path);
}

} // namespace mwtest
