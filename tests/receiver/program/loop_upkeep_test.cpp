// The once-a-second settings upkeep on a receiver record with recording neighbours and real
// support files in a temporary HOME: the socket wait follows its switch, the sound device is
// closed after 3 s of silence only with the marker, the census runs at most every 60 s, and
// motion sync follows its variable and marker.
#include "receiver/base/audio_state.h"
#include "receiver/program/loop_upkeep.h"
#include "receiver/program/media_roads.h"
#include "tests/receiver/session/rig.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string count_of(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return std::to_string(n);
}

struct Upkeep : ::testing::Test {
    coretest::Rig rig;
    mw_loop_upkeep u;
    bool poll = true;
    mw_audio_stats stats{};
    std::string tick(uint64_t now) {
        testing::internal::CaptureStderr();
        mw_loop_upkeep_tick(&u, rig.r.get(), &poll, now);
        return testing::internal::GetCapturedStderr();
    }
};

TEST_F(Upkeep, TheSocketWaitFollowsItsSwitchAndOnlyAChangeIsTold) {
    u.socket_poll_logged = 1; // as start-up left it
    EXPECT_EQ(tick(1000).find("socket wait"), std::string::npos);
    rig.write_support("socket-poll", "off\n");
    std::string err = tick(2000);
    EXPECT_FALSE(poll);
    EXPECT_NE(err.find("[main] socket wait: 1 ms sleep\n"), std::string::npos) << err;
    EXPECT_EQ(tick(3000).find("socket wait"), std::string::npos);
    std::remove(rig.support("socket-poll").c_str());
    err = tick(4000);
    EXPECT_TRUE(poll);
    EXPECT_NE(err.find("[main] socket wait: poll (wakes as bytes land)\n"), std::string::npos)
        << err;
}

TEST_F(Upkeep, AnOpenSoundDeviceClosesAfterThreeSilentSecondsWithTheMarkerOnly) {
    stats.device_open = 1;
    rig.r->audio_stats = &stats;
    rig.r->sound_at_ms = 10000;
    const std::string closed = "audio device closed: no audio for 3 s (audio-idle-close)";
    // Without the marker the device stays open however long the silence.
    std::string err = tick(60000);
    EXPECT_NE(err.find("[main] audio-idle-close off\n"), std::string::npos) << err;
    EXPECT_EQ(rig.fakes.count("media.audio_close_idle"), 0);

    rig.write_support("audio-idle-close", "");
    const struct {
        uint64_t now;
        int open;
        int closes;
    } cases[] = {
        {12999, 1, 0}, // 2,999 ms: not yet
        {13000, 1, 1}, // 3 s
        {20000, 0, 1}, // closed already: nothing to do
    };
    bool first = true;
    for (const auto &c : cases) {
        stats.device_open = c.open;
        err = tick(c.now);
        EXPECT_EQ(rig.fakes.count("media.audio_close_idle"), c.closes) << c.now;
        EXPECT_EQ(count_of(err, closed), c.closes && c.now == 13000 ? "1" : "0") << c.now;
        EXPECT_EQ(count_of(err, "[main] audio-idle-close on\n"), first ? "1" : "0") << err;
        first = false;
    }
    rig.r->audio_stats = nullptr;
}

TEST_F(Upkeep, TheCensusRunsEverySixtySecondsWhileItsMarkerIsThere) {
    EXPECT_EQ(tick(1000).find("[leak]"), std::string::npos);
    rig.write_support("leak-census", "");
    const struct {
        uint64_t now;
        const char *runs;
    } cases[] = {{2000, "1"}, {61999, "0"}, {62000, "1"}};
    for (const auto &c : cases)
        EXPECT_EQ(count_of(tick(c.now), "[leak] census took "), c.runs) << c.now;
    std::remove(rig.support("leak-census").c_str());
    EXPECT_EQ(count_of(tick(63000), "[leak] census took "), "0");
    EXPECT_EQ(u.census_ms, 0u);
}

// "MW_MOTION_SYNC" switches it on when it begins with "1"; otherwise the marker decides.
TEST_F(Upkeep, MotionSyncFromItsVariableElseItsMarker) {
    const struct {
        const char *value; // null: unset
        bool marker, on;
    } cases[] = {
        {nullptr, false, false}, {"1", false, true}, {"10", false, true},  {"1yes", false, true},
        {"0", false, false},     {"", false, false}, {" 1", false, false}, {"true", false, false},
        {nullptr, true, true},   {"0", true, true},  {"", true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << (c.value ? c.value : "(unset)") << " marker " << c.marker);
        if (c.value)
            setenv("MW_MOTION_SYNC", c.value, 1);
        else
            unsetenv("MW_MOTION_SYNC");
        if (c.marker)
            rig.write_support("motion-sync", "");
        else
            std::remove(rig.support("motion-sync").c_str());
        EXPECT_EQ(mw_motion_sync_wanted(), c.on);
    }
    unsetenv("MW_MOTION_SYNC");
}

// Start-up set the road without a line; each change after it reaches the road with one line.
TEST_F(Upkeep, MotionSyncIsReadAgainAndEachChangeToldOnce) {
    unsetenv("MW_MOTION_SYNC");
    mw_media_roads roads;
    roads.motion.sync = false; // as start-up read it
    rig.r->media = &roads;
    const std::string waited = "[main] motion decode: waited for (motion-sync)\n";
    const std::string goes_on = "[main] motion decode: while the loop goes on\n";
    EXPECT_EQ(tick(1000).find("motion decode"), std::string::npos);

    rig.write_support("motion-sync", "");
    std::string err = tick(2000);
    EXPECT_EQ(count_of(err, waited), "1") << err;
    EXPECT_TRUE(roads.motion.sync);
    EXPECT_EQ(tick(3000).find("motion decode"), std::string::npos);
    // The variable takes over from the marker: still on, nothing to tell.
    setenv("MW_MOTION_SYNC", "1", 1);
    std::remove(rig.support("motion-sync").c_str());
    EXPECT_EQ(tick(4000).find("motion decode"), std::string::npos);
    setenv("MW_MOTION_SYNC", "0", 1);
    err = tick(5000);
    EXPECT_EQ(count_of(err, goes_on), "1") << err;
    EXPECT_FALSE(roads.motion.sync);
    EXPECT_EQ(tick(6000).find("motion decode"), std::string::npos);
    unsetenv("MW_MOTION_SYNC");
    rig.r->media = nullptr;
}

} // namespace
