// DNS-SD registrations and browses: the TXT wire form, the modelled registry (collisions,
// failures, releases, browsing), and the real backend against a private avahi-daemon when one
// can be started.
#include "platform/dnssd/dnssd.h"
#include "tests/support/avahi/private_mdns.h"
#include "tests/support/dnssd_txt.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using mwtest::txt_of;

// Runs registrations and browses against two backends chosen with mw_dnssd_use(): the model, and
// with null the real one that talks to the Avahi daemon. A registration fills a reference, through
// which the name finally taken is read and the record later released; a browse fills a vector with
// what it resolved. UseModel empties the model before a test and again after it, once the default
// backend is back, so no records pass from one test to the next. The Avahi tests shut the backend
// down before their private daemon goes.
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
    // On the wire each entry is a length byte and that many bytes, here 1 + 16 and 1 + 11, so 29
    // in all.
    auto txt = txt_of({"name=Marlowave a", "ip=10.0.0.2"});
    EXPECT_EQ(mw_dnssd_txt_entries(txt.data(), txt.size()),
              (std::vector<std::string>{"name=Marlowave a", "ip=10.0.0.2"}));
    auto cut = txt;
    // The second entry still claims 11 bytes but 10 are left. The answer is empty, without even
    // the first entry, which is intact.
    cut.pop_back();
    EXPECT_TRUE(mw_dnssd_txt_entries(cut.data(), cut.size()).empty()) << "an entry past the end";
    const uint8_t empty_entry[] = {0};
    EXPECT_TRUE(mw_dnssd_txt_entries(empty_entry, 1).empty());
    // A name without a number gets #2; one that has a number gets the next, so repeated collisions
    // do not pile up suffixes.
    EXPECT_EQ(mw_dnssd_alternative_name("Marlowave a"), "Marlowave a #2");
    EXPECT_EQ(mw_dnssd_alternative_name("Marlowave a #2"), "Marlowave a #3");
}

TEST(DnssdModel, RegisterRenameFailAndRelease) {
    UseModel m;
    auto txt = txt_of({"name=x"});
    // The service points into txt, so txt has to outlive the calls that use it.
    mw_dnssd_service svc{3, "Marlowave a", "_marlowave._tcp", "local.", 54321, txt.data(),
                         txt.size()};
    mw_dnssd_ref *one = nullptr, *two = nullptr;
    ASSERT_EQ(mw_dnssd_register(&svc, &one), MW_DNSSD_OK);
    // Makes the model act as if another host held this name, so the registration succeeds under a
    // changed one.
    mw_dnssd_model_take_name("Marlowave b");
    svc.name = "Marlowave b";
    ASSERT_EQ(mw_dnssd_register(&svc, &two), MW_DNSSD_OK);
    EXPECT_EQ(mw_dnssd_current_name(two), "Marlowave b #2") << "another host holds the name";
    auto recs = mw_dnssd_model_records();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].ifindex, 3u);
    EXPECT_EQ(recs[0].txt, txt);
    mw_dnssd_release(one);
    // Releasing null is allowed and is not counted, as the total of 2 at the end shows.
    mw_dnssd_release(nullptr);
    EXPECT_EQ(mw_dnssd_model_records().size(), 1u);
    // One failure is ordered; the failed call must leave the reference null, so there is nothing
    // to release.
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

