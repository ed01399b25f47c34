/*
 * Checks how the receiver finds its local addresses, recognises a Mac behind a USB interface,
 * classifies a connection by link kind and ranks the candidate links. FakeLinkBackend supplies the
 * interface list and FakeSysfs the device tree. Neither is passed to the functions under test, so
 * they work by being alive and have to exist before the call and outlast it. Most tests walk a
 * table: set the interface list, call one function, compare the result. The socket tests use real
 * TCP connections and only fake what the interface list says about them.
 */
#include "receiver/link/addresses.h"
#include "receiver/link/link_kind.h"
#include "receiver/link/usb_link.h"

#include "tests/receiver/link/transport/transport_util.h"
#include "tests/support/linkfakes/fake_sysfs.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <net/if.h>

using namespace transport;
using linkfake::FakeLinkBackend;
using linkfake::FakeSysfs;
using linkfake::Iface;
using linkfake::UsbDevice;

namespace {

// A machine with every kind of path: the fake interface list and its sysfs tree.
struct Machine {
    FakeSysfs sysfs;
    FakeLinkBackend backend;
    Machine() {
        sysfs.add_virtual("lo");
        sysfs.add_virtual("bridge0");
        sysfs.add_virtual("bridge1");
        sysfs.add_pci_ethernet("en0");
        sysfs.add_wifi("en1");
        // The four USB entries separate the conditions for being a Mac. en5 qualifies by product
        // id 1905 although its name does not begin with "Mac", and en6 by its name although its
        // product differs. en7 has the right vendor but neither of these, and en8 has both but
        // another vendor.
        sysfs.add_usb_interface("en5", UsbDevice{"05ac", "1905", "iBridge"});
        sysfs.add_usb_interface("en6", UsbDevice{"05ac", "12a8", "MacBook Pro"});
        sysfs.add_usb_interface("en7", UsbDevice{"05ac", "12a8", "iPhone"});
        sysfs.add_usb_interface("en8", UsbDevice{"0bda", "1905", "Mac adapter"});
    }
};

// Turns a failed lookup into "-", so the tables can hold an address or its absence in one string.
// The text is copied into the result before buf goes out of scope.
std::string text_of(int (*fn)(char *, size_t)) {
    char buf[64];
    return fn(buf, sizeof buf) == 0 ? buf : "-";
}

} // namespace

TEST(LinkNames, BridgeNames) {
    // The number behind "bridge" may be at most 99, and it is the value that counts, not the
    // digits: "bridge000" passes with three while "bridge100" does not.
    for (const char *yes : {"bridge0", "bridge1", "bridge07", "bridge99", "bridge000"})
        EXPECT_TRUE(mw_net_is_bridge_name(yes)) << yes;
    // The twenty-digit name is there so that a number too large for an integer is refused and does
    // not wrap round to a small one.
    for (const char *no : {"bridge", "bridge100", "bridge0a", "bridge-1", "xbridge0", "Bridge0",
                           "br0", "", "bridge99999999999999999999"})
        EXPECT_FALSE(mw_net_is_bridge_name(no)) << no;
    EXPECT_FALSE(mw_net_is_bridge_name(nullptr));
}

// A 169.254 address wins over an earlier routed one, and among several the first in the list wins.
// Without one, the first bridge address is used. In the case that yields "-", en0 is not a bridge,
// bridge100 is outside the accepted names and bridge0 has no address.
TEST(LinkAddresses, BridgeAddressPrefersTheFirstLinkLocalOne) {
    struct Case {
        std::vector<Iface> list;
        std::string want;
    } cases[] = {
        {{{"bridge0", "192.168.2.5"}, {"bridge1", "169.254.7.9"}}, "169.254.7.9"},
        {{{"bridge0", "169.254.1.1"}, {"bridge1", "169.254.7.9"}}, "169.254.1.1"},
        {{{"bridge0", "192.168.2.5"}, {"bridge1", "10.0.0.1"}}, "192.168.2.5"},
        {{{"bridge0", "10.0.0.1"}, {"bridge1", "169.254.3.3"}, {"bridge2", "169.254.4.4"}},
         "169.254.3.3"},
        {{{"en0", "169.254.9.9"}, {"bridge100", "169.254.1.2"}, {"bridge0", ""}}, "-"},
        {{}, "-"},
    };
    for (const Case &c : cases) {
        FakeLinkBackend backend;
        backend.set_interfaces(c.list);
        EXPECT_EQ(text_of(mw_net_bridge_addresses), c.want);
    }
}

