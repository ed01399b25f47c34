// The USB-cable listener following a cable as it comes, changes and goes, on a fake interface
// list and sysfs tree with real sockets on loopback addresses; and the address report's
// "MarlowaveReceiver: " lines with none and all of the five kinds of address.
#include "receiver/program/usb_listener.h"

#include "platform/link/net_link.h"
#include "tests/support/linkfakes/fake_sysfs.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <net/if.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using linkfake::Iface;

// The address a listening socket is bound to.
std::string bound_address(int fd) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len) != 0) return "";
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text);
    return text;
}

class UsbListener : public ::testing::Test {
  protected:
    void SetUp() override {
        sysfs.add_usb_interface("en5", linkfake::UsbDevice{});
        r->usb_link_on = true;
    }
    void TearDown() override {
        if (r->usb_listen_fd >= 0) close(r->usb_listen_fd);
    }
    // The Mac's cable as the interface list shows it; lo's index, so the socket can be tied to
    // a real interface.
    void cable(const std::string &address) {
        backend.set_interfaces({{"lo", "127.0.0.1", 1, true, true}, {"en5", address, 1}});
    }
    void unplugged() { backend.set_interfaces({{"lo", "127.0.0.1", 1, true, true}}); }
    // One follow: its answer and what it wrote.
    int follow(std::string *err) {
        testing::internal::CaptureStderr();
        int changed = mw_usb_listener_follow(r.get(), 0);
        *err = testing::internal::GetCapturedStderr();
        return changed;
    }

    linkfake::FakeSysfs sysfs;
    linkfake::FakeLinkBackend backend;
    std::unique_ptr<mw_receiver> r = std::make_unique<mw_receiver>();
};