TEST(DnssdModel, BrowseResolvesWhatIsRegisteredAndWaitsForWhatIsNot) {
    UseModel m;
    auto txt = txt_of({"name=Marlowave a", "ip=10.0.0.2"});
    mw_dnssd_service svc{0, "Marlowave a", "_marlowave._tcp", nullptr, 54321, txt.data(),
                         txt.size()};
    // A second type in the same registry, to show that a browse keeps to the type it was given. It
    // also registers without a TXT record.
    mw_dnssd_service other{0, "Nudge", "_marlowave-nudge._udp", nullptr, 54322, nullptr, 0};
    mw_dnssd_ref *a = nullptr, *n = nullptr, *late = nullptr;
    ASSERT_EQ(mw_dnssd_register(&svc, &a), MW_DNSSD_OK);
    ASSERT_EQ(mw_dnssd_register(&other, &n), MW_DNSSD_OK);
    // The host and address that the model reports for what it resolves.
    mw_dnssd_model_set_host("imac.local.", "10.0.0.2");
    std::vector<mw_dnssd_found> found;
    ASSERT_EQ(mw_dnssd_browse("_marlowave._tcp", nullptr, 5000, &found), MW_DNSSD_OK);
    ASSERT_EQ(found.size(), 1u) << "only the type asked for";
    EXPECT_EQ(found[0].name, "Marlowave a");
    EXPECT_EQ(found[0].domain, "local.");
    EXPECT_EQ(found[0].host, "imac.local.");
    EXPECT_EQ(found[0].address, "10.0.0.2");
    EXPECT_EQ(found[0].port, 54321);
    EXPECT_EQ(found[0].txt, txt);
    EXPECT_EQ(mw_dnssd_browse("", nullptr, 0, &found), MW_DNSSD_BAD_PARAM);
    // A name not published yet is waited for until it comes: another thread registers it.
    std::thread later([&] {
        // Gives the browse below time to start, so that it really has to wait for the name.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        svc.name = "Marlowave b";
        EXPECT_EQ(mw_dnssd_register(&svc, &late), MW_DNSSD_OK);
    });
    // The other thread writes svc and late meanwhile, so neither is touched here until the join.
    const int rc = mw_dnssd_browse("_marlowave._tcp", "Marlowave b", 30000, &found);
    later.join(); // before any assertion can leave the test with the thread still running
    ASSERT_EQ(rc, MW_DNSSD_OK);
    // A browse replaces what the vector held: two services are now registered, and the one found
    // earlier is not added again.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[1].name, "Marlowave b");
    // Released records are not found; nothing within the bound is no error.
    mw_dnssd_release(a);
    mw_dnssd_release(late);
    // The service of the other type is still registered, so the empty answer also shows the filter
    // at work.
    ASSERT_EQ(mw_dnssd_browse("_marlowave._tcp", nullptr, 20, &found), MW_DNSSD_OK);
    EXPECT_TRUE(found.empty());
    mw_dnssd_release(n);
}

