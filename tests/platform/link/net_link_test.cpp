/*
 * Checks the interface list, the kind and USB facts of an interface, and the socket helpers for
 * buffer size and binding. Loopback and socket tests run against the real kernel, while the others
 * put a fake interface list or a fake sysfs tree in place for as long as a local object lives.
 * Binding needs root, so those tests make their unprivileged checks first and skip the rest for
 * other users.
 */
#include "platform/link/net_link.h"

#include "tests/support/linkfakes/fake_sysfs.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <memory>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

using linkfake::FakeLinkBackend;
using linkfake::FakeSysfs;
using linkfake::UsbDevice;

namespace {

// Owns one TCP socket and closes it when the test body ends, including the early returns made by
// ASSERT and GTEST_SKIP. A copy would close the same descriptor twice.
struct Socket {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ~Socket() { close(fd); }
};

} // namespace

TEST(PlatformLink, RealInterfaceListHasLoopback) {
    auto list = std::make_unique<mw_if_list>();
    ASSERT_EQ(mw_if_list_read(list.get()), 0);
    bool found = false;
    for (int i = 0; i < list->count; ++i) {
        const mw_if_addr &e = list->entry[i];
        // Loopback usually has an IPv6 entry too, and addr4 is meaningful only for AF_INET.
        if (e.family != AF_INET || strcmp(e.name, "lo") != 0) continue;
        found = true;
        // s_addr is in network byte order and INADDR_LOOPBACK in host order, hence ntohl.
        EXPECT_EQ(ntohl(e.addr4.s_addr), INADDR_LOOPBACK);
        EXPECT_EQ(e.flags & (MW_IF_UP | MW_IF_LOOPBACK), MW_IF_UP | MW_IF_LOOPBACK);
        EXPECT_EQ(e.index, if_nametoindex("lo"));
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(mw_if_list_read(nullptr), -1);
}

TEST(PlatformLink, BackendReplacesTheListUntilRemoved) {
    auto list = std::make_unique<mw_if_list>();
    {
        // The inner block sets the fake's lifetime: its destructor gives the real list back for
        // the read after the block.
        FakeLinkBackend backend;
        backend.set_interfaces({{"bridge0", "169.254.1.2", 12}, {"en0", ""}});
        ASSERT_EQ(mw_if_list_read(list.get()), 0);
        ASSERT_EQ(list->count, 2);
        EXPECT_STREQ(list->entry[0].name, "bridge0");
        EXPECT_EQ(list->entry[0].index, 12u);
        EXPECT_EQ(list->entry[0].family, AF_INET);
        EXPECT_EQ(list->entry[1].family, AF_INET6);
        backend.fail_list = true;
        EXPECT_EQ(mw_if_list_read(list.get()), -1);
        // The list still held two entries from the read before, so a failed read must reset the
        // count or a caller would walk stale ones.
        EXPECT_EQ(list->count, 0);
    }
    ASSERT_EQ(mw_if_list_read(list.get()), 0);
    EXPECT_GT(list->count, 0); // the real list again
}

TEST(PlatformLink, SystemKindsFromSysfs) {
    FakeSysfs sysfs;
    sysfs.add_pci_ethernet("en0");
    sysfs.add_wifi("en1");
    sysfs.add_usb_interface("en5", UsbDevice{});
    sysfs.add_virtual("bridge0");
    // OTHER is for an interface that exists but is neither wired nor wireless hardware; UNLISTED
    // is for a name with no entry or one that cannot be a name. "../net/en0" would reach the real
    // en0 entry if pasted into a path, and the 16-character name leaves no room for the terminator
    // in IF_NAMESIZE.
    struct Case {
        const char *name;
        int kind;
    } cases[] = {{"en0", MW_IF_KIND_ETHERNET},
                 {"en1", MW_IF_KIND_WIFI},
                 {"en5", MW_IF_KIND_ETHERNET},
                 {"bridge0", MW_IF_KIND_OTHER},
                 {"en9", MW_IF_KIND_UNLISTED},
                 {"", MW_IF_KIND_UNLISTED},
                 {"..", MW_IF_KIND_UNLISTED},
                 {"../net/en0", MW_IF_KIND_UNLISTED},
                 {"0123456789abcdef", MW_IF_KIND_UNLISTED},
                 {nullptr, MW_IF_KIND_UNLISTED}};
    for (const Case &c : cases)
        EXPECT_EQ(mw_if_system_kind(c.name), c.kind) << (c.name ? c.name : "(none)");
}

TEST(PlatformLink, UsbFactsComeFromTheNearestDevice) {
    FakeSysfs sysfs;
    sysfs.add_usb_interface("en5", UsbDevice{"05AC", "1905", "Mac mini"});
    sysfs.add_usb_interface("en6", UsbDevice{"05ac", "ffffffff", ""}); // too big for 32 bits
    sysfs.add_pci_ethernet("en0");
    mw_usb_facts f;
    ASSERT_EQ(mw_usb_facts_of_interface("en5", &f), 0);
    EXPECT_EQ(f.has_vendor, 1);
    // The IDs are read as hexadecimal in either letter case: "05AC" gives 0x05ac, and "1905" gives
    // 0x1905, not decimal 1905.
    EXPECT_EQ(f.vendor, 0x05ac);
    EXPECT_EQ(f.has_product, 1);
    EXPECT_EQ(f.product, 0x1905);
    EXPECT_EQ(f.has_name, 1);
    EXPECT_STREQ(f.name, "Mac mini");

    // A fact the device has but cannot give as a number is not looked for higher up.
    ASSERT_EQ(mw_usb_facts_of_interface("en6", &f), 0);
    EXPECT_EQ(f.has_vendor, 1);
    EXPECT_EQ(f.has_product, 0);
    EXPECT_EQ(f.has_name, 1);
    EXPECT_STREQ(f.name, "xHCI Host Controller"); // the hub's name, as a registry search finds

    // A PCI device: the search walks to the top of the tree and finds nothing.
    ASSERT_EQ(mw_usb_facts_of_interface("en0", &f), 0);
    // Finding no facts still returns 0, with every flag cleared although f held en6's values; -1
    // is kept for an unknown interface or a null result pointer.
    EXPECT_EQ(f.has_vendor + f.has_product + f.has_name, 0);
    EXPECT_EQ(mw_usb_facts_of_interface("nothere", &f), -1);
    EXPECT_EQ(mw_usb_facts_of_interface("en5", nullptr), -1);
}

TEST(PlatformLink, RealReceiveBufferReadBackIsComparableWithTheRequest) {
    Socket s;
    ASSERT_GE(s.fd, 0);
    ASSERT_EQ(mw_sock_set_rcvbuf(s.fd, 65536), 0);
    // Linux doubles the requested size and reports the doubled figure, so a plain read would give
    // 131072 here. The helper must return the 65536 that was asked for.
    EXPECT_EQ(mw_sock_rcvbuf(s.fd), 65536);
    EXPECT_EQ(mw_sock_rcvbuf(-1), -1);
    EXPECT_EQ(mw_sock_set_rcvbuf(-1, 65536), -1);
}

TEST(PlatformLink, BindToAnInterfaceByIndex) {
    Socket s;
    EXPECT_EQ(mw_sock_bind_ifindex(s.fd, 999999), -1);
    if (geteuid() != 0) GTEST_SKIP() << "binding to an interface needs root here";
    ASSERT_EQ(mw_sock_bind_ifindex(s.fd, if_nametoindex("lo")), 0);
    // The kernel reports the bound device by name, which checks the index-based call by an
    // independent route.
    char dev[IF_NAMESIZE] = {};
    socklen_t len = sizeof dev;
    ASSERT_EQ(getsockopt(s.fd, SOL_SOCKET, SO_BINDTODEVICE, dev, &len), 0);
    EXPECT_STREQ(dev, "lo");
}

// The interface a socket is tied to reads back by index; an untied socket has none, and a bad
// socket gives -1.
TEST(PlatformLink, TheInterfaceASocketIsTiedTo) {
    Socket s;
    // Starting from 7 shows that the 0 was written by the call. It is set again below because the
    // failing call must clear the result too.
    unsigned index = 7;
    ASSERT_EQ(mw_sock_bound_ifindex(s.fd, &index), 0);
    EXPECT_EQ(index, 0u);
    index = 7;
    EXPECT_EQ(mw_sock_bound_ifindex(-1, &index), -1);
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(mw_sock_bound_ifindex(s.fd, nullptr), -1);
    if (geteuid() != 0) GTEST_SKIP() << "binding to an interface needs root here";
    ASSERT_EQ(mw_sock_bind_ifindex(s.fd, if_nametoindex("lo")), 0);
    ASSERT_EQ(mw_sock_bound_ifindex(s.fd, &index), 0);
    EXPECT_EQ(index, if_nametoindex("lo"));
}