TEST(LinkAddresses, BridgeLooksAtSixteenEntriesAtMost) {
    FakeLinkBackend backend;
    std::vector<Iface> list;
    for (int i = 0; i < 16; ++i)
        list.push_back({"bridge" + std::to_string(i), "10.0.0." + std::to_string(i + 1)});
    list.push_back({"bridge16", "169.254.1.1"});
    backend.set_interfaces(list);
    EXPECT_EQ(text_of(mw_net_bridge_addresses), "10.0.0.1");
}

TEST(LinkAddresses, AddressTextMustFitTheBuffer) {
    FakeLinkBackend backend;
    backend.set_interfaces({{"bridge0", "169.254.100.200"}});
    // The address has 15 characters and needs a sixteenth byte for its terminator, so 16 fits
    // exactly and 15 has to fail instead of giving a cut address.
    char buf[16];
    EXPECT_EQ(mw_net_bridge_addresses(buf, 16), 0);
    EXPECT_STREQ(buf, "169.254.100.200");
    EXPECT_EQ(mw_net_bridge_addresses(buf, 15), -1);
    // When the list cannot be read, the address lookup returns -1 and the index lookup returns 0,
    // the same results as when no bridge is found.
    backend.fail_list = true;
    EXPECT_EQ(mw_net_bridge_addresses(buf, 16), -1);
    EXPECT_EQ(mw_net_bridge_ifindex(), 0u);
}

// The index follows the same choice as the address: bridge1 with its link-local address gives 9,
// although bridge0 with index 4 comes first.
TEST(LinkAddresses, BridgeIndex) {
    FakeLinkBackend backend;
    backend.set_interfaces(
        {{"bridge0", "", 4}, {"en0", "10.0.0.2", 5}, {"bridge1", "169.254.1.1", 9}});
    EXPECT_EQ(mw_net_bridge_ifindex(), 9u);
    backend.set_interfaces({{"en0", "10.0.0.2", 5}});
    EXPECT_EQ(mw_net_bridge_ifindex(), 0u);
}

// The bridge listener's interface is the one holding the bridge's address (a link-local one
// after a routed one), with its name and index; none when an output is short.
TEST(LinkAddresses, BridgeInterfaceHoldsTheBridgeAddress) {
    FakeLinkBackend backend;
    backend.set_interfaces(
        {{"bridge0", "10.0.0.2", 4}, {"en0", "169.254.9.9", 5}, {"bridge1", "169.254.1.1", 9}});
    char name[16] = "", address[64] = "";
    unsigned index = 0;
    ASSERT_EQ(mw_net_bridge_interface(name, sizeof name, address, sizeof address, &index), 0);
    EXPECT_STREQ(name, "bridge1");
    EXPECT_STREQ(address, "169.254.1.1");
    EXPECT_EQ(index, 9u);
    // "bridge1" is seven characters and needs eight bytes, so the call fails and no shortened name
    // is returned.
    char tiny[7];
    EXPECT_EQ(mw_net_bridge_interface(tiny, sizeof tiny, nullptr, 0, nullptr), -1);
    backend.set_interfaces({{"bridge0", "169.254.1.1", 3}, {"lo", "127.0.0.1", 1, true, true}});
    EXPECT_EQ(mw_net_loopback_ifindex(), 1u);
    // With only en0 listed there is neither a bridge nor a loopback entry, so the first call fails
    // and the second gives 0.
    backend.set_interfaces({{"en0", "10.0.0.2", 5}});
    EXPECT_EQ(mw_net_bridge_interface(nullptr, 0, nullptr, 0, &index), -1);
    EXPECT_EQ(mw_net_loopback_ifindex(), 0u);
}

