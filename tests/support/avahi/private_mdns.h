// A private mDNS daemon for tests: a dbus-daemon on a socket in a temporary folder and an
// avahi-daemon attached to it, in a mount and network namespace of their own (a tmpfs over /run
// for the daemon's pid file, one veth interface for its multicast), so parallel tests and the
// host never meet. Needs root and unshare; when it cannot start, `error` says why and tests skip.
// DBUS_SYSTEM_BUS_ADDRESS points at the private bus while the fixture lives.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// POSIX leaves it to the program to declare environ.
extern char **environ;

namespace mwtest {

// The constructor blocks until the daemon answers or a step fails, so a test looks at ready first
// and skips with error when it is false. The later checks and the destructor rely on pid_ and dir_
// to know what was started and made.
class PrivateMdns {
  public:
    PrivateMdns() {
        if (geteuid() != 0) {
            error = "a private mDNS daemon needs root (network namespace)";
            return;
        }
        for (const char *tool : {"/usr/bin/unshare", "/usr/sbin/avahi-daemon", "/usr/bin/dbus-daemon",
                                 "/usr/bin/avahi-browse", "/usr/sbin/ip"}) {
            if (access(tool, X_OK) != 0) {
                error = std::string(tool) + " is not installed";
                return;
            }
        }
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array.
        char t[] = "/tmp/mw-mdns-XXXXXX";
        if (!mkdtemp(t)) {
            error = "no temporary folder";
            return;
        }
        dir_ = t;
        bus_ = "unix:path=" + dir_ + "/bus";
        write_configs();
        // Order matters: /run is covered before the pid folder is made in it, and the bus socket
        // is awaited, for up to 100 times 0.05 s, before avahi-daemon connects to it. With set -e
        // a failed setup step ends the shell, which the constructor notices through waitpid. The
        // closing wait keeps the shell alive as long as the daemons it put in the background.
        std::string script =
            "set -e\n"
            "mount -t tmpfs tmpfs /run\n"
            "mkdir -p /run/avahi-daemon\n"
            "ip link set lo up\n"
            "ip link add mwa0 type veth peer name mwb0\n"
            "ip link set mwa0 multicast on up\n"
            "ip link set mwb0 up\n"
            "ip addr add 10.77.0.1/24 dev mwa0\n"
            "dbus-daemon --config-file=" + dir_ + "/bus.conf --nofork &\n"
            "for i in $(seq 100); do [ -S " + dir_ + "/bus ] && break; sleep 0.05; done\n"
            "DBUS_SYSTEM_BUS_ADDRESS=" + bus_ + " avahi-daemon -f " + dir_ +
            "/avahi.conf --no-drop-root --no-chroot --no-rlimits &\n"
            "wait\n";
        std::string log = dir_ + "/daemons.log";
        // unshare replaces itself with the shell, so pid_ is the shell's own process id.
        const char *argv[] = {"/usr/bin/unshare", "-m", "-n", "/bin/sh", "-c", script.c_str(),
                              nullptr};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Standard error is made a copy of standard output, so the open must come first for both
        // to reach the log.
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        posix_spawnattr_t at;
        posix_spawnattr_init(&at);
        posix_spawnattr_setflags(&at, POSIX_SPAWN_SETPGROUP);
        // Group 0 makes the child the leader of a new group numbered pid_. The destructor can then
        // signal the shell and both daemons at once without touching the test process.
        posix_spawnattr_setpgroup(&at, 0);
        int rc = posix_spawn(&pid_, argv[0], &fa, &at, const_cast<char **>(argv), environ);
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&at);
        if (rc != 0) {
            pid_ = -1;
            error = "unshare could not be started";
            return;
        }
        const char *old = getenv("DBUS_SYSTEM_BUS_ADDRESS");
        had_old_ = old != nullptr;
        if (old) old_ = old;
        // Set after the spawn, so the script has to pass the address to avahi-daemon itself. From
        // here on, children of the test such as avahi-browse inherit it.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_.c_str(), 1);
        // Ready once a browse over the private bus finishes cleanly.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until) {
            int st = 0;
            // A shell that has already ended is caught at once instead of after the full 20 s.
            // waitpid has reaped it, so pid_ is reset to keep the destructor from signalling a
            // number that may be reused.
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                pid_ = -1;
                error = "the namespace or the daemons did not start: " + slurp(log);
                return;
            }
            // No such service has to exist: with -t the browse ends after listing what is there,
            // and its exit status tells whether the daemon could be reached.
            if (run("/usr/bin/avahi-browse -t -p _mw-ready._tcp >/dev/null 2>&1") == 0) {
                ready = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        error = "the private avahi-daemon did not answer in 20 s: " + slurp(log);
    }
    ~PrivateMdns() {
        if (pid_ > 0) {
            // The group gets up to 5 s to end by itself, checked every 20 ms. SIGKILL then goes to
            // the whole group, because a daemon can outlive the shell. If the loop has already
            // reaped the shell, the last waitpid simply fails at once.
            kill(-pid_, SIGTERM);
            int st = 0;
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (waitpid(pid_, &st, WNOHANG) == 0 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            kill(-pid_, SIGKILL);
            waitpid(pid_, &st, 0);
        }
        if (!bus_.empty()) {
            if (had_old_)
                setenv("DBUS_SYSTEM_BUS_ADDRESS", old_.c_str(), 1);
            else
                unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        }
        if (!dir_.empty()) {
            // The error_code form reports a failed removal without throwing, which a destructor
            // must not do.
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        }
    }
    // A copy would stop the same processes and remove the same folder a second time.
    PrivateMdns(const PrivateMdns &) = delete;
    PrivateMdns &operator=(const PrivateMdns &) = delete;

    // avahi-browse's resolved lines for a service type ("=;iface;IPv4;name;type;..."), waiting
    // up to bound_ms for one that contains `want`.
    std::string browse(const std::string &type, const std::string &want, int bound_ms) const {
        std::string out;
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
        // Runs at least once, even with bound_ms 0. The limit is checked only between runs, so a
        // slow browse can pass it. After a timeout the last output is returned, and the caller
        // still has to look for `want` in it.
        do {
            out = capture("/usr/bin/avahi-browse -r -t -p " + type + " 2>/dev/null");
            if (out.find(want) != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (std::chrono::steady_clock::now() < until);
        return out;
    }

    bool ready = false;
    std::string error;

  private:
    static std::string slurp(const std::string &p) {
        std::ifstream in(p);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    static int run(const std::string &cmd) {
        int st = std::system(cmd.c_str());
        // A shell ended by a signal gives -1, which cannot be mistaken for the 0 of a clean run.
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    static std::string capture(const std::string &cmd) {
        std::string out;
        FILE *f = popen(cmd.c_str(), "r");
        // A command that cannot be started looks the same as one that printed nothing.
        if (!f) return out;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        pclose(f);
        return out;
    }
    void write_configs() const {
        // Each stream is a temporary that closes at the end of its statement, so both files are
        // complete before the daemons start. The policy is wide open because avahi-daemon must be
        // able to own its name on this bus.
        std::ofstream(dir_ + "/bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\""
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>system</type><listen>"
            << bus_
            << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
               "<allow user=\"*\"/><allow own=\"*\"/><allow send_type=\"method_call\"/>"
               "<allow send_type=\"signal\"/><allow send_type=\"method_return\"/>"
               "<allow send_type=\"error\"/><allow receive_type=\"method_call\"/>"
               "<allow receive_type=\"signal\"/><allow receive_type=\"method_return\"/>"
               "<allow receive_type=\"error\"/></policy></busconfig>\n";
        // The interface named here has to match the veth end the script creates and gives an
        // address.
        std::ofstream(dir_ + "/avahi.conf")
            << "[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=mwa0\nenable-dbus=yes\n"
               "[wide-area]\nenable-wide-area=no\n"
               "[publish]\npublish-hinfo=no\npublish-workstation=no\n";
    }

    std::string dir_, bus_, old_;
    bool had_old_ = false;
    pid_t pid_ = -1;
};

} // namespace mwtest
