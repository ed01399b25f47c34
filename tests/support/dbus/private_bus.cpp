/*
 * Runs a throwaway D-Bus daemon and python3 child processes that talk to it. PrivateBus writes a
 * configuration into a fresh folder, starts the daemon on a socket there and publishes the address
 * once a connection succeeds. That address then goes to open_client for sd-bus connections, or to
 * MockTemplate and run_python, which hand it to their child through DBUS_SYSTEM_BUS_ADDRESS. The
 * two classes own their child process and end it in the destructor, so the bus object should
 * outlive whatever uses its address.
 */
#include "tests/support/dbus/private_bus.h"

#include <systemd/sd-bus.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace dbustest {

namespace {

// An absolute path, so posix_spawn runs this interpreter without looking at PATH; missing() checks
// the same path.
const char *const kPython = "/usr/bin/python3";

// The environment with DBUS_SYSTEM_BUS_ADDRESS set to address.
std::vector<std::string> environment_with(const std::string &address) {
    std::vector<std::string> env;
    // An inherited entry is left out rather than followed by a second one, because a lookup in an
    // environment with duplicates may find the first.
    for (char **e = environ; *e; ++e)
        if (std::string(*e).rfind("DBUS_SYSTEM_BUS_ADDRESS=", 0) != 0) env.emplace_back(*e);
    env.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + address);
    return env;
}

// Builds the null-terminated array posix_spawn expects. The pointers lead into the strings of v,
// so v must stay alive and unchanged until the spawn has returned.
std::vector<char *> pointers(std::vector<std::string> &v) {
    std::vector<char *> p;
    for (auto &s : v)
        p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// Asks the daemon itself over a connection opened for this one question. A failed connection, call
// or read counts as not owned, so a caller that polls simply tries again.
bool name_has_owner(const std::string &address, const std::string &name) {
    sd_bus *b = open_client(address);
    bool owned = false;
    if (b) {
        sd_bus_message *reply = nullptr;
        // sd-bus reads a D-Bus boolean into an int, so a bool here would be too small.
        int has = 0;
        if (sd_bus_call_method(b, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "NameHasOwner", nullptr, &reply, "s",
                               name.c_str()) >= 0 &&
            sd_bus_message_read(reply, "b", &has) >= 0)
            owned = has != 0;
        // reply is still null when the call failed, which the unref accepts.
        sd_bus_message_unref(reply);
    }
    if (b) sd_bus_flush_close_unref(b);
    return owned;
}

// Whether the daemon accepts connections on `path`: its socket file appears at bind, before it
// listens, and a client that connects in between is refused.
bool accepts(const std::string &path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // Leaves room for the terminating zero that the zeroed struct supplies: with a 108-byte
    // sun_path, 107 characters is the longest path that passes.
    if (path.size() >= sizeof a.sun_path) return false;
    path.copy(a.sun_path, path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool ok = connect(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

} // namespace

sd_bus *open_client(const std::string &address) {
    sd_bus *b = nullptr;
    if (sd_bus_new(&b) < 0) return nullptr;
    // set_bus_client makes the connection greet the daemon with Hello, which a message bus
    // requires before it routes other calls. These settings have to come before the start.
    if (sd_bus_set_address(b, address.c_str()) >= 0 && sd_bus_set_bus_client(b, 1) >= 0 &&
        sd_bus_start(b) >= 0)
        return b;
    sd_bus_flush_close_unref(b);
    return nullptr;
}

PrivateBus::PrivateBus(const std::string &extra_policy, BusKind kind) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "mw-bus-XXXXXX").string();
    // On failure dir_, pid_ and address_ keep their initial values, so the destructor has nothing
    // to undo.
    if (!mkdtemp(tmpl.data())) return;
    dir_ = tmpl;
    std::string conf = dir_ + "/bus.conf";
    std::string socket = dir_ + "/bus";
    {
        // The inner scope closes the stream, so the whole configuration is on disk before the
        // daemon is started to read it. extra_policy stands last in the policy because a later
        // matching rule overrides an earlier one.
        std::ofstream out(conf);
        out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
               "1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>"
            << (kind == BusKind::session ? "session" : "system")
            << "</type><listen>unix:path=" << socket
            << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
               "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
               "<allow own=\"*\"/><allow user=\"*\"/>"
            << extra_policy << "</policy></busconfig>\n";
    }
    std::string arg = "--config-file=" + conf;
    // With --nofork the spawned process stays the daemon, so pid_ is the process the destructor
    // must signal.
    const char *argv[] = {"dbus-daemon", arg.c_str(), "--nofork", "--nopidfile", nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, "dbus-daemon", nullptr, nullptr, const_cast<char **>(argv), environ) !=
        0)
        return;
    // Stored before the wait, so a daemon that never accepts a connection is still ended by the
    // destructor while address_ stays empty.
    pid_ = pid;
    // 500 tries with 20 ms between them make the 10 s limit.
    for (int i = 0; i < 500; ++i) {
        if (std::filesystem::exists(socket) && accepts(socket)) {
            address_ = "unix:path=" + socket;
            return;
        }
        usleep(20000);
    }
}

