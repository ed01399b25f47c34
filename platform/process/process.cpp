#include "platform/process/process.h"

#include "platform/process/pipe_io.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

extern char **environ;

namespace {

// After the child has exited, how long to wait for its pipes to close: a helper it left
// behind may hold them open, and that must not stall the caller.
constexpr int64_t k_drain_after_exit_ns = 200 * MW_NS_PER_MS;
// Without a pidfd the exit is noticed by looking this often.
constexpr int k_exit_poll_ms = 10;

struct Stream {
    int fd = -1;
    std::string data;
    size_t cap = 0;
    bool truncated = false;
};

} // namespace

struct mw_process {
    pid_t pid = -1;
    int pidfd = -1;
    int64_t kill_grace_ns = 0;

    // Used by the waiting thread only.
    std::mutex io;
    int in_fd = -1;
    std::string in_data;
    size_t in_off = 0;
    Stream out, err;
    bool exit_seen = false;
    int64_t exit_seen_at = 0;
    bool timed_out = false;

    // Guards reaping against signalling: once reaped, the pid may belong to someone else.
    std::mutex state;
    bool reaped = false;
    bool status_lost = false; // reaped elsewhere (SIGCHLD ignored): the status is unknown
    int status = 0;

    ~mw_process() {
        for (int fd : {pidfd, in_fd, out.fd, err.fd}) {
            if (fd >= 0) close(fd);
        }
    }
};