TEST(LinkAddresses, UsbNcmAndLocalNetwork) {
    Machine m;
    struct Case {
        std::vector<Iface> list;
        std::string ncm, ethernet, wifi, lan;
    } cases[] = {
        {{{"lo", "127.0.0.1"},
          {"en0", "192.168.1.20"},
          {"en1", "10.1.2.3"},
          {"en5", "169.254.20.1"}},
         "169.254.20.1",
         "192.168.1.20",
         "10.1.2.3",
         "192.168.1.20"},
        // Wi-Fi only: the local network is the Wi-Fi address.
        {{{"en1", "172.16.0.9"}}, "-", "-", "172.16.0.9", "172.16.0.9"},
        // Public and off-range addresses are not private; unknown interfaces are skipped.
        {{{"en0", "8.8.8.8"}, {"en1", "172.32.0.1"}, {"en9", "192.168.7.7"}}, "-", "-", "-", "-"},
        // Link-local on eth*, loopback and tunnel names never count.
        {{{"lo", "169.254.1.1"}, {"utun0", "10.0.0.1"}, {"eth2", "169.254.5.5"}},
         "169.254.5.5",
         "-",
         "-",
         "-"},
        // Bridges are not Ethernet in the system's list.
        {{{"bridge0", "192.168.2.1"}}, "-", "-", "-", "-"},
    };
    for (const Case &c : cases) {
        m.backend.set_interfaces(c.list);
        EXPECT_EQ(text_of(mw_net_usb_ncm_address), c.ncm);
        EXPECT_EQ(text_of(mw_net_ethernet_address), c.ethernet);
        EXPECT_EQ(text_of(mw_net_wifi_address), c.wifi);
        EXPECT_EQ(text_of(mw_net_lan_address), c.lan);
    }
}

// The ids are hexadecimal text in the tree and numbers in the results: 05ac is 1452 and 1905 is
// 6405. An empty fact is looked up further up at the hub, but a vendor that is present and not a
// number fails the whole lookup.
TEST(UsbLink, DeviceFactsOfAnInterface) {
    FakeSysfs sysfs;
    sysfs.add_usb_interface("en5", UsbDevice{"05ac", "1905", "Mac"});
    sysfs.add_usb_interface("en6", UsbDevice{"", "1905", "Mac"});
    sysfs.add_usb_interface("en7", UsbDevice{"zz", "1905", "Mac"});
    sysfs.add_usb_interface("en8", UsbDevice{"05ac", "", ""});
    // Two of the characters in this name take two bytes each in UTF-8, which the short buffers at
    // the end rely on.
    sysfs.add_usb_interface("en9", UsbDevice{"05ac", "1905", "Mac \xc3\xa9t\xc3\xa9"});
    sysfs.add_pci_ethernet("en0");
    sysfs.add_virtual("bridge0");
    sysfs.add_escaping("en4", "/sys/class/net/lo");
    struct Case {
        const char *ifname;
        int rc;
        int32_t vendor, product;
        const char *name;
    } cases[] = {
        {"en5", 0, 1452, 6405, "Mac"},
        // Without its own vendor id the device falls back to the hub's (Linux Foundation).
        {"en6", 0, 0x1d6b, 6405, "Mac"},
        {"en7", -1, 0, 0, ""},                       // a vendor that is not a number does not count
        {"en8", 0, 1452, 2, "xHCI Host Controller"}, // missing facts come from the hub
        {"en0", -1, 0, 0, ""},                       // a PCI device has no USB facts
        {"bridge0", -1, 0, 0, ""},
        {"en4", -1, 0, 0, ""}, // never outside the tree
        {"nope", -1, 0, 0, ""},
        {"../en5", -1, 0, 0, ""},
    };
    for (const Case &c : cases) {
        // The outputs start with junk so that the failing cases prove they are cleared: the table
        // expects 0, 0 and an empty name, not the old values.
        int32_t vendor = 77, product = 77;
        char name[64] = "junk";
        EXPECT_EQ(mw_usb_device_of_interface(c.ifname, &vendor, &product, name, sizeof name), c.rc)
            << c.ifname;
        EXPECT_EQ(vendor, c.vendor) << c.ifname;
        EXPECT_EQ(product, c.product) << c.ifname;
        EXPECT_STREQ(name, c.name) << c.ifname;
    }
    // The name is cut to the buffer without splitting a character.
    char small[7];
    EXPECT_EQ(mw_usb_device_of_interface("en9", nullptr, nullptr, small, sizeof small), 0);
    EXPECT_STREQ(small, "Mac \xc3\xa9");
    // One byte less leaves room for only half of that character, so the name ends after the space.
    char tiny[6];
    EXPECT_EQ(mw_usb_device_of_interface("en9", nullptr, nullptr, tiny, sizeof tiny), 0);
    EXPECT_STREQ(tiny, "Mac ");
}

