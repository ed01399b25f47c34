// Running the built `corvex` on a private X server from a test: its standard error into a file,
// waits on what it writes and on its end, and its windows as X lists them.
#pragma once

#include "main/correction/settings.h"
#include "platform/display/window_list.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace corvextest {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path &p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline bool waitForText(const fs::path &p, const std::string &text, int ms) {
    for (int waited = 0; waited < ms; waited += 50) {
        if (slurp(p).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Polls until `ok` holds, for at most `ms`.
template <class Ok> bool waitFor(int ms, Ok ok) {
    for (int waited = 0; waited < ms; waited += 50) {
        if (ok()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ok();
}

// `program` run with `argv`, the environment extended by `env`, its standard error to `err`.
inline pid_t spawn(const char *program, const std::vector<std::string> &argv,
                   const std::vector<std::string> &env, const fs::path &err) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    FILE *f = std::freopen(err.c_str(), "a", stderr);
    (void)f;
    for (const std::string &e : env)
        putenv(const_cast<char *>(e.c_str()));
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execv(program, args.data());
    _exit(127);
}

// `corvex` with these arguments, the environment extended by `env`, its standard error to `err`.
inline pid_t start(const std::vector<std::string> &env, const fs::path &err,
                   const std::vector<std::string> &args = {}) {
    std::vector<std::string> argv{"corvex"};
    argv.insert(argv.end(), args.begin(), args.end());
    return spawn(MW_CORVEX_PATH, argv, env, err);
}

// The exit status, or -1 when the child did not end in time.
inline int waitExit(pid_t pid, int ms) {
    for (int waited = 0; waited < ms; waited += 20) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

// The process's windows shown now, as X lists them.
inline std::vector<mw_window_info> shownWindowsOf(pid_t pid) {
    std::vector<mw_window_info> list(256);
    int n = mw_window_list(list.data(), int(list.size()), nullptr, nullptr);
    std::vector<mw_window_info> out;
    for (int i = 0; i < n; ++i)
        if (list[size_t(i)].pid == pid && list[size_t(i)].viewable) out.push_back(list[size_t(i)]);
    return out;
}

// A home of its own for one `corvex`: the app's defaults, its runtime folder (so no other
// start is its running app), its autostart folder and leak suppressions for the libraries it
// loads. `record` writes an enabled correction record first.
struct CorvexHome {
    fs::path path;

    explicit CorvexHome(bool record = true) {
        char t[] = "/tmp/mw-corvex-XXXXXX";
        if (!mkdtemp(t)) std::abort();
        path = t;
        fs::create_directories(path / "run");
        fs::permissions(path / "run", fs::perms::owner_all);
        if (record) {
            mw::DefaultsStore store((path / "Library" / "Preferences").string());
            corvex::Settings s;
            s.enabled = true;
            s.save(mw::DefaultsDomain(store, std::string(corvex::kAppDomain)));
        }
        std::ofstream(path / "lsan.supp") << "leak:libfontconfig\nleak:libdbus\nleak:libX11\n"
                                             "leak:libXi\nleak:libSDL2\nleak:libsystemd\n";
    }
    ~CorvexHome() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path err() const { return path / "corvex.err"; }
    // The environment on `display` with the session bus at `bus` (empty: none there).
    std::vector<std::string> env(const std::string &display, const std::string &bus = {}) const {
        return {"HOME=" + path.string(),
                "DISPLAY=" + display,
                "XDG_RUNTIME_DIR=" + (path / "run").string(),
                "XDG_CONFIG_HOME=" + (path / "config").string(),
                "DBUS_SESSION_BUS_ADDRESS=" + bus,
                "LSAN_OPTIONS=print_suppressions=0:suppressions=" + (path / "lsan.supp").string()};
    }
};

} // namespace corvextest
