// The sender's choice among browsed records: which receivers, which addresses in which order,
// and that nothing from the network is taken for a host name. The records come from the
// modelled registry as the receiver publishes them.
#include "tools/test-sender/receiver_browse.h"
#include "tests/support/dnssd_txt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using mwtest::txt_of;

// Builds a browsed record in which only the name, the resolved address, the port and the TXT
// entries vary.
mw_dnssd_found record(const std::string &name, const std::string &resolved, uint16_t port,
                      const std::vector<std::string> &txt) {
    return {0, name, "_marlowave._tcp", "local", "imac.local", resolved, port, txt_of(txt)};
}

TEST(SenderBrowse, AddressesComeFromTheRecordFirstThenTheResolvedHost) {
    // An empty name asks for every receiver. first_addresses is compared with the first receiver
    // only, so in the merging case the second one is checked by name alone.
    struct Case {
        const char *what;
        std::vector<mw_dnssd_found> found;
        std::string name;
        std::vector<std::string> names, first_addresses;
    };
    const std::vector<Case> cases = {
        {"the record's ip, the paths, then the host; each once",
         {record("Marlowave a", "10.0.0.9", 54321,
                 {"name=Marlowave a", "ip=10.0.0.2", "tbIP=169.254.1.2", "wifiIP=10.0.0.2",
                  "netIP=192.168.1.4"})},
         "",
         {"Marlowave a"},
         {"10.0.0.2", "169.254.1.2", "192.168.1.4", "10.0.0.9"}},
        {"host names, IPv6 and garbage in the record are not addresses",
         {record("Marlowave a", "fe80::1", 54321,
                 {"ip=evil.example", "tbIP=fe80::2%en0", "usbIP=10.0.0.300", "wifiIP=10.1.1.1"})},
         "",
         {"Marlowave a"},
         {"10.1.1.1"}},
        {"this host, broadcast and multicast are not a receiver's address",
         {record("Marlowave a", "0.0.0.0", 54321,
                 {"ip=0.0.0.0", "tbIP=255.255.255.255", "usbIP=224.0.0.251",
                  "netIP=239.255.255.250", "ethernetIP=223.255.255.254", "wifiIP=10.0.0.255"})},
         "",
         {"Marlowave a"},
         {"223.255.255.254", "10.0.0.255"}},
        {"a record with only such addresses is no receiver",
         {record("Marlowave a", "255.255.255.255", 54321, {"ip=0.0.0.0", "tbIP=240.0.0.1"})},
         "",
         {},
         {}},
        {"no address left: no receiver",
         {record("Marlowave a", "fe80::1", 54321, {"ip=not detected"})},
         "",
         {},
         {}},
        {"two records of one receiver merge; another receiver follows",
         {record("Marlowave a", "10.0.0.2", 54321, {"ip=10.0.0.2"}),
          record("Marlowave b", "10.0.0.3", 54321, {"ip=10.0.0.3"}),
          record("Marlowave a", "172.16.0.2", 54321, {"ip=172.16.0.2"})},
         "",
         {"Marlowave a", "Marlowave b"},
         {"10.0.0.2", "172.16.0.2"}},
        {"a name picks its receiver",
         {record("Marlowave a", "10.0.0.2", 54321, {}), record("Marlowave b", "10.0.0.3", 6000, {})},
         "Marlowave b",
         {"Marlowave b"},
         {"10.0.0.3"}},
        {"a malformed TXT record still leaves the resolved host",
         {{0, "Marlowave a", "_marlowave._tcp", "local", "h", "10.0.0.2", 54321, {9, 'i', 'p'}}},
         "",
         {"Marlowave a"},
         {"10.0.0.2"}},
    };
    for (const Case &c : cases) {
        auto got = sender_browse::receivers(c.found, c.name);
        std::vector<std::string> names;
        for (const auto &r : got) names.push_back(r.name);
        EXPECT_EQ(names, c.names) << c.what;
        // Some cases expect no receiver, and got[0] must not be read then; the comparison of names
        // has already checked that the list is empty.
        if (!got.empty()) {
            EXPECT_EQ(got[0].addresses, c.first_addresses) << c.what;
        }
    }
}

TEST(SenderBrowse, NamesAreShownWithoutControlCharacters) {
    struct Case {
        const char *what;
        std::string name, shown;
    };
    // Only the control bytes go: the printable rest of an escape sequence, such as ]0;x, stays as
    // harmless text. C2 9B is the control U+009B in UTF-8, C0 9B an overlong form of ESC, ED A0 80
    // a surrogate, and E2 80 lacks its third byte. Some literals are split because a hex escape
    // would otherwise swallow the letter after it, as \x07 followed by b would.
    const std::vector<Case> cases = {
        {"plain", "Marlowave a", "Marlowave a"},
        {"an escape sequence loses its control bytes", "a\x1b]0;x\x07" "b\x1b[2Jc", "a]0;xb[2Jc"},
        {"newline, tab, DEL", "a\nb\tc\x7f", "abc"},
        {"UTF-8 is kept", "Ann\xe2\x80\x99s iMac \xc3\xa9\xf0\x9f\x96\xa5",
         "Ann\xe2\x80\x99s iMac \xc3\xa9\xf0\x9f\x96\xa5"},
        {"C1 controls in UTF-8 and raw", "a\xc2\x9b" "2Jb\x9b" "c", "a2Jbc"},
        {"overlong, surrogate, truncated", "a\xc0\x9b\xed\xa0\x80" "b\xe2\x80", "ab"},
    };
    for (const Case &c : cases) EXPECT_EQ(sender_browse::printable(c.name), c.shown) << c.what;
}

// Goes the whole way through the modelled registry: register, browse, then choose, with the TXT
// bytes as browsing returns them instead of a record made by hand.
TEST(SenderBrowse, TheReceiversPublishedRecordIsFoundWithItsPort) {
    mw_dnssd_model_reset();
    mw_dnssd_use(mw_dnssd_model());
    mw_dnssd_model_set_host("imac.local.", "192.168.7.7");
    auto txt = txt_of({"name=Marlowave imac", "ip=10.9.8.7", "version=1.0.2"});
    // The service points into txt, so txt has to stay alive and unchanged while it is registered.
    mw_dnssd_service svc{0, "Marlowave imac", sender_browse::kServiceType, "local.", 50123,
                         txt.data(), txt.size()};
    mw_dnssd_ref *ref = nullptr;
    ASSERT_EQ(mw_dnssd_register(&svc, &ref), MW_DNSSD_OK);
    std::vector<mw_dnssd_found> found;
    ASSERT_EQ(mw_dnssd_browse(sender_browse::kServiceType, nullptr, 1000, &found), MW_DNSSD_OK);
    auto got = sender_browse::receivers(found, "");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].port, 50123);
    // The published ip comes first, then the address the model gives for the host, the same order
    // as for records made by hand.
    EXPECT_EQ(got[0].addresses, (std::vector<std::string>{"10.9.8.7", "192.168.7.7"}));
    EXPECT_EQ(sender_browse::txt_value(found[0].txt, "version"), "1.0.2");
    // A key that is not in the record reads as an empty string, not as an error.
    EXPECT_EQ(sender_browse::txt_value(found[0].txt, "missing"), "");
    // The registry is shared by the whole process, so the registration is released and the model
    // taken out of use before the next test.
    mw_dnssd_release(ref);
    mw_dnssd_use(nullptr);
    mw_dnssd_model_reset();
}

} // namespace
