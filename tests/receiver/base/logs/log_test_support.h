// Helpers of the log tests: the folders of a temporary home and small file utilities.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "tests/support/scoped_env.h"

namespace logtest {

using mwtest::ScopedEnv;
using mwtest::StderrCapture;
using mwtest::TempHome;

inline std::string logs_dir(const TempHome &home) {
    return (home.path() / "Library" / "Logs").string();
}
inline std::string support_dir(const TempHome &home) {
    return home.support().string();
}
inline std::optional<std::string> env_value(const char *text) {
    return text ? std::optional<std::string>(text) : std::nullopt;
}

inline std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void write_file(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline bool file_exists(const std::string &path) {
    return access(path.c_str(), F_OK) == 0;
}

inline long long file_size(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// A file of the given size without writing its bytes.
inline bool make_sized_file(const std::string &path, long long size) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    bool ok = ftruncate(fd, size) == 0;
    close(fd);
    return ok;
}

inline void make_dirs(const std::string &path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
}

// Waits (bounded) until pred holds; for work done by a background thread.
template <class Pred> bool wait_for(Pred pred, int max_ms = 10000) {
    for (int waited = 0; waited < max_ms; waited += 5) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

} // namespace logtest
