// Test helper: small shell programs written to a fresh folder, run as the app's children, and
// a loop that turns a main queue and the children as the program's loop does.
#pragma once

#include "main/probes/child_processes.h"
#include "platform/dispatch/main_queue.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace probetest {

namespace fs = std::filesystem;

class StubFolder {
  public:
    StubFolder() {
        std::string tmpl = (fs::temp_directory_path() / "corvex-stub-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        path_ = tmpl;
    }
    ~StubFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path &path() const { return path_; }
    // A "/bin/sh" script with this body, executable; its path.
    std::string script(const std::string &name, const std::string &body) const {
        fs::path p = path_ / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
        chmod(p.c_str(), 0755);
        return p.string();
    }

  private:
    fs::path path_;
};

inline std::string slurp(const fs::path &p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs the queue's due work and reaps ended children until `done` holds; false when it does
// not within a generous bound of real time.
inline bool turnUntil(mw_main_queue *queue, corvex::ChildProcesses &children,
                      const std::function<bool()> &done, int seconds = 60) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        if (queue) mw_main_queue_run(queue);
        children.service();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace probetest