TEST_F(UsbListener, FollowsTheCableInAndOutAndToANewAddress) {
    std::string err;
    // Nothing plugged in: nothing to do.
    unplugged();
    EXPECT_EQ(follow(&err), 0);
    EXPECT_EQ(err, "");

    cable("127.0.0.1");
    EXPECT_EQ(follow(&err), 1);
    ASSERT_GE(r->usb_listen_fd, 0) << err;
    EXPECT_EQ(bound_address(r->usb_listen_fd), "127.0.0.1");
    EXPECT_NE(err.find("listening on the USB cable to a Mac too: en5 127.0.0.1\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(r->usb_ifindex, 1u);
    EXPECT_STREQ(r->usb_ifname, "en5");
    // The same index and address: the listener stays.
    const int first = r->usb_listen_fd;
    EXPECT_EQ(follow(&err), 0);
    EXPECT_EQ(r->usb_listen_fd, first);
    EXPECT_EQ(err, "");

    // The interface keeps its index but takes a new address: the listener is opened again on it.
    cable("127.0.0.2");
    EXPECT_EQ(follow(&err), 1);
    const size_t closed = err.find("USB cable listener closed (en5 127.0.0.1)\n");
    const size_t opened = err.find("listening on the USB cable to a Mac too: en5 127.0.0.2\n");
    ASSERT_NE(closed, std::string::npos) << err;
    ASSERT_NE(opened, std::string::npos) << err;
    EXPECT_LT(closed, opened);
    ASSERT_GE(r->usb_listen_fd, 0);
    EXPECT_EQ(bound_address(r->usb_listen_fd), "127.0.0.2");
    EXPECT_STREQ(r->usb_address, "127.0.0.2");

    // Unplugged: closed with its line and 1, then 0 with nothing to close.
    unplugged();
    EXPECT_EQ(follow(&err), 1);
    EXPECT_NE(err.find("USB cable listener closed (en5 127.0.0.2)\n"), std::string::npos) << err;
    EXPECT_EQ(r->usb_listen_fd, -1);
    EXPECT_EQ(r->usb_ifindex, 0u);
    EXPECT_STREQ(r->usb_address, "");
    EXPECT_STREQ(r->usb_ifname, "");
    EXPECT_EQ(follow(&err), 0);
    EXPECT_EQ(err, "");
}

// A listener that cannot be opened is reported each time and tried again at the next call; the
// link switched off leaves everything alone.
TEST_F(UsbListener, AFailedListenIsTriedAgainAndTheSwitchOffDoesNothing) {
    std::string err;
    cable("192.0.2.9"); // not an address of this machine: bind fails
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(follow(&err), 1);
        EXPECT_NE(err.find("could not listen on the USB cable (en5 192.0.2.9)\n"),
                  std::string::npos)
            << err;
        EXPECT_EQ(r->usb_listen_fd, -1);
    }
    cable("127.0.0.1");
    EXPECT_EQ(follow(&err), 1);
    EXPECT_GE(r->usb_listen_fd, 0) << err;

    r->usb_link_on = false;
    unplugged();
    const int open = r->usb_listen_fd;
    EXPECT_EQ(follow(&err), 0);
    EXPECT_EQ(r->usb_listen_fd, open);
    EXPECT_EQ(err, "");
}

// Listeners on the other interfaces: one tied to each up, non-loopback interface with an
// address that no listener of its own follows (here "eth0", the interface list's name for the
// real loopback index so the socket can be tied), none for the loopback, a bridge, a USB cable
// to a Mac while the USB link is on, a down interface or with listen-any; kept while the
// interface stays, closed when it goes.
TEST(OtherListeners, FollowTheInterfacesWithoutAListenerOfTheirOwn) {
    linkfake::FakeSysfs sysfs;
    sysfs.add_virtual("lo");
    sysfs.add_virtual("bridge0");
    sysfs.add_usb_interface("en5", linkfake::UsbDevice{});
    sysfs.add_pci_ethernet("eth0");
    sysfs.add_pci_ethernet("eth1");
    linkfake::FakeLinkBackend backend;
    const unsigned lo = if_nametoindex("lo");
    auto r = std::make_unique<mw_receiver>();
    r->usb_link_on = true;
    auto open_count = [&] {
        int n = 0;
        for (int fd : r->other_listen_fd)
            if (fd >= 0) ++n;
        return n;
    };
    backend.set_interfaces({{"lo", "127.0.0.1", lo, true, true},
                            {"bridge0", "169.254.7.1", lo + 101},
                            {"en5", "169.254.20.3", lo + 102},
                            {"eth1", "192.168.2.5", lo + 103, false},
                            {"eth0", "192.168.1.5", lo},
                            {"eth0", "192.168.1.6", lo}});
    testing::internal::CaptureStderr();
    EXPECT_EQ(mw_other_listeners_follow(r.get(), 0), 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("listening on eth0 too (refused there unless it is a cable)\n"),
              std::string::npos)
        << err;
    ASSERT_EQ(open_count(), 1) << err;
    EXPECT_EQ(r->other_ifindex[0], lo);
    unsigned tied = 0;
    ASSERT_EQ(mw_sock_bound_ifindex(r->other_listen_fd[0], &tied), 0);
    EXPECT_EQ(tied, lo);
    EXPECT_EQ(mw_other_listeners_follow(r.get(), 0), 0); // unchanged
    EXPECT_EQ(open_count(), 1);

    backend.set_interfaces({{"lo", "127.0.0.1", lo, true, true}});
    EXPECT_EQ(mw_other_listeners_follow(r.get(), 0), 1);
    EXPECT_EQ(open_count(), 0);

    // A USB cable to a Mac is the USB listener's while the link is on, else one of these.
    backend.set_interfaces({{"lo", "127.0.0.1", lo, true, true}, {"en5", "169.254.20.3", lo}});
    EXPECT_EQ(mw_other_listeners_follow(r.get(), 0), 0);
    EXPECT_EQ(open_count(), 0);
    r->usb_link_on = false;
    testing::internal::CaptureStderr();
    EXPECT_EQ(mw_other_listeners_follow(r.get(), 0), 1);
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(open_count(), 1) << err;
    mw_other_listeners_close(r.get());
    EXPECT_EQ(open_count(), 0);

    r->listen_any = true;
    backend.set_interfaces({{"eth0", "192.168.1.5", lo}});
    EXPECT_EQ(mw_other_listeners_follow(r.get(), 0), 0);
    EXPECT_EQ(open_count(), 0);
    mw_other_listeners_close(r.get());
}

// The report's lines in their order, and the slots it fills.
TEST(AddressReport, WarnsForTheFirstThreeAndNamesWhatItFinds) {
    linkfake::FakeSysfs sysfs;
    sysfs.add_virtual("bridge0");
    sysfs.add_usb_interface("en5", linkfake::UsbDevice{});
    sysfs.add_pci_ethernet("eth0");
    sysfs.add_wifi("wlan0");
    linkfake::FakeLinkBackend backend;
    struct Case {
        const char *name;
        std::vector<Iface> list;
        const char *lines;
        std::vector<std::string> slots;
    } cases[] = {
        {"no addresses",
         {{"lo", "127.0.0.1", 1, true, true}},
         "MarlowaveReceiver: warning, no bridge IP detected (169.254.x.x)\n"
         "MarlowaveReceiver: warning, no direct USB-NCM/link-local IP detected\n"
         "MarlowaveReceiver: warning, no LAN IP detected (RFC1918 IPv4)\n"
         "MarlowaveReceiver: listening on TCP port 54321\n",
         {"", "", "", "", ""}},
        {"no bridge, the rest there",
         {{"lo", "127.0.0.1", 1, true, true},
          {"en5", "169.254.20.3"},
          {"eth0", "192.168.1.5"},
          {"wlan0", "10.0.0.7"}},
         "MarlowaveReceiver: warning, no bridge IP detected (169.254.x.x)\n"
         "MarlowaveReceiver: Direct USB-NCM IP = 169.254.20.3\n"
         "MarlowaveReceiver: Local network IP = 192.168.1.5\n"
         "MarlowaveReceiver: Ethernet IP = 192.168.1.5\n"
         "MarlowaveReceiver: Wi-Fi IP = 10.0.0.7\n"
         "MarlowaveReceiver: listening on TCP port 54321\n",
         {"", "169.254.20.3", "192.168.1.5", "192.168.1.5", "10.0.0.7"}},
        {"bridge and Wi-Fi only",
         {{"bridge0", "169.254.7.1"}, {"wlan0", "10.0.0.7"}},
         "MarlowaveReceiver: Thunderbolt Bridge IP = 169.254.7.1\n"
         "MarlowaveReceiver: warning, no direct USB-NCM/link-local IP detected\n"
         "MarlowaveReceiver: Local network IP = 10.0.0.7\n"
         "MarlowaveReceiver: Wi-Fi IP = 10.0.0.7\n"
         "MarlowaveReceiver: listening on TCP port 54321\n",
         {"169.254.7.1", "", "10.0.0.7", "", "10.0.0.7"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        backend.set_interfaces(c.list);
        char slots[5][64];
        memset(slots, 'x', sizeof slots); // whatever was there goes
        char *text = nullptr;
        size_t size = 0;
        FILE *out = open_memstream(&text, &size);
        ASSERT_NE(out, nullptr);
        mw_address_report(slots, MW_RECEIVER_PORT, out);
        fclose(out);
        EXPECT_EQ(std::string(text, size), c.lines);
        free(text);
        for (int i = 0; i < 5; i++)
            EXPECT_EQ(slots[i], c.slots[static_cast<size_t>(i)]) << i;
    }
}

} // namespace
