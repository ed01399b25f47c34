// Bonjour publication on the modelled registry: which records exist for the bridge, the USB
// cable and listen-any, what their TXT records carry, the not-advertising line; and the nudge
// service's TXT record. One live check against a private avahi-daemon when one can start.
#include "receiver/link/bonjour.h"
#include "tests/support/avahi/private_mdns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Routes the publishing calls to the in-memory registry for one test. The destructor undoes this
// even when an ASSERT leaves the test early, so neither records nor the chosen backend leak into
// the next test. The reset on entry also clears what a test without this guard may have left.
struct UseModel {
    UseModel() {
        mw_dnssd_model_reset();
        mw_dnssd_use(mw_dnssd_model());
    }
    ~UseModel() {
        mw_dnssd_use(nullptr);
        mw_dnssd_model_reset();
    }
};

std::vector<std::string> entries(const mw_dnssd_model_record &r) {
    return mw_dnssd_txt_entries(r.txt.data(), r.txt.size());
}

// Compares the whole "key=value" text, so a wrong value fails just as an absent key does; has_key
// is the one to use for proving that a key is absent whatever its value.
bool has_entry(const mw_dnssd_model_record &r, const std::string &e) {
    auto v = entries(r);
    return std::find(v.begin(), v.end(), e) != v.end();
}

bool has_key(const mw_dnssd_model_record &r, const std::string &key) {
    for (const auto &e : entries(r))
        if (e.rfind(key + "=", 0) == 0) return true;
    return false;
}

// A receiver with a bridge at 169.254.10.2 (interface 7) and nothing else.
mw_bonjour_inputs bridge_only() {
    mw_bonjour_inputs in{};
    in.name = "Marlowave studio";
    in.display_uuid = "5C1F0000-0000-4000-8000-000000000001";
    in.computer = "Studio iMac";
    in.primary = "169.254.10.2";
    in.bridge = "169.254.10.2";
    in.usb_ncm = "";
    // The LAN and Wi-Fi addresses are filled in on purpose: the bridge test compares the complete
    // TXT list, so it would fail if either of them appeared outside listen-any.
    in.lan = "192.168.1.20";
    in.ethernet = "";
    in.wifi = "192.168.1.21";
    in.usb_address = "";
    in.bridge_ifindex = 7;
    in.panel = "5120 x 2880 px (iMac)";
    in.model = "iMac19,1";
    in.os = "13.6";
    in.panel_width = 5120;
    in.panel_height = 2880;
    return in;
}

// An IPv6 zone needs an address before the percent sign and a non-empty name after it, and a
// second percent sign is refused. The last case puts an overlong address before a valid zone, so
// cutting the text at the percent sign must cope with any length.
TEST(NetIpLiteral, AddressTexts) {
    struct Case {
        const char *text;
        bool ip;
    } cases[] = {
        {"169.254.10.2", true},      {"fe80::1%en5", true},     {"fe80::1%en5%x", false},
        {"%en5", false},             {"fe80::1%", false},       {"::1", true},
        {"No network detected", false}, {"", false},            {"300.1.1.1", false},
        {"1:2:3:4:5:6:7:8:9:10:11:12:13:14:15:16:17:18:19:20%e", false},
    };
    for (const Case &c : cases) EXPECT_EQ(mw_net_is_ip_literal(c.text), c.ip) << c.text;
}

TEST(BonjourPublish, TheBridgeRecordCarriesTheWholeTxtInOrder) {
    UseModel m;
    mw_bonjour_inputs in = bridge_only();
    in.tile_presenter = true;
    in.hevc_decode = true;
    mw_bonjour_records recs{};
    mw_bonjour_publish(&recs, &in, 54321);
    auto r = mw_dnssd_model_records();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].ifindex, 7u);
    EXPECT_EQ(r[0].name, "Marlowave studio");
    EXPECT_EQ(r[0].type, "_marlowave._tcp");
    EXPECT_EQ(r[0].port, 54321);
    // Comparing the whole vector checks the order and the absence of further entries at once, so a
    // new TXT key has to be added here at its exact place.
    EXPECT_EQ(entries(r[0]),
              (std::vector<std::string>{"name=Marlowave studio",
                                        "displayUUID=5C1F0000-0000-4000-8000-000000000001",
                                        "computer=Studio iMac", "ip=169.254.10.2",
                                        "tbIP=169.254.10.2", "panel=5120 x 2880 px (iMac)",
                                        "version=1.0.2", "model=iMac19,1", "os=13.6",
                                        "supportsHEVCDecode=1", "supportsRawNV12=1",
                                        "tileProtocol=1", "panelWidth=5120",
                                        "panelHeight=2880"}));
    mw_bonjour_records_withdraw(&recs);
    EXPECT_TRUE(mw_dnssd_model_records().empty());
}

