/*
 * Starts a program as another user through two forks and reports whether it was started. The first
 * child gives up root for good and forks again, and the second child becomes the program. A failed
 * exec travels over one pipe to the first child, which sends a single step code over another to
 * the parent. The first child exits without waiting for the program, so the caller reaps only that
 * child and the program runs on by itself.
 */
#include "waked/launcher.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Steps the middle child reports when it fails.
enum : unsigned char {
    // The parent starts from 255 for "no code arrived", so no step may use that value.
    kOk = 0,
    kSetsid = 1,
    kGroups = 2,
    kGid = 3,
    kUid = 4,
    kReadBack = 5,
    kChdir = 6,
    kPipe = 7,
    kFork = 8,
    kExec = 9,
};

void put(int fd, unsigned char code) {
    ssize_t n;
    do {
        n = write(fd, &code, 1);
    } while (n < 0 && errno == EINTR);
}

// Runs in the forked child: only async-signal-safe calls from here on.
[[noreturn]] void middle(const mw_waked_launch_req *req, const gid_t *groups, int ngroups,
                         char *const *argv, char *const *envp, int report) {
    // The signal mask survives both fork and exec; without this the program would start with
    // whatever the daemon had blocked.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (setsid() < 0) put(report, kSetsid), _exit(1);
    // Groups, then gid, then uid: once the uid is no longer root's, the process may not change the
    // other two.
    if (setgroups(static_cast<size_t>(ngroups), groups) != 0) put(report, kGroups), _exit(1);
    if (setgid(req->gid) != 0) put(report, kGid), _exit(1);
    if (setuid(req->uid) != 0) put(report, kUid), _exit(1);
    // Read back: the ids hold, and root cannot be taken back.
    if (getuid() != req->uid || geteuid() != req->uid || getgid() != req->gid ||
        getegid() != req->gid || setuid(0) == 0)
        put(report, kReadBack), _exit(1);
    // Done after the ids change, so the user's own rights decide whether the folder can be
    // entered.
    if (chdir(req->home.c_str()) != 0) put(report, kChdir), _exit(1);
    int exec_pipe[2];
    // Close-on-exec is what signals success: a working execve closes the write end and the reader
    // sees end of file.
    if (pipe2(exec_pipe, O_CLOEXEC) != 0) put(report, kPipe), _exit(1);
    pid_t pid = fork();
    if (pid < 0) put(report, kFork), _exit(1);
    if (pid == 0) {
        close(exec_pipe[0]);
        close(report);
        // exec resets handlers by itself but keeps ignored signals ignored, so each is set back to
        // its default.
        for (int sig = 1; sig < NSIG; ++sig)
            signal(sig, SIG_DFL);
        int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (null >= 0) dup2(null, 0);
        // Nothing of the daemon's reaches the receiver but standard output and error.
        syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */);
        // The descriptors above were marked and not closed, so exec_pipe[1] is still open to carry
        // errno if this call returns.
        execve(argv[0], argv, envp);
        int err = errno;
        ssize_t n;
        do {
            n = write(exec_pipe[1], &err, sizeof err);
        } while (n < 0 && errno == EINTR);
        _exit(127);
    }
    // With this copy left open, the read below would never reach end of file.
    close(exec_pipe[1]);
    int err = 0;
    ssize_t n;
    do {
        n = read(exec_pipe[0], &err, sizeof err);
    } while (n < 0 && errno == EINTR);
    // No bytes means the exec went through; any bytes are the errno, which is reported only as
    // kExec.
    put(report, n == 0 ? kOk : kExec);
    _exit(n == 0 ? 0 : 1);
}

} // namespace

int mw_waked_launch_as_user(const mw_waked_launch_req *req, int wait_ms) {
    if (!req || req->uid == 0 || req->gid == 0 || req->argv.empty() || req->exe.empty() ||
        req->home.empty())
        return -1;
    if (wait_ms <= 0) wait_ms = 10000;
    // Everything the child needs is made before the fork.
    std::vector<gid_t> groups(64);
    int ngroups = static_cast<int>(groups.size());
    // When 64 places are too few, the call fails and sets ngroups to the number needed, and the
    // second call uses that.
    if (getgrouplist(req->user.c_str(), req->gid, groups.data(), &ngroups) < 0) {
        if (ngroups <= 0 || ngroups > 65536) return -1;
        groups.resize(static_cast<size_t>(ngroups));
        if (getgrouplist(req->user.c_str(), req->gid, groups.data(), &ngroups) < 0) return -1;
    }
    std::vector<char *> argv, envp;
    // argv and envp point into these copies, so the strings must not be changed or moved before
    // the fork.
    std::vector<std::string> args = req->argv;
    // middle executes argv[0], so it has to be the checked program whatever the request's first
    // argument says.
    args[0] = req->exe;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = req->envp;
    for (auto &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return -1;
    pid_t pid = fork();
    if (pid < 0) {
        close(report[0]);
        close(report[1]);
        return -1;
    }
    if (pid == 0) {
        close(report[0]);
        middle(req, groups.data(), ngroups, argv.data(), envp.data(), report[1]);
    }
    // Closed so that a child that dies without reporting shows as end of file, which leaves the
    // code at 255.
    close(report[1]);
    unsigned char code = 255;
    pollfd p{report[0], POLLIN, 0};
    int ready;
    do {
        ready = poll(&p, 1, wait_ms);
    } while (ready < 0 && errno == EINTR);
    if (ready > 0) {
        ssize_t n;
        do {
            n = read(report[0], &code, 1);
        } while (n < 0 && errno == EINTR);
        if (n != 1) code = 255;
    } else {
        kill(pid, SIGKILL); // stuck: the wait is bounded
    }
    close(report[0]);
    int status = 0;
    pid_t w;
    // Also reached after the kill, so the child never stays behind as a zombie.
    do {
        w = waitpid(pid, &status, 0);
    } while (w < 0 && errno == EINTR);
    return code == kOk && w == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

int mw_waked_launcher(void *, const mw_waked_launch_req *req) {
    return mw_waked_launch_as_user(req, 10000);
}