namespace {

// posix_spawn's file actions and attributes, released on every path.
struct SpawnSetup {
    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    bool fa_ok = false, attr_ok = false;
    ~SpawnSetup() {
        if (fa_ok) posix_spawn_file_actions_destroy(&fa);
        if (attr_ok) posix_spawnattr_destroy(&attr);
    }
};

struct Fds {
    int fd[6] = {-1, -1, -1, -1, -1, -1}; // in r/w, out r/w, err r/w
    ~Fds() {
        for (int f : fd) {
            if (f >= 0) close(f);
        }
    }
    int take(int i) { return std::exchange(fd[i], -1); }
};

int prepare(const mw_process_options &o, SpawnSetup &s, Fds &fds) {
    int r = posix_spawnattr_init(&s.attr);
    if (r != 0) return -r;
    s.attr_ok = true;
    // Own process group (so the whole tree can be ended), empty mask, default dispositions.
    sigset_t mask, defaults;
    sigemptyset(&mask);
    sigfillset(&defaults);
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if ((r = posix_spawnattr_setflags(&s.attr, flags)) != 0 ||
        (r = posix_spawnattr_setpgroup(&s.attr, 0)) != 0 ||
        (r = posix_spawnattr_setsigmask(&s.attr, &mask)) != 0 ||
        (r = posix_spawnattr_setsigdefault(&s.attr, &defaults)) != 0) {
        return -r;
    }

    if ((r = posix_spawn_file_actions_init(&s.fa)) != 0) return -r;
    s.fa_ok = true;
    posix_spawn_file_actions_t *fa = &s.fa;

    if (o.inherit_stdio) {
        // 0 to 2 stay as they are.
    } else if (o.stdin_data) {
        if ((r = mw_pipe_cloexec(&fds.fd[0])) != 0) return r;
        r = posix_spawn_file_actions_adddup2(fa, fds.fd[0], 0);
    } else {
        r = posix_spawn_file_actions_addopen(fa, 0, "/dev/null", O_RDONLY, 0);
    }
    if (r > 0) return -r;

    if (o.inherit_stdio) {
        r = 0;
    } else if (o.capture_output) {
        if ((r = mw_pipe_cloexec(&fds.fd[2])) != 0) return r;
        r = posix_spawn_file_actions_adddup2(fa, fds.fd[3], 1);
    } else {
        r = posix_spawn_file_actions_addopen(fa, 1, "/dev/null", O_WRONLY, 0);
    }
    if (r > 0) return -r;

    if (o.inherit_stdio) {
        r = 0;
    } else if (o.stderr_mode == MW_PROCESS_STDERR_CAPTURE && o.capture_output) {
        if ((r = mw_pipe_cloexec(&fds.fd[4])) != 0) return r;
        r = posix_spawn_file_actions_adddup2(fa, fds.fd[5], 2);
    } else if (o.stderr_mode == MW_PROCESS_STDERR_TO_STDOUT) {
        r = posix_spawn_file_actions_adddup2(fa, 1, 2);
    } else {
        r = posix_spawn_file_actions_addopen(fa, 2, "/dev/null", O_WRONLY, 0);
    }
    if (r > 0) return -r;

    if (o.cwd && (r = posix_spawn_file_actions_addchdir_np(fa, o.cwd)) != 0) return -r;
    // Descriptors opened without O_CLOEXEC elsewhere in the program stay out of the child.
    if ((r = posix_spawn_file_actions_addclosefrom_np(fa, 3)) != 0) return -r;
    return 0;
}

bool child_exited(mw_process &p) {
    siginfo_t info{};
    // WNOWAIT keeps the child unreaped, so its pid (and group id) cannot be reused yet.
    if (waitid(P_PID, static_cast<id_t>(p.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        return errno == ECHILD; // someone else reaped it: nothing left to wait for
    }
    return info.si_pid == p.pid;
}

void read_stream(Stream &s) {
    char buf[16384];
    for (;;) {
        ssize_t n = read(s.fd, buf, sizeof buf);
        if (n > 0) {
            size_t keep = std::min(static_cast<size_t>(n), s.cap - std::min(s.cap, s.data.size()));
            s.data.append(buf, keep);
            if (keep < static_cast<size_t>(n)) s.truncated = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        close(s.fd); // end of file or a broken pipe
        s.fd = -1;
        return;
    }
}

void write_input(mw_process &p) {
    while (p.in_off < p.in_data.size()) {
        ssize_t n =
            mw_write_nosigpipe(p.in_fd, p.in_data.data() + p.in_off, p.in_data.size() - p.in_off);
        if (n > 0) {
            p.in_off += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        break; // the child closed its input: the rest is not wanted
    }
    close(p.in_fd);
    p.in_fd = -1;
    p.in_data.clear();
}

// Moves input and output until the child has exited and its pipes are done, or the deadline.
// Returns true when the child has exited.
bool pump(mw_process &p, int64_t deadline) {
    for (;;) {
        if (!p.exit_seen && child_exited(p)) {
            p.exit_seen = true;
            p.exit_seen_at = mw_clock_monotonic_ns();
        }
        int64_t now = mw_clock_monotonic_ns();
        if (p.exit_seen) {
            // The child's own output is all in the pipes now; input is no longer wanted.
            if (p.in_fd >= 0) {
                close(p.in_fd);
                p.in_fd = -1;
            }
            if (p.out.fd >= 0) read_stream(p.out);
            if (p.err.fd >= 0) read_stream(p.err);
            bool open = p.out.fd >= 0 || p.err.fd >= 0;
            if (!open || now - p.exit_seen_at >= k_drain_after_exit_ns || now >= deadline) {
                return true;
            }
        } else if (now >= deadline) {
            return false;
        }

        struct pollfd fds[4];
        int n = 0;
        int in_i = -1, out_i = -1, err_i = -1;
        if (p.in_fd >= 0) {
            in_i = n;
            fds[n++] = {p.in_fd, POLLOUT, 0};
        }
        if (p.out.fd >= 0) {
            out_i = n;
            fds[n++] = {p.out.fd, POLLIN, 0};
        }
        if (p.err.fd >= 0) {
            err_i = n;
            fds[n++] = {p.err.fd, POLLIN, 0};
        }
        if (!p.exit_seen && p.pidfd >= 0) fds[n++] = {p.pidfd, POLLIN, 0};

        int64_t limit = deadline;
        if (p.exit_seen) limit = std::min(limit, p.exit_seen_at + k_drain_after_exit_ns);
        int64_t wait_ms = std::max<int64_t>(0, (limit - now + MW_NS_PER_MS - 1) / MW_NS_PER_MS);
        if (!p.exit_seen && p.pidfd < 0) wait_ms = std::min<int64_t>(wait_ms, k_exit_poll_ms);
        wait_ms = std::min<int64_t>(wait_ms, 60 * 1000);

        int r = poll(fds, static_cast<nfds_t>(n), static_cast<int>(wait_ms));
        if (r < 0 && errno != EINTR) return p.exit_seen;
        if (r <= 0) continue;
        if (in_i >= 0 && fds[in_i].revents) write_input(p);
        if (out_i >= 0 && fds[out_i].revents) read_stream(p.out);
        if (err_i >= 0 && fds[err_i].revents) read_stream(p.err);
    }
}

void reap(mw_process &p) {
    std::lock_guard<std::mutex> g(p.state);
    if (p.reaped) return;
    int status = 0;
    pid_t r;
    do {
        r = waitpid(p.pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    p.status = status;
    p.status_lost = r != p.pid;
    p.reaped = true;
}

void fill(mw_process &p, mw_process_result *result) {
    if (!result) return;
    result->exited = !p.status_lost && WIFEXITED(p.status);
    result->exit_code = result->exited ? WEXITSTATUS(p.status) : -1;
    result->signal = !p.status_lost && WIFSIGNALED(p.status) ? WTERMSIG(p.status) : 0;
    result->timed_out = p.timed_out;
    result->out = p.out.data;
    result->err = p.err.data;
    result->out_truncated = p.out.truncated;
    result->err_truncated = p.err.truncated;
}

int signal_group(mw_process &p, int sig) {
    std::lock_guard<std::mutex> g(p.state);
    if (p.reaped) return -ESRCH;
    // The group id is the child's pid; the child is not reaped, so neither can be reused.
    if (kill(-p.pid, sig) != 0 && errno != ESRCH) return -errno;
    return 0;
}

int end_locked_io(mw_process &p, mw_process_result *result) {
    if (!p.reaped) {
        signal_group(p, SIGTERM);
        pump(p, mw_deadline_after(mw_clock_monotonic_ns(), p.kill_grace_ns));
        // Also for helpers that outlived the child or ignored SIGTERM.
        signal_group(p, SIGKILL);
        reap(p);
        if (p.out.fd >= 0) read_stream(p.out);
        if (p.err.fd >= 0) read_stream(p.err);
    }
    fill(p, result);
    return p.status_lost ? -ECHILD : 0;
}

} // namespace

int mw_process_spawn(const struct mw_process_options *opts, struct mw_process **out) {
    if (!opts || !out || !opts->path || !opts->path[0]) return -EINVAL;
    *out = nullptr;
    const char *default_argv[] = {opts->path, nullptr};
    const char *const *argv = opts->argv ? opts->argv : default_argv;
    if (!argv[0]) return -EINVAL;

    SpawnSetup setup;
    Fds fds;
    int r = prepare(*opts, setup, fds);
    if (r != 0) return r;

    auto p = std::make_unique<mw_process>();
    p->kill_grace_ns = std::max<int64_t>(opts->kill_grace_ns, 0);
    pid_t pid = -1;
    r = posix_spawn(&pid, opts->path, &setup.fa, &setup.attr, const_cast<char *const *>(argv),
                    const_cast<char *const *>(opts->envp ? opts->envp : environ));
    if (r != 0) return -r;
    p->pid = pid;

    // Only our ends stay open here, non-blocking for the pump.
    p->in_fd = fds.take(1);
    p->out.fd = fds.take(2);
    p->err.fd = fds.take(4);
    for (int fd : {p->in_fd, p->out.fd, p->err.fd}) {
        if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    if (p->in_fd >= 0) p->in_data.assign(opts->stdin_data, opts->stdin_len);
    p->out.cap = p->err.cap = opts->output_cap;
    p->pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); // -1 on old kernels: polled
    *out = p.release();
    return 0;
}

pid_t mw_process_pid(const struct mw_process *p) {
    return p ? p->pid : -1;
}

int mw_process_pollfd(const struct mw_process *p) {
    return p ? p->pidfd : -1;
}

int mw_process_wait(struct mw_process *p, int64_t timeout_ns, struct mw_process_result *result) {
    if (!p) return -EINVAL;
    std::lock_guard<std::mutex> g(p->io);
    if (!p->reaped) {
        int64_t deadline = mw_deadline_after(mw_clock_monotonic_ns(), timeout_ns);
        if (!pump(*p, deadline)) return -ETIMEDOUT;
        reap(*p);
    }
    fill(*p, result);
    return p->status_lost ? -ECHILD : 0;
}

int mw_process_terminate(struct mw_process *p, struct mw_process_result *result) {
    if (!p) return -EINVAL;
    std::lock_guard<std::mutex> g(p->io);
    return end_locked_io(*p, result);
}

int mw_process_signal(struct mw_process *p, int sig) {
    if (!p) return -EINVAL;
    return signal_group(*p, sig);
}

void mw_process_destroy(struct mw_process *p) {
    if (!p) return;
    std::unique_ptr<mw_process> owned(p);
    std::lock_guard<std::mutex> g(p->io);
    end_locked_io(*p, nullptr);
}

int mw_process_run(const struct mw_process_options *opts, int64_t timeout_ns,
                   struct mw_process_result *result) {
    mw_process *p = nullptr;
    int r = mw_process_spawn(opts, &p);
    if (r != 0) return r;
    std::unique_ptr<mw_process, void (*)(mw_process *)> owned(p, mw_process_destroy);
    r = mw_process_wait(p, timeout_ns, result);
    if (r == -ETIMEDOUT) {
        {
            std::lock_guard<std::mutex> g(p->io);
            p->timed_out = true;
        }
        mw_process_terminate(p, result);
    }
    return r;
}
