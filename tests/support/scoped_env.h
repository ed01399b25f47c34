// Test helpers: a temporary home folder, environment variables set for one test, and
// standard error captured into a string.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>

namespace mwtest {

// Sets (or, with nullopt, unsets) one variable and puts the old value back afterwards.
class ScopedEnv {
  public:
    ScopedEnv(const char *name, std::optional<std::string> value) : name_(name) {
        if (const char *old = getenv(name)) old_ = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_.c_str(), old_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

// A fresh folder that HOME points at for the life of the object; removed afterwards.
class TempHome {
  public:
    TempHome() : path_(make()), env_("HOME", path_.string()) {}
    ~TempHome() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path &path() const { return path_; }
    std::filesystem::path support() const {
        return path_ / "Library" / "Application Support" / "Marlowave Display";
    }
    // Writes a file under the support folder (made on demand).
    void put_support_file(const std::string &name, const std::string &text) const {
        std::filesystem::create_directories(support());
        std::ofstream(support() / name, std::ios::binary) << text;
    }

  private:
    static std::filesystem::path make() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "mw-home-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) abort();
        return tmpl;
    }
    std::filesystem::path path_;
    ScopedEnv env_;
};

// Everything written to standard error (fd 2) while the object lives.
class StderrCapture {
  public:
    StderrCapture() {
        fflush(stderr);
        file_ = tmpfile();
        saved_ = dup(2);
        dup2(fileno(file_), 2);
    }
    ~StderrCapture() { finish(); }
    std::string finish() {
        if (file_) {
            fflush(stderr);
            dup2(saved_, 2);
            close(saved_);
            rewind(file_);
            std::ostringstream out;
            char buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, file_)) > 0)
                out.write(buf, static_cast<std::streamsize>(n));
            fclose(file_);
            file_ = nullptr;
            text_ = out.str();
        }
        return text_;
    }

  private:
    FILE *file_ = nullptr;
    int saved_ = -1;
    std::string text_;
};

} // namespace mwtest
