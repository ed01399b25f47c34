// The watchdogs of a running session and the idle link upkeep, on the recording neighbours.
#include "rig.h"

#include "receiver/base/bundle_paths.h"
#include "receiver/base/lang.h"
#include "receiver/session/supervision.h"
#include "receiver/session/supervision_rules.h"
#include "tests/support/linkfakes/fake_sysfs.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace coretest {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// A cable session whose data came every `gap` ms for a while, then stopped.
uint64_t pulled_after(uint64_t gap) {
    // Returns how many milliseconds after the last data the session was closed. Time passes only
    // through rig.now, so no real waiting is involved.
    Rig rig;
    rig.open(true);
    rig.r->cable_session = true;
    rig.r->link_kind = 1;
    rig.r->last_data = rig.now;
    // Twenty arrivals at an even distance teach the watchdog the largest gap this link has.
    for (int i = 0; i < 20; i++) {
        rig.now += gap;
        mw_session_watchdogs(rig.r.get(), 0, true);
    }
    // From here the rig reports that no Mac has been on the cable for 2000 ms. Data stops at the
    // same moment.
    rig.absent_ms = 2000;
    uint64_t stopped = rig.now;
    CaptureStderr();
    // The 20000 ms limit ends the loop if the session is never closed. The clock moves in steps of
    // 50, so the time returned is a multiple of 50.
    while (rig.r->sock >= 0 && rig.now - stopped < 20000) {
        rig.now += 50;
        mw_session_watchdogs(rig.r.get(), 0, false);
    }
    std::string err = GetCapturedStderr();
    // Shows that the cable check closed the session, and not the check for 10 s without data,
    // which would end the loop too.
    EXPECT_NE(err.find("Thunderbolt cable pulled (no Mac on it for 2000 ms"), std::string::npos);
    return rig.now - stopped;
}

// The wait is twice the largest gap, held between 1000 and 4000 ms: 300 would give 600 and is
// raised to 1000, 1500 gives 3000, and 2500 would give 5000 and is cut to 4000.
TEST(Watchdogs, CablePulledAfterTwiceTheLargestGap) {
    EXPECT_EQ(pulled_after(300), 1000u);
    EXPECT_EQ(pulled_after(1500), 3000u);
    EXPECT_EQ(pulled_after(2500), 4000u);
}

TEST(Watchdogs, StaleAfter10sAndAClockThatWentBack) {
    Rig rig;
    rig.open(true);
    rig.r->last_data = rig.now;
    // One millisecond short of the limit, so the connection has to stay open.
    rig.now += 9999;
    mw_session_watchdogs(rig.r.get(), 0, false);
    EXPECT_GE(rig.r->sock, 0);
    rig.now = 500; // the clock went back: rebased, no close
    CaptureStderr();
    mw_session_watchdogs(rig.r.get(), 0, false);
    EXPECT_NE(GetCapturedStderr().find("monotonic clock moved backwards"), std::string::npos);
    EXPECT_GE(rig.r->sock, 0);
    // The wait is counted from the rebased time: 10500 - 500 is exactly the 10000 ms the message
    // names.
    rig.now = 10500;
    CaptureStderr();
    mw_session_watchdogs(rig.r.get(), 0, false);
    EXPECT_NE(GetCapturedStderr().find("no data from sender for 10000 ms"), std::string::npos);
    EXPECT_EQ(rig.r->sock, -1);
}

// A read result of -1 ends the session by itself. A result of 0 does not, as the test above shows,
// so that case needs the broken flag to be set.
TEST(Watchdogs, ReadEndAndBrokenConnectionEndTheSession) {
    for (int read : {-1, 0}) {
        Rig rig;
        rig.open(true);
        if (read == 0) rig.r->broken.store(1);
        CaptureStderr();
        mw_session_watchdogs(rig.r.get(), read, false);
        EXPECT_NE(GetCapturedStderr().find("client disconnected"), std::string::npos);
        EXPECT_EQ(rig.r->sock, -1);
    }
}

// The file standby-dark exists while nobody needs the iMac. It appears at 60 s of idle time, not
// at 59, and goes at the next upkeep that is due after a key.
TEST(IdleUpkeep, StandbyDarkAfter60sGoneWithin250MsOfAKey) {
    Rig rig;
    // The support directory must exist first, or the mark could not be written.
    std::filesystem::create_directories(rig.support(""));
    rig.idle_s = 59;
    CaptureStderr();
    mw_idle_link_upkeep(rig.r.get());
    EXPECT_FALSE(std::filesystem::exists(rig.support("standby-dark")));
    rig.idle_s = 60;
    rig.now += 250;
    mw_idle_link_upkeep(rig.r.get());
    EXPECT_TRUE(std::filesystem::exists(rig.support("standby-dark")));
    rig.idle_s = 0; // a key
    // Upkeep does its work at most every 250 ms. Only 100 have passed here, so this call changes
    // nothing; the 150 below make it due.
    rig.now += 100;
    mw_idle_link_upkeep(rig.r.get()); // not due yet
    EXPECT_TRUE(std::filesystem::exists(rig.support("standby-dark")));
    rig.now += 150;
    mw_idle_link_upkeep(rig.r.get());
    EXPECT_FALSE(std::filesystem::exists(rig.support("standby-dark")));
    std::string err = GetCapturedStderr();
    EXPECT_NE(err.find("nobody needs the iMac: the wake helper may nap it"), std::string::npos);
    EXPECT_NE(err.find("the iMac is needed: no naps"), std::string::npos);
    // Four calls were made and one was not due, hence three.
    EXPECT_EQ(rig.fakes.count("hook.cable_keep_awake(0)"), 3);
}

