// A private X server for one test: Xvfb on a free display number it picks itself
// (-displayfd), DISPLAY set while the fixture lives, the server ended with it.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace xvfbtest {

// The constructor does all the work and returns early, with ok() false, when a step fails. DISPLAY
// belongs to the whole process, so nested objects must end in reverse order.
class Xvfb {
  public:
    Xvfb() {
        int fds[2];
        if (pipe(fds) != 0) return;
        std::string fd_text = std::to_string(fds[1]);
        const char *argv[] = {"Xvfb",        "-displayfd", fd_text.c_str(), "-screen", "0",
                              "1280x800x24", "-nolisten",  "tcp",           nullptr};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // Only the read end is closed in the child; the write end stays open across exec under the
        // number given in argv.
        posix_spawn_file_actions_addclose(&fa, fds[0]);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid_, "Xvfb", &fa, nullptr, const_cast<char **>(argv), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        // With the parent's write end closed, a server that dies early gives end of file at once
        // instead of a 10 s wait.
        close(fds[1]);
        std::string number;
        pollfd pf = {fds[0], POLLIN, 0};
        // Reads byte by byte up to the newline: "99\n" gives "99". The 10 s limit applies to each
        // byte.
        while (pid_ > 0 && poll(&pf, 1, 10000) > 0) {
            char c;
            if (read(fds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        close(fds[0]);
        if (number.empty()) return;
        const char *old = getenv("DISPLAY");
        if (old) old_display_ = old;
        // Kept apart from the text so that an empty DISPLAY is told from an unset one.
        had_display_ = old != nullptr;
        setenv("DISPLAY", (":" + number).c_str(), 1);
        ok_ = true;
    }
    ~Xvfb() {
        if (had_display_)
            setenv("DISPLAY", old_display_.c_str(), 1);
        else
            unsetenv("DISPLAY");
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status;
            // Reaps the server, which would otherwise remain a zombie while the test program runs.
            waitpid(pid_, &status, 0);
        }
    }
    Xvfb(const Xvfb &) = delete;
    Xvfb &operator=(const Xvfb &) = delete;
    bool ok() const { return ok_; }

  private:
    pid_t pid_ = -1;
    bool ok_ = false, had_display_ = false;
    std::string old_display_;
};

} // namespace xvfbtest
