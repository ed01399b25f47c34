// Link kinds end to end: a private network namespace with a "bridge0" interface and a USB-like
// "en5" interface, real connections to their addresses, and the receiver's own answers.
#include "receiver/link/addresses.h"
#include "receiver/link/link_kind.h"
#include "receiver/link/listen.h"
#include "receiver/link/usb_link.h"

#include "tests/receiver/link/transport/transport_util.h"
#include "tests/support/linkfakes/fake_sysfs.h"
#include "tests/support/netns/child_report.h"

#include <gtest/gtest.h>

#include <map>
#include <net/if.h>
#include <sched.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>

// posix_spawn takes the environment as an argument, so the current one is passed on explicitly.
extern char **environ;

using namespace transport;

namespace {

// Tries fixed paths rather than searching PATH. The result points to a string literal and needs no
// freeing; null means that none of the four can be executed.
const char *find_ip() {
    for (const char *p : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
        if (access(p, X_OK) == 0) return p;
    return nullptr;
}

// Starts the program directly, without a shell, so arguments need no quoting. Its stderr goes to
// /dev/null because some attempts are expected to fail, such as adding a dummy interface where the
// kernel has none. A program that cannot be started, is killed by a signal or exits with a
// non-zero status gives false.
bool run(const char *ip, std::vector<std::string> args) {
    args.insert(args.begin(), ip);
    std::vector<char *> argv;
    // The pointers refer to the strings inside args, so args must not change from here until the
    // spawn; another insert could move them.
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
    // A signal can interrupt the wait before the child has ended, so it is taken up again.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A link of its own under the given name: a dummy interface, or one end of a veth pair where
// the kernel has no dummy interfaces.
bool make_interface(const char *ip, const std::string &name, const std::string &cidr, int n) {
    // The number keeps the peer names apart: 0 gives "mwpeer0", 1 gives "mwpeer1".
    std::string peer = "mwpeer" + std::to_string(n);
    if (!run(ip, {"link", "add", name, "type", "dummy"})) {
        if (!run(ip, {"link", "add", name, "type", "veth", "peer", "name", peer})) return false;
        // A veth end has carrier only while the other end is up too, so the peer is raised as
        // well.
        if (!run(ip, {"link", "set", peer, "up"})) return false;
    }
    return run(ip, {"addr", "add", cidr, "dev", name}) && run(ip, {"link", "set", name, "up"});
}

// Connects to addr through a listener made as the receiver makes it; the kind of the accepted
// socket and its local address text.
std::string kind_of_connection(const char *addr, unsigned ifindex) {
    int l = mw_net_listen_addr(0, ifindex, addr);
    if (l < 0) return "listen failed";
    int c = connect_to(addr, local_port(l));
    // Stays in place both when the client cannot connect and when the listener does not become
    // readable in time.
    std::string out = "connect failed";
    if (c >= 0 && wait_readable(l)) {
        int s = mw_net_accept(l);
        char text[64];
        mw_link_kind kind = mw_link_kind_of_socket(s, text, sizeof text);
        out = std::string(mw_link_kind_name(kind)) + " " + text;
        close(s);
    }
    if (c >= 0) close(c);
    close(l);
    return out;
}

// Runs in the forked child, inside its own namespace; writes "key=value" lines.
std::string child_report() {
    std::ostringstream out;
    // Only the calling process moves to the new namespace, which is why this runs in a child: the
    // test process keeps its own network. A "skip=" line tells the parent that the machine lacks
    // something, as opposed to a wrong answer.
    if (unshare(CLONE_NEWNET) != 0) return std::string("skip=unshare: ") + strerror(errno) + "\n";
    const char *ip = find_ip();
    if (!ip) return "skip=no ip command (iproute2)\n";
    if (!run(ip, {"link", "set", "lo", "up"}) ||
        !make_interface(ip, "bridge0", "169.254.7.9/24", 0) ||
        !make_interface(ip, "en5", "169.254.20.1/24", 1))
        return "skip=cannot make interfaces in the namespace\n";
    // The interfaces are real but their device details come from this fake tree, so the names
    // added here must match those created above.
    linkfake::FakeSysfs sysfs;
    sysfs.add_virtual("bridge0");
    sysfs.add_usb_interface("en5", linkfake::UsbDevice{"05ac", "1905", "Mac"});

    char text[64];
    out << "bridge_address=" << (mw_net_bridge_addresses(text, sizeof text) == 0 ? text : "-")
        << "\n";
    out << "bridge_index_matches="
        << (mw_net_bridge_ifindex() == if_nametoindex("bridge0") ? "yes" : "no") << "\n";
    out << "usb_ncm_address=" << (mw_net_usb_ncm_address(text, sizeof text) == 0 ? text : "-")
        << "\n";
    // The "-" fillers survive if the lookup writes nothing, so a failed search shows in the report
    // as a wrong value rather than as garbage.
    char name[16] = "-", addr[64] = "-";
    unsigned index = 0;
    mw_usb_find_mac_interface(name, sizeof name, addr, sizeof addr, &index);
    out << "usb_interface=" << name << " " << addr << " "
        << (index == if_nametoindex("en5") ? "index-ok" : "index-wrong") << "\n";
    out << "bridge_kind=" << kind_of_connection("169.254.7.9", if_nametoindex("bridge0")) << "\n";
    // Uses the index found by the USB lookup above, so that call has to come first.
    out << "usb_kind=" << kind_of_connection("169.254.20.1", index) << "\n";
    out << "loopback_kind=" << kind_of_connection("127.0.0.1", 0) << "\n";
    return out.str();
}

} // namespace

TEST(LinkKindNetns, ThunderboltUsbAndLoopbackEndToEnd) {
    // Checked before forking, so that an ordinary user gets a skip instead of a failure.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: it makes a network namespace with its own interfaces";
    const mwtest::ChildReport child = mwtest::run_child_report(child_report);
    const std::string &report = child.text;
    ASSERT_TRUE(child.exited_ok) << report;
    std::map<std::string, std::string> got = child.values;
    ASSERT_FALSE(got.empty()) << "no report from the namespace: " << report;
    // The child's reason for skipping is looked at before any value, since a skipped report holds
    // none of the keys below.
    if (got.count("skip")) GTEST_SKIP() << "no network namespace here: " << got["skip"];
    EXPECT_EQ(got["bridge_address"], "169.254.7.9");
    EXPECT_EQ(got["bridge_index_matches"], "yes");
    EXPECT_EQ(got["usb_ncm_address"], "169.254.20.1");
    EXPECT_EQ(got["usb_interface"], "en5 169.254.20.1 index-ok");
    EXPECT_EQ(got["bridge_kind"], "Thunderbolt 169.254.7.9");
    EXPECT_EQ(got["usb_kind"], "USB 169.254.20.1");
    EXPECT_EQ(got["loopback_kind"], "other 127.0.0.1");
}