// The first matching entry of the list wins, so en6 is chosen over en5 when it is listed first. A
// match also has to be up, have an IPv4 address and carry an "en" name.
TEST(UsbLink, FindsTheInterfaceOfAMac) {
    Machine m;
    struct Case {
        std::vector<Iface> list;
        std::string name, address;
        unsigned index;
    } cases[] = {
        {{{"en0", "192.168.1.2", 2}, {"en5", "169.254.20.1", 7}}, "en5", "169.254.20.1", 7},
        {{{"en6", "169.254.30.1", 8}, {"en5", "169.254.20.1", 7}}, "en6", "169.254.30.1", 8},
        // An Apple device that is not a Mac, and a Mac name on another vendor.
        {{{"en7", "169.254.1.1", 3}, {"en8", "169.254.1.2", 4}}, "-", "-", 0},
        // Down, without IPv4, or not an "en" name.
        {{{"en5", "169.254.20.1", 7, false}, {"en6", "", 8}, {"bridge0", "169.254.1.1", 1}},
         "-",
         "-",
         0},
    };
    for (const Case &c : cases) {
        m.backend.set_interfaces(c.list);
        // The outputs start with the values the failing cases expect, so a call that finds nothing
        // has to leave them as they are.
        char name[16] = "-", address[64] = "-";
        unsigned index = 0;
        int rc = mw_usb_find_mac_interface(name, sizeof name, address, sizeof address, &index);
        EXPECT_EQ(rc, c.name == "-" ? -1 : 0);
        EXPECT_EQ(std::string(name), c.name);
        EXPECT_EQ(std::string(address), c.address);
        EXPECT_EQ(index, c.index);
    }
    m.backend.set_interfaces({{"en5", "169.254.20.1", 7}});
    // Each output may be left out, which turns the call into a plain test for a Mac being present.
    EXPECT_EQ(mw_usb_find_mac_interface(nullptr, 0, nullptr, 0, nullptr), 0);
    char address[12];
    EXPECT_EQ(mw_usb_find_mac_interface(nullptr, 0, address, sizeof address, nullptr), -1);
}

// The accepted words are 1, on, true and yes, in either case and with white space around them. The
// whole remaining text has to be the word, so "yes no" and "onon" are off, as are empty and null
// text.
TEST(UsbLink, SwitchWords) {
    struct Case {
        const char *text;
        bool on;
    } cases[] = {{"1", true},
                 {"on", true},
                 {"TRUE", true},
                 {"  YES  \n", true},
                 {"yes no", false},
                 {"", false},
                 {"   ", false},
                 {"0", false},
                 {"off", false},
                 {"yess", false},
                 {"onon", false},
                 {"\tOn\r\n", true},
                 {"1234567890123456", false},
                 {nullptr, false}};
    for (const Case &c : cases)
        EXPECT_EQ(mw_switch_word_on(c.text), c.on) << (c.text ? c.text : "(none)");
}

// The variable is asked first and, once set, settles the matter even when it is empty. The file
// counts only when the variable is unset. With neither, the link is on, but an empty file turns it
// off, so a missing file and an empty one are different answers.
TEST(UsbLink, SwitchFromVariableOrFile) {
    struct Case {
        std::optional<std::string> env;
        std::optional<std::string> file;
        bool on;
    } cases[] = {
        {std::nullopt, std::nullopt, true},
        {std::nullopt, " YES \n", true},
        {std::nullopt, "yes please", false},
        {std::nullopt, "", false},
        {"", "on", false}, // an empty variable decides alone
        {"on", "off", true},
        {"off", "on", false},
        {std::nullopt, std::string(100, ' ') + "on", false}, // past the 63 bytes that are read
    };
    for (const Case &c : cases) {
        // Home directory and variable are set up anew in each round, so a file from one case
        // cannot reach the next.
        mwtest::TempHome home;
        mwtest::ScopedEnv env("MW_RECEIVER_USB_LINK", c.env);
        if (c.file) home.put_support_file("usb-link", *c.file);
        EXPECT_EQ(mw_usb_link_switch(), c.on)
            << (c.env ? *c.env : "(unset)") << " / " << (c.file ? *c.file : "(no file)");
        EXPECT_EQ(mw_usb_link_enabled(false), c.on);
        // With true as its argument the function answers no whatever the switch says; with false
        // it follows the switch.
        EXPECT_FALSE(mw_usb_link_enabled(true));
    }
    // Without HOME there is no place to look for the file, and the answer is the same as for a
    // missing file: on.
    mwtest::ScopedEnv no_home("HOME", std::nullopt);
    mwtest::ScopedEnv env("MW_RECEIVER_USB_LINK", std::nullopt);
    EXPECT_TRUE(mw_usb_link_switch());
}

