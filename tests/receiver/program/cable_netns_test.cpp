// The cable rule end to end, in network namespaces joined by veth pairs: a receiver namespace
// with "bridge0" (the Thunderbolt cable, its other end in a Mac's namespace) and "lan0" (the
// local network, its other end in a neighbour's namespace that routes the bridge's subnet
// through the receiver). The receiver's own listeners and supervision decide: the neighbour
// sending to the bridge's address is refused with the off-cable line, the Mac on the cable is
// served, and this machine's own connection on the loopback interface is refused too.
#include "receiver/link/addresses.h"
#include "receiver/link/link_kind.h"
#include "receiver/link/listen.h"
#include "receiver/program/usb_listener.h"
#include "receiver/session/supervision.h"

#include "tests/receiver/session/rig.h"
#include "tests/support/linkfakes/fake_sysfs.h"
#include "tests/support/netns/child_report.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <map>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char **environ;

namespace {

constexpr uint16_t kPort = MW_NET_PORT; // a namespace of its own: nothing else holds it

const char *find_ip() {
    for (const char *p : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
        if (access(p, X_OK) == 0) return p;
    return nullptr;
}

bool run(const char *ip, std::vector<std::string> args) {
    args.insert(args.begin(), ip);
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawn(&pid, ip, &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A process that only holds a network namespace of its own; -1 when none can be made.
pid_t namespace_holder() {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        char ok = unshare(CLONE_NEWNET) == 0 ? 1 : 0;
        (void)!write(ready[1], &ok, 1);
        for (;;)
            pause();
    }
    close(ready[1]);
    char ok = 0;
    if (pid < 0 || read(ready[0], &ok, 1) != 1 || !ok) {
        if (pid > 0) kill(pid, SIGKILL);
        pid = -1;
    }
    close(ready[0]);
    return pid;
}

// Runs work on a thread inside the namespace of that process (the namespace is the thread's
// own, so the rest of the program stays where it is; sockets made there stay there).
bool in_namespace(pid_t holder, const std::function<void()> &work) {
    bool entered = false;
    std::thread t([&] {
        int fd = open(("/proc/" + std::to_string(holder) + "/ns/net").c_str(), O_RDONLY);
        if (fd < 0) return;
        entered = setns(fd, CLONE_NEWNET) == 0;
        close(fd);
        if (entered) work();
    });
    t.join();
    return entered;
}

// A connection to address:kPort; -1 with errno when it fails.
int connect_to(const char *address) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(kPort);
    inet_pton(AF_INET, address, &sa.sin_addr);
    timeval bound{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

// Accept passes for up to bound_ms while connections may be waiting; the first answer that is
// not "nothing".
int pump(mw_receiver *r, int bound_ms) {
    for (int waited = 0; waited < bound_ms && r->sock < 0; waited += 10) {
        std::vector<pollfd> pf = {{r->bridge_listen_fd, POLLIN, 0}, {r->listen_fd, POLLIN, 0}};
        for (int fd : r->other_listen_fd)
            if (fd >= 0) pf.push_back({fd, POLLIN, 0});
        if (poll(pf.data(), pf.size(), 10) <= 0) continue;
        int got = mw_session_accept_pass(r);
        if (got != MW_ACCEPT_NONE) return got;
    }
    return MW_ACCEPT_NONE;
}

const char *answer(int got) {
    return got == MW_ACCEPT_SESSION ? "session" : got == MW_ACCEPT_REFUSED ? "refused" : "none";
}

// Runs in the forked child; writes "key=value" lines.
std::string child_report() {
    std::ostringstream out;
    if (unshare(CLONE_NEWNET) != 0) return std::string("skip=unshare: ") + strerror(errno) + "\n";
    const char *ip = find_ip();
    if (!ip) return "skip=no ip command (iproute2)\n";
    pid_t mac = namespace_holder(), lan = namespace_holder();
    auto done = [&](const std::string &text) {
        for (pid_t p : {mac, lan})
            if (p > 0) kill(p, SIGKILL);
        return text;
    };
    if (mac < 0 || lan < 0) return done("skip=no namespaces for the peers\n");
    const std::string mac_pid = std::to_string(mac), lan_pid = std::to_string(lan);
    bool made = run(ip, {"link", "set", "lo", "up"}) &&
                run(ip, {"link", "add", "bridge0", "type", "veth", "peer", "name", "mwmac", "netns",
                         mac_pid}) &&
                run(ip, {"addr", "add", "169.254.7.9/24", "dev", "bridge0"}) &&
                run(ip, {"link", "set", "bridge0", "up"}) &&
                run(ip, {"link", "add", "lan0", "type", "veth", "peer", "name", "mwlan", "netns",
                         lan_pid}) &&
                run(ip, {"addr", "add", "192.168.77.1/24", "dev", "lan0"}) &&
                run(ip, {"link", "set", "lan0", "up"});
    bool mac_side = false, lan_side = false;
    made = made && in_namespace(mac, [&] {
               mac_side = run(ip, {"link", "set", "lo", "up"}) &&
                          run(ip, {"addr", "add", "169.254.7.20/24", "dev", "mwmac"}) &&
                          run(ip, {"link", "set", "mwmac", "up"});
           });
    made = made && in_namespace(lan, [&] {
               lan_side = run(ip, {"link", "set", "lo", "up"}) &&
                          run(ip, {"addr", "add", "192.168.77.2/24", "dev", "mwlan"}) &&
                          run(ip, {"link", "set", "mwlan", "up"}) &&
                          run(ip, {"route", "add", "169.254.7.0/24", "via", "192.168.77.1"});
           });
    if (!made || !mac_side || !lan_side)
        return done("skip=cannot make the interfaces and routes in the namespaces\n");

    linkfake::FakeSysfs sysfs;
    sysfs.add_virtual("lo");
    sysfs.add_virtual("bridge0");
    sysfs.add_pci_ethernet("lan0");
    {
        coretest::Rig rig;
        mw_receiver *r = rig.r.get();
        rig.xdomain = true; // a Mac's link is present: a cable connection could pair at once
        r->listen_port = kPort;
        testing::internal::CaptureStderr();
        r->listen_fd = mw_net_listen(kPort, mw_net_loopback_ifindex());
        out << "main_listener=" << (r->listen_fd >= 0 ? "yes" : "no") << "\n";
        out << "bridge_follow=" << mw_bridge_listener_follow(r, kPort) << "\n";
        out << "bridge_listener=" << r->bridge_listen_ifname << " " << r->bridge_listen_address
            << "\n";
        out << "other_follow=" << mw_other_listeners_follow(r, kPort) << "\n";

        // The neighbour on the local network sends to the bridge's address.
        int lan_fd = -1, lan_err = 0;
        in_namespace(lan, [&] {
            lan_fd = connect_to("169.254.7.9");
            lan_err = errno;
        });
        out << "lan_connect=" << (lan_fd >= 0 ? "connected" : strerror(lan_err)) << "\n";
        out << "lan_pass=" << answer(pump(r, 3000)) << "\n";
        out << "lan_session=" << (r->sock >= 0 ? "yes" : "no") << "\n";
        if (lan_fd >= 0) {
            // Closed by the receiver: the neighbour reads the end, never a profile.
            pollfd pf = {lan_fd, POLLIN, 0};
            char b;
            out << "lan_closed="
                << (poll(&pf, 1, 5000) == 1 && recv(lan_fd, &b, 1, MSG_DONTWAIT) == 0 ? "yes"
                                                                                      : "no")
                << "\n";
            close(lan_fd);
        }

        // This machine's own connection on the loopback interface: the main listener takes it
        // and refuses it with the off-cable line. (One to the bridge's own address the kernel
        // counts as arriving on the bridge, the interface holding that address.)
        rig.now += 20000; // past the 10 s in which the off-cable line is written once
        int own = connect_to("127.0.0.1");
        out << "own_pass=" << answer(pump(r, 3000)) << "\n";
        if (own >= 0) close(own);

        // The Mac on the cable.
        int mac_fd = -1, mac_err = 0;
        in_namespace(mac, [&] {
            mac_fd = connect_to("169.254.7.9");
            mac_err = errno;
        });
        out << "mac_connect=" << (mac_fd >= 0 ? "connected" : strerror(mac_err)) << "\n";
        out << "mac_pass=" << answer(pump(r, 3000)) << "\n";
        out << "mac_kind=" << mw_link_kind_name(r->link_kind) << "\n";
        out << "mac_cable_session=" << (r->cable_session ? "yes" : "no") << "\n";
        std::string err = testing::internal::GetCapturedStderr();
        out << "line_bridge_listener="
            << (err.find("listening on the Thunderbolt bridge: bridge0 169.254.7.9\n") !=
                        std::string::npos
                    ? "yes"
                    : "no")
            << "\n";
        out << "line_own_refused="
            << (err.find("refused 127.0.0.1 on lo: not the Thunderbolt cable") != std::string::npos
                    ? "yes"
                    : "no")
            << "\n";
        out << "line_lan_refused="
            << (err.find("refused 192.168.77.2 on lan0: not the Thunderbolt cable or a USB cable "
                         "to a Mac (MW_RECEIVER_LISTEN_ANY=1 allows it)\n") != std::string::npos
                    ? "yes"
                    : "no")
            << "\n";
        out << "line_other_listener="
            << (err.find("listening on lan0 too (refused there unless it is a cable)\n") !=
                        std::string::npos
                    ? "yes"
                    : "no")
            << "\n";
        out << "line_mac_session="
            << (err.find("session on the Thunderbolt cable (bridge0)\n") != std::string::npos
                    ? "yes"
                    : "no")
            << "\n";
        int cards = 0;
        for (const std::string &call : rig.fakes.trace())
            if (call.rfind("windows.paircard", 0) == 0) ++cards;
        out << "pair_cards=" << cards << "\n";
        if (mac_fd >= 0) close(mac_fd);
        if (r->sock >= 0) close(r->sock);
        r->sock = -1;
        close(r->listen_fd);
        close(r->bridge_listen_fd);
        mw_other_listeners_close(r);
        mw_lobby_close_all(&r->lobby);
    }
    return done(out.str());
}

} // namespace

TEST(CableRuleNetns, OnlyAConnectionThatCameInOnTheBridgeIsFromTheCable) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: it makes network namespaces with their own interfaces";
    const mwtest::ChildReport child = mwtest::run_child_report(child_report);
    const std::string &report = child.text;
    ASSERT_TRUE(child.exited_ok) << report;
    std::map<std::string, std::string> got = child.values;
    ASSERT_FALSE(got.empty()) << "no report from the namespace: " << report;
    if (got.count("skip")) GTEST_SKIP() << "no network namespaces here: " << got["skip"];
    EXPECT_EQ(got["main_listener"], "yes") << report;
    EXPECT_EQ(got["bridge_follow"], "1") << report;
    EXPECT_EQ(got["bridge_listener"], "bridge0 169.254.7.9") << report;
    // The neighbour's connection came in on the local network's interface: refused with the
    // off-cable line, though it was sent to the bridge's address.
    EXPECT_EQ(got["other_follow"], "1") << report;
    EXPECT_EQ(got["line_other_listener"], "yes") << report;
    EXPECT_EQ(got["lan_connect"], "connected") << report;
    EXPECT_EQ(got["lan_pass"], "refused") << report;
    EXPECT_EQ(got["lan_session"], "no") << report;
    EXPECT_EQ(got["lan_closed"], "yes") << report;
    EXPECT_EQ(got["line_lan_refused"], "yes") << report;
    EXPECT_EQ(got["own_pass"], "refused") << report;
    EXPECT_EQ(got["line_own_refused"], "yes") << report;
    EXPECT_EQ(got["mac_connect"], "connected") << report;
    EXPECT_EQ(got["mac_pass"], "session") << report;
    EXPECT_EQ(got["mac_kind"], "Thunderbolt") << report;
    EXPECT_EQ(got["mac_cable_session"], "yes") << report;
    EXPECT_EQ(got["line_bridge_listener"], "yes") << report;
    EXPECT_EQ(got["line_mac_session"], "yes") << report;
    EXPECT_EQ(got["pair_cards"], "0") << report;
}
