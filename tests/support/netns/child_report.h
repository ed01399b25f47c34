// Namespace tests run their work in a forked child (which unshares its network and makes its own
// interfaces) and read back a report of `key=value` lines through a pipe.
#pragma once

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace mwtest {

struct ChildReport {
    bool exited_ok = false; // the child ran and ended with status 0
    std::string text;       // everything it wrote
    std::map<std::string, std::string> values;
};

inline ChildReport run_child_report(const std::function<std::string()> &work) {
    ChildReport r;
    int fds[2];
    if (pipe(fds) != 0) return r;
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return r;
    }
    if (pid == 0) {
        close(fds[0]);
        std::string report = work();
        for (size_t done = 0; done < report.size();) {
            ssize_t w = write(fds[1], report.data() + done, report.size() - done);
            if (w <= 0) break;
            done += static_cast<size_t>(w);
        }
        _exit(0);
    }
    close(fds[1]);
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        r.text.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.exited_ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::istringstream lines(r.text);
    for (std::string line; std::getline(lines, line);) {
        size_t eq = line.find('=');
        if (eq != std::string::npos) r.values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return r;
}

} // namespace mwtest