TEST(DnssdAvahi, NoDaemonIsAnsweredAsSuch) {
    // A bus with nobody on it: the client finds no daemon.
    const char *old = getenv("DBUS_SYSTEM_BUS_ADDRESS");
    // Copied because the setenv below may invalidate the pointer that getenv returned.
    std::string keep = old ? old : "";
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/mw-no-bus", 1);
    mw_dnssd_use(nullptr);
    auto txt = txt_of({"name=x"});
    mw_dnssd_service svc{0, "Marlowave a", "_marlowave._tcp", nullptr, 54321, txt.data(),
                         txt.size()};
    mw_dnssd_ref *ref = nullptr;
    EXPECT_EQ(mw_dnssd_register(&svc, &ref), MW_DNSSD_NO_DAEMON);
    EXPECT_EQ(ref, nullptr);
    std::vector<mw_dnssd_found> found;
    EXPECT_EQ(mw_dnssd_browse("_marlowave._tcp", nullptr, 100, &found), MW_DNSSD_NO_DAEMON);
    // Ends the client while the dead bus address is still set, before the old environment is put
    // back for later tests.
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
    // Succeeds although the name is taken: the collision comes to light later, so the new name is
    // polled for below, for up to about 5 seconds.
    ASSERT_EQ(mw_dnssd_register(&svc, &two), MW_DNSSD_OK);
    // The daemon tells of the collision on its own thread.
    for (int i = 0; i < 100 && mw_dnssd_current_name(two) == "Marlowave live"; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(mw_dnssd_current_name(two), "Marlowave live #2");
    // The daemon's browser writes a space in a name as \032, its decimal code, and separates
    // fields with semicolons.
    std::string seen = mdns.browse("_marlowave._tcp", "Marlowave\\032live\\032#2", 10000);
    EXPECT_NE(seen.find(";IPv4;Marlowave\\032live;_marlowave._tcp;local;"), std::string::npos)
        << seen;
    EXPECT_NE(seen.find(";54321;"), std::string::npos) << seen;
    EXPECT_NE(seen.find("\"tileProtocol=1\""), std::string::npos) << seen;
    EXPECT_NE(seen.find("\"ip=10.77.0.1\""), std::string::npos) << seen;
    // Our own browse finds both, resolved to the daemon's address, the TXT record as registered.
    std::vector<mw_dnssd_found> found;
    // Waits for the second name only, so the first may not have been resolved yet when this
    // returns.
    ASSERT_EQ(mw_dnssd_browse("_marlowave._tcp", "Marlowave live #2", 10000, &found), MW_DNSSD_OK);
    // Returns a pointer into found, which the next browse overwrites; that is why first and second
    // are looked up after the last one.
    auto named = [&](const std::string &name) -> const mw_dnssd_found * {
        for (const auto &f : found)
            if (f.name == name) return &f;
        return nullptr;
    };
    // Up to 50 more browses of at most a second each, until the first name is in the answer too.
    for (int i = 0; i < 50 && !named("Marlowave live"); i++)
        ASSERT_EQ(mw_dnssd_browse("_marlowave._tcp", "Marlowave live", 1000, &found), MW_DNSSD_OK);
    const mw_dnssd_found *first = named("Marlowave live"), *second = named("Marlowave live #2");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->port, 54321);
    EXPECT_EQ(second->port, 54329);
    EXPECT_EQ(first->address, "10.77.0.1");
    EXPECT_EQ(first->txt, txt) << "the TXT entries in their order";
    EXPECT_EQ(first->type, "_marlowave._tcp");
    // The daemon gives the domain without the final dot that it was registered with; the model
    // gives it with the dot.
    EXPECT_EQ(first->domain, "local");
    EXPECT_FALSE(first->host.empty());
    // Released records leave the browser's answer.
    mw_dnssd_release(one);
    mw_dnssd_release(two);
    std::string after;
    // A withdrawal takes time to reach the browser, so its list is read again every 100 ms until
    // the name is gone.
    for (int i = 0; i < 50; i++) {
        after = mdns.browse("_marlowave._tcp", "", 0);
        if (after.find("Marlowave\\032live") == std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(after.find("Marlowave\\032live"), std::string::npos) << after;
    ASSERT_EQ(mw_dnssd_browse("_marlowave._tcp", nullptr, 300, &found), MW_DNSSD_OK);
    // The message is evaluated only on failure, when the vector has a first element.
    EXPECT_TRUE(found.empty()) << found.front().name;
    mw_dnssd_shutdown();
}

TEST(DnssdAvahi, ABrowseResolvesAtMostSixtyFourServices) {
    mwtest::PrivateMdns mdns;
    if (!mdns.ready) GTEST_SKIP() << "no private mDNS daemon: " << mdns.error;
    mw_dnssd_use(nullptr);
    // A LAN announcing more services than a browse resolves.
    constexpr int kServices = 80;
    // More than the limit of 64, so that a browse without a limit could go past it.
    std::vector<mw_dnssd_ref *> refs(kServices, nullptr);
    for (int i = 0; i < kServices; i++) {
        std::string name = "Flood " + std::to_string(i);
        mw_dnssd_service svc{0, name.c_str(), "_marlowave._tcp", "local.",
                             static_cast<uint16_t>(40000 + i), nullptr, 0};
        ASSERT_EQ(mw_dnssd_register(&svc, &refs[i]), MW_DNSSD_OK) << name;
    }
    // Waits for the last name registered, Flood 79, before measuring: with few services announced
    // the upper bound would hold without testing anything.
    std::string seen = mdns.browse("_marlowave._tcp", "Flood\\032" + std::to_string(kServices - 1),
                                   30000);
    ASSERT_NE(seen.find("Flood\\032" + std::to_string(kServices - 1)), std::string::npos) << seen;
    std::vector<mw_dnssd_found> found;
    EXPECT_EQ(mw_dnssd_browse("_marlowave._tcp", nullptr, 10000, &found), MW_DNSSD_OK);
    // How many resolve in time can vary, so a range is checked: at least one, and no more than 64
    // of the 80.
    EXPECT_GE(found.size(), 1u);
    EXPECT_LE(found.size(), 64u);
    for (mw_dnssd_ref *ref : refs) mw_dnssd_release(ref);
    mw_dnssd_shutdown();
}

} // namespace
