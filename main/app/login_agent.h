// Opening at login: the user's XDG autostart entry
// "$XDG_CONFIG_HOME/autostart/app.corvex.CorVex.desktop" (else ~/.config/autostart/...), which
// starts this program at the next login. The entry's presence is the setting. Nothing reports a
// failure: a folder or file that cannot be made or removed leaves things as they were, and the
// next look at isInstalled() tells what is there. Main thread.
#pragma once

#include <string>

namespace corvex {

inline constexpr const char *kLoginAgentFileName = "app.corvex.CorVex.desktop";

class LoginAgent {
  public:
    // The entry of the running program; the path from the environment at this call. The path is
    // empty when neither XDG_CONFIG_HOME (absolute) nor HOME is set; then nothing is installed.
    static LoginAgent standard();
    LoginAgent(std::string path, std::string program)
        : path_(std::move(path)), program_(std::move(program)) {}

    const std::string &path() const { return path_; }
    const std::string &program() const { return program_; }

    bool isInstalled() const;
    // On: makes the folder and replaces the entry atomically; off: removes it.
    void write(bool on) const;
    // The entry's text: Exec holds the program's path quoted for Exec (never cut).
    std::string contents() const;

  private:
    std::string path_;
    std::string program_;
};

} // namespace corvex
