// DNS-SD registrations: the TXT wire form, the modelled registry (collisions, failures,
// releases), and the real backend against a private avahi-daemon when one can be started.
#include "platform/dnssd/dnssd.h"
#include "tests/support/avahi/private_mdns.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<uint8_t> txt_of(const std::vector<std::string> &entries) {
    std::vector<uint8_t> out;
    for (const auto &e : entries) {
        out.push_back(static_cast<uint8_t>(e.size()));
        out.insert(out.end(), e.begin(), e.end());
    }
    return out;
}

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

TEST(DnssdTxt, EntriesAreReadOnlyWhenTheWholeRecordIsWellFormed) {
    auto txt = txt_of({"name=Marlowave a", "ip=10.0.0.2"});
    EXPECT_EQ(mw_dnssd_txt_entries(txt.data(), txt.size()),
              (std::vector<std::string>{"name=Marlowave a", "ip=10.0.0.2"}));
    auto cut = txt;
    cut.pop_back();
    EXPECT_TRUE(mw_dnssd_txt_entries(cut.data(), cut.size()).empty()) << "an entry past the end";
    const uint8_t empty_entry[] = {0};
    EXPECT_TRUE(mw_dnssd_txt_entries(empty_entry, 1).empty());
    EXPECT_EQ(mw_dnssd_alternative_name("Marlowave a"), "Marlowave a #2");
    EXPECT_EQ(mw_dnssd_alternative_name("Marlowave a #2"), "Marlowave a #3");
}

TEST(DnssdModel, RegisterRenameFailAndRelease) {
    UseModel m;
    auto txt = txt_of({"name=x"});
    mw_dnssd_service svc{3, "Marlowave a", "_marlowave._tcp", "local.", 54321, txt.data(),
                         txt.size()};
    mw_dnssd_ref *one = nullptr, *two = nullptr;
    ASSERT_EQ(mw_dnssd_register(&svc, &one), MW_DNSSD_OK);
    mw_dnssd_model_take_name("Marlowave b");
    svc.name = "Marlowave b";
    ASSERT_EQ(mw_dnssd_register(&svc, &two), MW_DNSSD_OK);
    EXPECT_EQ(mw_dnssd_current_name(two), "Marlowave b #2") << "another host holds the name";
    auto recs = mw_dnssd_model_records();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].ifindex, 3u);
    EXPECT_EQ(recs[0].txt, txt);
    mw_dnssd_release(one);
    mw_dnssd_release(nullptr);
    EXPECT_EQ(mw_dnssd_model_records().size(), 1u);
    mw_dnssd_model_fail_next(1, MW_DNSSD_FAILED);
    mw_dnssd_ref *three = nullptr;
    EXPECT_EQ(mw_dnssd_register(&svc, &three), MW_DNSSD_FAILED);
    EXPECT_EQ(three, nullptr);
    // A malformed TXT record never reaches the backend.
    const uint8_t bad[] = {5, 'a'};
    svc.txt = bad;
    svc.txt_len = sizeof bad;
    EXPECT_EQ(mw_dnssd_register(&svc, &three), MW_DNSSD_BAD_PARAM);
    mw_dnssd_release(two);
    EXPECT_TRUE(mw_dnssd_model_records().empty());
    EXPECT_EQ(mw_dnssd_model_releases(), 2);
}

TEST(DnssdAvahi, NoDaemonIsAnsweredAsSuch) {
    // A bus with nobody on it: the client finds no daemon.
    const char *old = getenv("DBUS_SYSTEM_BUS_ADDRESS");
    std::string keep = old ? old : "";
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/mw-no-bus", 1);
    mw_dnssd_use(nullptr);
    auto txt = txt_of({"name=x"});
    mw_dnssd_service svc{0, "Marlowave a", "_marlowave._tcp", nullptr, 54321, txt.data(),
                         txt.size()};
    mw_dnssd_ref *ref = nullptr;
    EXPECT_EQ(mw_dnssd_register(&svc, &ref), MW_DNSSD_NO_DAEMON);
    EXPECT_EQ(ref, nullptr);
    mw_dnssd_shutdown();
    if (old)
        setenv("DBUS_SYSTEM_BUS_ADDRESS", keep.c_str(), 1);
    else
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

TEST(DnssdAvahi, ARegistrationIsSeenByABrowserAndARepeatedNameIsRenamed) {
    mwtest::PrivateMdns mdns;
    if (!mdns.ready) GTEST_SKIP() << "no private mDNS daemon: " << mdns.error;
    mw_dnssd_use(nullptr);
    auto txt = txt_of({"name=Marlowave live", "ip=10.77.0.1", "tileProtocol=1"});
    mw_dnssd_service svc{0, "Marlowave live", "_marlowave._tcp", "local.", 54321, txt.data(),
                         txt.size()};
    mw_dnssd_ref *one = nullptr, *two = nullptr;
    ASSERT_EQ(mw_dnssd_register(&svc, &one), MW_DNSSD_OK);
    // The same name for another port is a different service: it must take another name.
    svc.port = 54329;
    ASSERT_EQ(mw_dnssd_register(&svc, &two), MW_DNSSD_OK);
    // The daemon tells of the collision on its own thread.
    for (int i = 0; i < 100 && mw_dnssd_current_name(two) == "Marlowave live"; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(mw_dnssd_current_name(two), "Marlowave live #2");
    std::string seen = mdns.browse("_marlowave._tcp", "Marlowave\\032live\\032#2", 10000);
    EXPECT_NE(seen.find(";IPv4;Marlowave\\032live;_marlowave._tcp;local;"), std::string::npos)
        << seen;
    EXPECT_NE(seen.find(";54321;"), std::string::npos) << seen;
    EXPECT_NE(seen.find("\"tileProtocol=1\""), std::string::npos) << seen;
    EXPECT_NE(seen.find("\"ip=10.77.0.1\""), std::string::npos) << seen;
    // Released records leave the browser's answer.
    mw_dnssd_release(one);
    mw_dnssd_release(two);
    std::string after;
    for (int i = 0; i < 50; i++) {
        after = mdns.browse("_marlowave._tcp", "", 0);
        if (after.find("Marlowave\\032live") == std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(after.find("Marlowave\\032live"), std::string::npos) << after;
    mw_dnssd_shutdown();
}

} // namespace
