// Small helpers of the app's tests: a temporary folder, whole-file reads and running a tool.
#pragma once

#include <glib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace mwtest {

// A fresh folder for one test, removed with everything in it afterwards.
class TempDir {
  public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "mw-app-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) abort();
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::filesystem::path &path() const { return path_; }

  private:
    std::filesystem::path path_;
};

inline std::string readFile(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline bool onPath(const char *tool) {
    gchar *found = g_find_program_in_path(tool);
    g_free(found);
    return found != nullptr;
}

// Runs argv (no shell), looked up on PATH, with this process's environment or exactly the one
// given. Its exit status, -1 when it did not run or end normally; both outputs go into *said.
inline int runTool(const std::vector<std::string> &argv,
                   const std::optional<std::vector<std::string>> &env, std::string *said) {
    std::vector<gchar *> args, envp;
    for (const auto &a : argv)
        args.push_back(const_cast<gchar *>(a.c_str()));
    args.push_back(nullptr);
    if (env) {
        for (const auto &e : *env)
            envp.push_back(const_cast<gchar *>(e.c_str()));
        envp.push_back(nullptr);
    }
    gchar *out = nullptr, *err = nullptr;
    gint status = 0;
    const bool ok = g_spawn_sync(nullptr, args.data(), env ? envp.data() : nullptr,
                                 env ? G_SPAWN_SEARCH_PATH_FROM_ENVP : G_SPAWN_SEARCH_PATH, nullptr,
                                 nullptr, &out, &err, &status, nullptr);
    *said = std::string(out ? out : "") + (err ? err : "");
    g_free(out);
    g_free(err);
    return ok && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace mwtest