// A new own address shows in the host line with the network text; when it goes, the line is the
// host name alone again and the network text says so in the language in use.
TEST(IdleUpkeep, TheHostLineFollowsTheOwnAddress) {
    // Both fakes are declared before the rig, so they are in place when it is built and are still
    // there when it is destroyed.
    linkfake::FakeSysfs sysfs;
    sysfs.add_pci_ethernet("eth0");
    linkfake::FakeLinkBackend backend;
    Rig rig;
    // Each call first moves the clock by 250 ms, so the upkeep is always due, and returns what
    // that one call printed.
    auto upkeep = [&] {
        rig.now += 250;
        CaptureStderr();
        mw_idle_link_upkeep(rig.r.get());
        return GetCapturedStderr();
    };
    // The loopback address is in the list as well and must not be taken for the machine's own.
    backend.set_interfaces({{"lo", "127.0.0.1", 1, true, true}, {"eth0", "192.168.1.5", 2}});
    EXPECT_NE(upkeep().find("[main] Local network IP = 192.168.1.5\n"), std::string::npos);
    EXPECT_STREQ(rig.r->network_text, "192.168.1.5");
    // With this machine's name or without (how the two are put together is host_name_test's).
    EXPECT_NE(std::string(rig.r->host_line).find("192.168.1.5"), std::string::npos)
        << rig.r->host_line;

    mw_bundle_set_resources_dir(
        (std::string(MW_SOURCE_DIR) + "/resources/receiver/Resources").c_str());
    // German is loaded before the address goes, because the upkeep that notices the loss writes
    // the text in the language in use at that moment.
    mw_lang_set("de");
    ASSERT_EQ(mw_lang_load(), 0);
    backend.set_interfaces({{"lo", "127.0.0.1", 1, true, true}});
    upkeep();
    EXPECT_STREQ(rig.r->network_text, "Kein Netzwerk gefunden");
    mw_lang_set("auto");
    mw_lang_unload();
    mw_bundle_set_resources_dir(nullptr);
    EXPECT_EQ(std::string(rig.r->host_line).find("192.168.1.5"), std::string::npos)
        << rig.r->host_line;
    EXPECT_STRNE(rig.r->host_line, "");
}

// An idle time of 600 s would be long enough for the mark, so each of the two conditions has to
// prevent it alone. watching is switched off before xdomain is switched on, to keep them apart.
TEST(IdleUpkeep, WatchingOrACableMacKeepsTheIMacNeeded) {
    Rig rig;
    std::filesystem::create_directories(rig.support(""));
    rig.idle_s = 600;
    rig.watching = true;
    mw_idle_link_upkeep(rig.r.get());
    EXPECT_FALSE(std::filesystem::exists(rig.support("standby-dark")));
    rig.watching = false;
    rig.xdomain = true;
    rig.now += 250;
    mw_idle_link_upkeep(rig.r.get());
    EXPECT_FALSE(std::filesystem::exists(rig.support("standby-dark")));
    // Two upkeeps ran but only the second asked to keep the cable awake: a Mac on the cable calls
    // for it, watching does not.
    EXPECT_EQ(rig.fakes.count("hook.cable_keep_awake(1)"), 1);
}

TEST(SessionWatchedMark, TouchedAtMostEvery5s) {
    Rig rig;
    std::filesystem::create_directories(rig.support(""));
    rig.open(true);
    rig.idle_s = 3;
    mw_session_watched_mark(rig.r.get());
    ASSERT_TRUE(std::filesystem::exists(rig.support("session-watched")));
    // The test removes the mark itself, so finding it again proves a new touch and not the old
    // file.
    std::filesystem::remove(rig.support("session-watched"));
    rig.now += 4999;
    mw_session_watched_mark(rig.r.get());
    EXPECT_FALSE(std::filesystem::exists(rig.support("session-watched")));
    // Completes 5000 ms since the first touch, the earliest moment at which the mark is written
    // again.
    rig.now += 1;
    mw_session_watched_mark(rig.r.get());
    EXPECT_TRUE(std::filesystem::exists(rig.support("session-watched")));
}

} // namespace
} // namespace coretest