// The kind comes from the interface the connection came in on (its listener's, as the interface
// list names that index), never from the address it was sent to.
TEST(LinkKind, OfASocketByTheInterfaceItCameInOn) {
    Machine m;
    // The real index of lo is needed because the connection below is a real one over loopback. The
    // fake list then gives that index to a different interface name in each round, so the same
    // socket appears to have come in over a bridge, a USB port or Wi-Fi.
    const unsigned lo = if_nametoindex("lo");
    ASSERT_NE(lo, 0u);
    TcpPair tied(lo);
    struct Case {
        const char *ifname;
        mw_link_kind kind;
        const char *name;
    } cases[] = {
        {"bridge0", MW_LINK_KIND_THUNDERBOLT, "Thunderbolt"},
        {"en5", MW_LINK_KIND_USB, "USB"},     // product 6405
        {"en6", MW_LINK_KIND_USB, "USB"},     // a name beginning "Mac"
        {"en7", MW_LINK_KIND_OTHER, "other"}, // an Apple device, not a Mac
        {"en8", MW_LINK_KIND_OTHER, "other"}, // not Apple
        {"en1", MW_LINK_KIND_OTHER, "other"}, // Wi-Fi
        {"lo", MW_LINK_KIND_OTHER, "other"},
    };
    for (const Case &c : cases) {
        // The local address sits on another interface: it does not count.
        m.backend.set_interfaces({{"en0", "127.0.0.1", lo + 100}, {c.ifname, "10.9.9.9", lo}});
        char addr[64];
        mw_link_kind kind = mw_link_kind_of_socket(tied.server, addr, sizeof addr);
        EXPECT_EQ(kind, c.kind) << c.ifname;
        EXPECT_STREQ(mw_link_kind_name(kind), c.name);
        EXPECT_STREQ(addr, "127.0.0.1");
    }
    // A connection on a listener tied to no interface is other even when the address it was sent
    // to is the bridge's.
    TcpPair untied;
    m.backend.set_interfaces({{"bridge0", "127.0.0.1", lo}});
    char addr[64];
    EXPECT_EQ(mw_link_kind_of_socket(untied.server, addr, sizeof addr), MW_LINK_KIND_OTHER);
    EXPECT_STREQ(addr, "127.0.0.1");
    // The tied interface is not in the list.
    m.backend.set_interfaces({{"bridge0", "169.254.1.1", lo + 100}});
    EXPECT_EQ(mw_link_kind_of_socket(tied.server, addr, sizeof addr), MW_LINK_KIND_OTHER);
    // A descriptor that is not a socket gives the kind "other" and the text "?", so the address
    // buffer is filled even then.
    EXPECT_EQ(mw_link_kind_of_socket(-1, addr, sizeof addr), MW_LINK_KIND_OTHER);
    EXPECT_STREQ(addr, "?");
}

TEST(LinkKind, NamesAndAcceptance) {
    EXPECT_STREQ(mw_link_kind_name(7), "other");
    EXPECT_STREQ(mw_link_kind_name(-1), "other");
    // When the flag is set only kinds 1 and 2 are accepted. When it is not, each value passes,
    // even ones that name no kind.
    for (mw_link_kind k : {0, 1, 2, 3, -1}) {
        EXPECT_EQ(mw_link_kind_accepted(k, true), k == 1 || k == 2) << k;
        EXPECT_TRUE(mw_link_kind_accepted(k, false)) << k;
    }
}