TEST(BonjourPublish, OnlyAUsbCableGivesOneRecordOnItsInterface) {
    UseModel m;
    mw_bonjour_inputs in = bridge_only();
    in.bridge = "";
    in.bridge_ifindex = 0;
    in.primary = "10.20.0.2";
    in.usb_link = true;
    in.usb_listener_open = true;
    in.usb_ifindex = 12;
    in.usb_address = "10.20.0.2";
    mw_bonjour_records recs{};
    testing::internal::CaptureStderr();
    mw_bonjour_publish(&recs, &in, 54321);
    // A cable alone is enough to advertise, so the not-advertising line must stay silent although
    // the bridge is empty.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    auto r = mw_dnssd_model_records();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].ifindex, 12u);
    EXPECT_TRUE(has_entry(r[0], "ip=10.20.0.2"));
    EXPECT_TRUE(has_entry(r[0], "usbIP=10.20.0.2"));
    EXPECT_FALSE(has_key(r[0], "netIP"));
    // The record on the cable is held in usb_ref, so main_ref stays null when there is no bridge
    // to publish on.
    EXPECT_EQ(recs.main_ref, nullptr);
    mw_bonjour_records_withdraw(&recs);
}

TEST(BonjourPublish, NeitherBridgeNorCableSaysSoAndPublishesNothing) {
    UseModel m;
    for (bool usb : {true, false}) {
        SCOPED_TRACE(usb ? "USB link on" : "USB link off");
        mw_bonjour_inputs in = bridge_only();
        in.bridge = "";
        in.bridge_ifindex = 0;
        in.primary = "192.168.1.20";
        // The flag alone changes just the wording of the line: the listener is not open and the
        // cable has no address or interface, so there is still nothing to publish on.
        in.usb_link = usb;
        mw_bonjour_records recs{};
        testing::internal::CaptureStderr();
        mw_bonjour_publish(&recs, &in, 54321);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  usb ? "[bonjour] no Thunderbolt bridge or USB cable to a Mac: not advertising\n"
                      : "[bonjour] no Thunderbolt bridge: not advertising\n");
        EXPECT_TRUE(mw_dnssd_model_records().empty());
    }
    // No address at all (the not-detected text): nothing and no line.
    mw_bonjour_inputs in = bridge_only();
    // bridge_ifindex is still 7 here, which shows that an interface number without an address does
    // not lead to a record.
    in.bridge = "";
    in.primary = "No network detected";
    mw_bonjour_records recs{};
    testing::internal::CaptureStderr();
    mw_bonjour_publish(&recs, &in, 54321);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(mw_dnssd_model_records().empty());
}

TEST(BonjourPublish, ListenAnyPublishesOneRecordEverywhereWithEveryAddress) {
    UseModel m;
    mw_bonjour_inputs in = bridge_only();
    in.listen_any = true;
    in.bridge_ifindex = 0;
    // Two different USB addresses are given, here and in usb_address. The listen-any record has to
    // carry this one as usbIP, and the cable inputs below, which give a record of their own in
    // other tests, must not add a second.
    in.usb_ncm = "fe80::2%enx1";
    in.ethernet = "10.1.1.5";
    in.usb_link = true;
    in.usb_listener_open = true;
    in.usb_ifindex = 12;
    in.usb_address = "10.20.0.2";
    mw_bonjour_records recs{};
    mw_bonjour_publish(&recs, &in, 54321);
    auto r = mw_dnssd_model_records();
    ASSERT_EQ(r.size(), 1u) << "no USB record in listen-any";
    // Interface index 0 stands for every interface in the DNS-SD API, which is why one record is
    // enough.
    EXPECT_EQ(r[0].ifindex, 0u);
    EXPECT_TRUE(has_entry(r[0], "usbIP=fe80::2%enx1"));
    EXPECT_TRUE(has_entry(r[0], "netIP=192.168.1.20"));
    EXPECT_TRUE(has_entry(r[0], "ethernetIP=10.1.1.5"));
    EXPECT_TRUE(has_entry(r[0], "wifiIP=192.168.1.21"));
    mw_bonjour_records_withdraw(&recs);
}