PrivateBus::~PrivateBus() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status;
        // Waiting reaps the child and makes sure the daemon has gone before its folder is removed.
        waitpid(pid_, &status, 0);
    }
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

std::string MockTemplate::missing() {
    if (access(kPython, X_OK) != 0) return "python3 is not installed";
    // Importing both modules tests what the mock needs without touching a bus. A failed import
    // ends python with a nonzero status, and its traceback goes to /dev/null.
    const char *argv[] = {kPython, "-c", "import dbusmock, dbus", nullptr};
    pid_t pid;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawn(&pid, kPython, &fa, nullptr, const_cast<char **>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return "python3 could not be started";
    int status = 0;
    waitpid(pid, &status, 0);
    // The exit code has meaning only after a normal exit, so a death by signal also counts as not
    // installed.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "python3-dbusmock is not installed (scripts/setup installs it)";
    return "";
}

MockTemplate::MockTemplate(const std::string &address, const std::string &template_name,
                           const std::string &bus_name) {
    // env owns the text that envp points to, so both live until posix_spawn has returned.
    std::vector<std::string> env = environment_with(address);
    std::vector<char *> envp = pointers(env);
    // --system makes dbusmock connect to the system bus, which the changed environment variable
    // redirects to the private one.
    const char *argv[] = {
        kPython, "-m", "dbusmock", "--system", "--template", template_name.c_str(), nullptr};
    // Its log of every call goes nowhere; its errors stay on standard error.
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int rc = posix_spawn(&pid, kPython, &fa, nullptr, const_cast<char **>(argv), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return;
    pid_ = pid;
    // 400 tries with 50 ms between them make the 20 s limit. If the name never appears, ready_
    // stays false and the child runs on until the destructor.
    for (int i = 0; i < 400 && !ready_; ++i) {
        ready_ = name_has_owner(address, bus_name);
        if (!ready_) usleep(50000);
    }
}

MockTemplate::~MockTemplate() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status;
        waitpid(pid_, &status, 0);
    }
}

int run_python(const std::string &address, const std::string &code, std::string *out) {
    std::vector<std::string> env = environment_with(address);
    std::vector<char *> envp = pointers(env);
    // code is appended after a newline, so its first line must start without indentation. It is
    // read as part of one program with the two lines before it.
    const std::string program = "import dbus, os, sys\n"
                                "bus = dbus.bus.BusConnection(os.environ['DBUS_SYSTEM_BUS_"
                                "ADDRESS'])\n" +
                                code;
    const char *argv[] = {kPython, "-c", program.c_str(), nullptr};
    int pipe_fd[2];
    if (pipe(pipe_fd) != 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child writes its standard output into the pipe and drops the reading end; standard error
    // is inherited.
    posix_spawn_file_actions_adddup2(&fa, pipe_fd[1], 1);
    posix_spawn_file_actions_addclose(&fa, pipe_fd[0]);
    pid_t pid;
    const int rc = posix_spawn(&pid, kPython, &fa, nullptr, const_cast<char **>(argv), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    // The parent must give up its writing end, or the read loop below would never see end of file.
    close(pipe_fd[1]);
    if (rc != 0) {
        close(pipe_fd[0]);
        return -1;
    }
    std::string text;
    char buf[4096];
    ssize_t n;
    // Reads to the end before waiting for the child: a child with more output than the pipe holds
    // would block in its write, and waiting first would then never finish.
    while ((n = read(pipe_fd[0], buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    close(pipe_fd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // Filled even when the snippet failed, so a test can show what it printed. The early returns
    // above leave out untouched.
    if (out) *out = text;
    // -1 also stands for a child ended by a signal, which has no exit status.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace dbustest