// A move needs all of these: the current kind is 2, the other link is available and the time is
// above 12 ms, so 12.0 stays and 12.1 moves. A comparison alone would keep NaN in place but let
// infinity through, so infinity needs its own check. Other kinds, even the unknown 5, are returned
// unchanged.
TEST(LinkKind, NextSessionMovesFromASlowUsbToThunderbolt) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        mw_link_kind current;
        bool tb;
        double ms;
        mw_link_kind next;
    } cases[] = {{2, true, 12.0, 2}, {2, true, 12.1, 1}, {2, false, 50.0, 2}, {2, true, nan, 2},
                 {2, true, inf, 2},  {1, true, 50.0, 1}, {0, true, 50.0, 0},  {5, true, 50.0, 5}};
    for (const Case &c : cases)
        EXPECT_EQ(mw_link_next_kind(c.current, c.tb, c.ms), c.next) << c.current << " " << c.ms;
}

TEST(LinkKind, SocketBuffersByKind) {
    FakeLinkBackend backend;
    TcpPair pair;
    EXPECT_EQ(mw_link_set_socket_buffers(pair.server, MW_LINK_KIND_USB), 0);
    EXPECT_EQ(mw_link_set_socket_buffers(pair.server, MW_LINK_KIND_THUNDERBOLT), 0);
    EXPECT_EQ(mw_link_set_socket_buffers(pair.server, MW_LINK_KIND_OTHER), 0);
    // The fake keeps the sizes in the order they were asked for: 8 MiB for USB, 4 MiB for the
    // other two.
    EXPECT_EQ(backend.asked(), (std::vector<int>{8388608, 4194304, 4194304}));
    // Linux may cap the requested size and reports a doubled figure, so the test only asks for a
    // positive value.
    int snd = 0;
    socklen_t len = sizeof snd;
    getsockopt(pair.server, SOL_SOCKET, SO_SNDBUF, &snd, &len);
    EXPECT_GT(snd, 0);
    EXPECT_EQ(mw_link_set_socket_buffers(-1, MW_LINK_KIND_USB), -1);
    // With larger requests refused by the backend, the failure has to reach the caller as -1.
    backend.refuse_above = 1;
    EXPECT_EQ(mw_link_set_socket_buffers(pair.server, MW_LINK_KIND_USB), -1);
}

// Kind 1 comes before 2 and 2 before 3, while kind 0 and unusable links are dropped. Links of the
// same kind are ordered by name as text, so "en10" comes before "en7" because '1' sorts before
// '7'.
TEST(LinkKind, PreferenceAmongCandidates) {
    auto link = [](const char *name, int kind, int usable) {
        // The braces zero the fields that are not set here, so no leftover value can affect the
        // ranking.
        mw_link l{};
        snprintf(l.ifname, sizeof l.ifname, "%s", name);
        l.kind = kind;
        l.usable = usable;
        return l;
    };
    struct Case {
        std::vector<mw_link> links;
        // An index into links to pass over, or -1 for none. The entries of order are indexes too,
        // not kinds.
        int leave_out;
        std::vector<int> order;
    } cases[] = {
        {{link("en7", 2, 1), link("en10", 2, 1)}, -1, {1, 0}},
        {{link("en5", 2, 1), link("bridge0", 1, 1)}, -1, {1, 0}},
        {{link("bridge0", 1, 0), link("en5", 2, 1)}, -1, {1}},
        {{link("en0", 0, 1), link("en1", 3, 1), link("en5", 2, 1)}, -1, {2, 1}},
        {{link("bridge0", 1, 1), link("en5", 2, 1), link("en6", 2, 1)}, 0, {1, 2}},
        {{link("bridge0", 0, 1)}, -1, {}},
        {{}, -1, {}},
    };
    for (const Case &c : cases) {
        int n = static_cast<int>(c.links.size());
        int best = mw_link_pick_best(c.links.data(), n);
        // mw_link_pick_best cannot leave a link out, so it is only compared where the order covers
        // all of them. It has to agree with the first entry, or give -1 when there is none.
        if (c.leave_out < 0) {
            EXPECT_EQ(best, c.order.empty() ? -1 : c.order[0]);
        }
        int out[8];
        int written = mw_link_order(c.links.data(), n, c.leave_out, out, 8);
        EXPECT_EQ(std::vector<int>(out, out + written), c.order);
        if (c.order.size() > 1) {
            // An output with one slot is not an error: the best link is written and the count says
            // 1.
            int one[1];
            EXPECT_EQ(mw_link_order(c.links.data(), n, c.leave_out, one, 1), 1);
            EXPECT_EQ(one[0], c.order[0]);
        }
    }
}