TEST(BonjourPublish, ALongComputerNameIsLeftOutAndPublishingTwiceKeepsTheSecond) {
    UseModel m;
    mw_bonjour_inputs in = bridge_only();
    // With its key the name takes 139 bytes, well within the 255 that a TXT string can hold, so it
    // is a limit on the name itself that drops the entry.
    std::string long_name(130, 'c');
    in.computer = long_name.c_str();
    in.usb_link = true;
    in.usb_listener_open = true;
    in.usb_ifindex = 12;
    in.usb_address = "10.20.0.2";
    mw_bonjour_records recs{};
    mw_bonjour_publish(&recs, &in, 54321);
    in.primary = in.bridge = "169.254.10.9";
    mw_bonjour_publish(&recs, &in, 54321);
    auto r = mw_dnssd_model_records();
    ASSERT_EQ(r.size(), 2u);
    // Two publishes with a bridge and a cable record each make four registrations, of which two
    // remain: the second publish has to withdraw the first pair before it replaces the references
    // in recs.
    EXPECT_EQ(mw_dnssd_model_registrations(), 4);
    EXPECT_TRUE(has_entry(r[0], "ip=169.254.10.9"));
    for (const auto &rec : r) EXPECT_FALSE(has_key(rec, "computer"));
    uint8_t txt[256];
    size_t n = mw_bonjour_find_txt(long_name.c_str(), "iMac19,1", txt, sizeof txt);
    EXPECT_EQ(mw_dnssd_txt_entries(txt, n),
              (std::vector<std::string>{"txtvers=1", "model=iMac19,1", "version=1.0.2"}));
    mw_bonjour_records_withdraw(&recs);
}

TEST(BonjourPublish, AFailedRegistrationIsReportedAndTheOtherStillTried) {
    UseModel m;
    mw_bonjour_inputs in = bridge_only();
    in.usb_link = true;
    in.usb_listener_open = true;
    in.usb_ifindex = 12;
    in.usb_address = "10.20.0.2";
    // Only the first registration fails. The bridge record is tried first, so main_ref ends up
    // null while the cable record still goes out.
    mw_dnssd_model_fail_next(1, MW_DNSSD_FAILED);
    mw_bonjour_records recs{};
    testing::internal::CaptureStderr();
    mw_bonjour_publish(&recs, &in, 54321);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[bonjour] unable to publish receiver service: -65537\n");
    EXPECT_EQ(recs.main_ref, nullptr);
    ASSERT_NE(recs.usb_ref, nullptr);
    mw_bonjour_records_withdraw(&recs);
    // No daemon: one line until a registration works again.
    mw_dnssd_model_fail_next(4, MW_DNSSD_NO_DAEMON);
    testing::internal::CaptureStderr();
    // Four failures are enough for two publishes of two records each, so no attempt gets through
    // and the line must still appear once.
    mw_bonjour_publish(&recs, &in, 54321);
    mw_bonjour_publish(&recs, &in, 54321);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[bonjour] no mDNS daemon (avahi-daemon): not advertising; senders need the "
              "address\n");
    mw_bonjour_records_withdraw(&recs);
}

TEST(BonjourFindTxt, TheNudgeRecordAndItsLimits) {
    uint8_t txt[256];
    size_t n = mw_bonjour_find_txt("Studio iMac", "iMac19,1", txt, sizeof txt);
    EXPECT_EQ(mw_dnssd_txt_entries(txt, n),
              (std::vector<std::string>{"txtvers=1", "computer=Studio iMac", "model=iMac19,1",
                                        "version=1.0.2"}));
    // With a length byte each, "txtvers=1" takes 10 bytes and "version=1.0.2" takes 14. These 24
    // do not fit in 20, and the result is 0 instead of a shortened record.
    EXPECT_EQ(mw_bonjour_find_txt("Studio iMac", "iMac19,1", txt, 20), 0u)
        << "the fixed entries do not fit";
    // Empty values leave their entry out; no bare "computer=" or "model=" is written.
    n = mw_bonjour_find_txt("", "", txt, sizeof txt);
    EXPECT_EQ(mw_dnssd_txt_entries(txt, n), (std::vector<std::string>{"txtvers=1", "version=1.0.2"}));
}

TEST(BonjourLive, TheListenAnyRecordIsBrowsedWithItsTxt) {
    mwtest::PrivateMdns mdns;
    if (!mdns.ready) GTEST_SKIP() << "no private mDNS daemon: " << mdns.error;
    // Leaves the model, so that the calls below reach the private daemon. The test is skipped
    // before this point when that daemon could not start.
    mw_dnssd_use(nullptr);
    mw_bonjour_inputs in = bridge_only();
    in.listen_any = true;
    in.name = "Marlowave browsed";
    mw_bonjour_records recs{};
    mw_bonjour_publish(&recs, &in, 54321);
    ASSERT_NE(recs.main_ref, nullptr);
    std::string seen = mdns.browse("_marlowave._tcp", "\"displayUUID=", 10000);
    // The browser output writes the space in the name as \032, the decimal escape for byte 32, so
    // the escaped form is searched for. The quotes in the next checks make each TXT entry match
    // from end to end.
    EXPECT_NE(seen.find("Marlowave\\032browsed"), std::string::npos) << seen;
    EXPECT_NE(seen.find("\"ip=169.254.10.2\""), std::string::npos) << seen;
    EXPECT_NE(seen.find("\"wifiIP=192.168.1.21\""), std::string::npos) << seen;
    mw_bonjour_records_withdraw(&recs);
    mw_dnssd_shutdown();
}

} // namespace
