// The receiver and the test sender as child programs of a test: standard input and output on
// pipes, standard error in a file, every wait bounded; and the file helpers for their logs.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <regex>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace mwtest {

namespace fs = std::filesystem;

// The receiver may load the GL driver through SDL wherever Mesa is installed, and SDL_Quit
// unloads it: what the driver kept would then be reported as a leak from an unknown module,
// where no suppression can name it. Loaded from the start, it stays and its name matches.
inline void keep_gl_driver_loaded(std::vector<std::string> &env) {
    const char *driver = "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so";
    if (access(driver, R_OK) != 0) return;
    for (const std::string &v : env)
        if (v.starts_with("LD_PRELOAD=")) return;
    env.push_back(std::string("LD_PRELOAD=") + driver);
    for (std::string &v : env)
        if (v.starts_with("ASAN_OPTIONS=")) {
            v += ":verify_asan_link_order=0";
            return;
        }
    env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
}

// A child with its standard input and output on pipes and standard error in a file.
struct Child {
    pid_t pid = -1;
    int in = -1, out = -1;

    void start(const std::vector<std::string> &args, const std::vector<std::string> &env,
               const std::string &err_file) {
        int pin[2], pout[2];
        ASSERT_EQ(pipe(pin), 0);
        ASSERT_EQ(pipe(pout), 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, pin[0], 0);
        posix_spawn_file_actions_adddup2(&fa, pout[1], 1);
        posix_spawn_file_actions_addopen(&fa, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addclose(&fa, pin[1]);
        posix_spawn_file_actions_addclose(&fa, pout[0]);
        std::vector<char *> argv, envp;
        std::vector<std::string> a = args, e = env;
        if (!a.empty() && a[0].ends_with("/marlowave-display")) keep_gl_driver_loaded(e);
        for (auto &s : a)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        for (auto &s : e)
            envp.push_back(s.data());
        envp.push_back(nullptr);
        ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&fa);
        close(pin[0]);
        close(pout[1]);
        in = pin[1];
        out = pout[0];
        fcntl(out, F_SETFL, fcntl(out, F_GETFL) | O_NONBLOCK);
    }
    void type(const std::string &line) {
        std::string l = line + "\n";
        ASSERT_EQ(write(in, l.data(), l.size()), static_cast<ssize_t>(l.size()));
    }
    // Reads standard output until it matches, at most bound_ms.
    std::string read_until(const std::regex &re, int bound_ms) {
        std::string text;
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
        while (std::chrono::steady_clock::now() < until && !std::regex_search(text, re)) {
            pollfd p{out, POLLIN, 0};
            if (poll(&p, 1, 50) > 0) {
                char buf[512];
                ssize_t n = read(out, buf, sizeof buf);
                if (n > 0) text.append(buf, static_cast<size_t>(n));
                if (n == 0) break;
            }
        }
        return text;
    }
    // The exit status, or -1 when it did not end within the bound (it is then killed).
    int wait(int bound_ms) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
        int status = 0;
        while (std::chrono::steady_clock::now() < until) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        pid = -1;
        return -1;
    }
    ~Child() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (in >= 0) close(in);
        if (out >= 0) close(out);
    }
};

inline std::string slurp(const fs::path &p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The address report on standard output comes before the socket listens; the log line after it.
inline bool wait_for_text(const fs::path &p, const std::string &text, int bound_ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
    while (std::chrono::steady_clock::now() < until) {
        if (slurp(p).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

} // namespace mwtest
