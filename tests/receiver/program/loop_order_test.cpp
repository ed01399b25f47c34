// One pass of the main loop in its order, told by the recording neighbours: the system prompt to
// the presenter and the heartbeat before the display's events, the brightness ramp before the
// way in, the reports before the screen states and the standby drawing, this machine's input
// after them. One clock drives the pass: the record's timers, the heartbeat, the tap's judgement
// of a stalled loop and the Mac's held keys all move with a virtual clock.
#include "platform/clock/clock.h"
#include "receiver/base/packet_types.h"
#include "receiver/program/input_capture.h"
#include "receiver/program/light_levels.h"
#include "receiver/program/main_loop.h"
#include "receiver/session/blanking.h"
#include "tests/receiver/session/rig.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Loop {
    coretest::Rig rig;
    mw_input_capture capture;
    mw_vclock *vc = mw_vclock_create(5 * MW_NS_PER_SEC);
    mw_clock clock = mw_vclock_source(vc);
    mw_loop l;
    uint64_t heartbeat_at_events = 0; // the tap's heartbeat when the display's events were pumped

    // own_clock: the record carries the virtual clock (as the program sets it), not the rig's.
    explicit Loop(bool own_clock = false) {
        if (own_clock) {
            rig.r->hooks.now_ms = nullptr;
            rig.r->clock = &clock;
        } else {
            l.clock = &clock;
        }
        setenv("MW_RECEIVER_TEST_NO_POST", "1", 1);
        capture.platform.access = [] { return mw_input_access{true, true}; };
        mw_input_capture_setup(&capture, rig.r.get(), -1);
        l.r = rig.r.get();
        l.ops.ctx = this;
        l.ops.sleep_ms = [](void *, int) {};
        l.ops.poll_events = [](void *ctx) {
            auto *self = static_cast<Loop *>(ctx);
            self->heartbeat_at_events = self->capture.feed.heartbeat_ms.load();
            self->rig.fakes.record("loop.poll_events");
            return false;
        };
    }
    ~Loop() {
        mw_input_capture_teardown(&capture);
        mw_vclock_destroy(vc);
        unsetenv("MW_RECEIVER_TEST_NO_POST");
    }
};

TEST(MainLoop, OnePassRunsItsStepsInOrder) {
    Loop t;
    mw_receiver *r = t.rig.r.get();
    t.rig.open(true);
    __atomic_store_n(&r->session.state, MW_SESSION_SECURE, __ATOMIC_RELEASE);
    r->last_data = mw_receiver_now_ms(r); // a sender just heard from: the session stays
    r->prompt_watcher_on = true;
    r->tile_path = true;
    t.rig.fakes.has_present_stats = true;
    const char level[] = R"({"level":0.2})"; // a ramp runs
    mw_light_packet(r, MW_PKT_BRIGHTNESS, reinterpret_cast<const uint8_t *>(level),
                    sizeof level - 1);
    ASSERT_TRUE(r->light_ramp.running);
    t.rig.now += 100;
    t.rig.fakes.clear();

    ASSERT_TRUE(mw_main_loop_pass(&t.l));

    EXPECT_NE(t.heartbeat_at_events, 0u);
    const std::vector<std::string> order = {
        "presenter.system_prompt_changed(0,none)", // the prompt, before anything else
        "loop.poll_events",                        // after the heartbeat
        "display.set_brightness",                  // the ramp
        "display.way_in_session_tick",
        "presenter.take_present_stats",           // frame statistics
        "display.night_shift_supported",          // the light report
        "presenter.window_counts_as_full_screen", // the screen states
        "display.fullscreen_wait_pending",
        "display.draw_standby(",       // the standby drawing asks for the wait
        "presenter.local_pointer_set", // the input switches, read in the input steps
    };
    std::vector<std::string> trace = t.rig.fakes.trace();
    int at = -1;
    for (const std::string &step : order) {
        int found = -1;
        for (int i = at + 1; i < static_cast<int>(trace.size()); i++)
            if (trace[static_cast<size_t>(i)].rfind(step, 0) == 0) {
                found = i;
                break;
            }
        EXPECT_GT(found, at) << step << " is missing or out of order";
        if (found > at) at = found;
    }
}

corefakes::CoreFakes &fakes() {
    return coretest::rig_slot()->fakes;
}

// The members of the neighbours that come later, filled here as those neighbours will fill them.
struct LaterNeighbours {
    mw_windows_ops windows;
    mw_upkeep_ops upkeep;
    mw_input_ops input;
    static inline uint64_t disks_generation = 1, camera_generation = 1;

    explicit LaterNeighbours(Loop &t) {
        mw_receiver *r = t.rig.r.get();
        windows = *r->ops.windows;
        upkeep = *r->ops.upkeep;
        input = *r->ops.input;
        windows.prompt_tick = [](mw_receiver *, bool up, uint64_t) {
            fakes().record(std::string("windows.prompt_tick(") + (up ? "1" : "0") + ")");
        };
        windows.step_aside_tick = [](mw_receiver *) { fakes().record("windows.step_aside_tick"); };
        windows.show_on_imac_tick = [](mw_receiver *) {
            fakes().record("windows.show_on_imac_tick");
        };
        windows.set_session_state = [](bool standby, bool session) {
            fakes().record("windows.set_session_state(" + std::to_string(standby) + "," +
                           std::to_string(session) + ")");
        };
        upkeep.updater_set_session_state = [](bool standby, bool session) {
            fakes().record("upkeep.updater_set_session_state(" + std::to_string(standby) + "," +
                           std::to_string(session) + ")");
        };
        input.disks_generation = [] { return disks_generation; };
        input.disks_census_read = [](char *buf, size_t size, uint64_t *generation) {
            fakes().record("input.disks_census_read");
            *generation = disks_generation;
            return size_t(snprintf(buf, size, R"({"disks":[{"name":"A"},{"name":"B"}]})"));
        };
        input.camera_generation = [] { return camera_generation; };
        input.camera_state_text = [](char *buf, size_t size, uint64_t *generation) {
            fakes().record("input.camera_state_text");
            *generation = camera_generation;
            return size_t(snprintf(buf, size, "on"));
        };
        r->ops.windows = &windows;
        r->ops.upkeep = &upkeep;
        r->ops.input = &input;
        t.l.ops.renew_pool = [](void *) { fakes().record("loop.renew_pool"); };
        t.l.ops.run_loop_once = [](void *) { fakes().record("loop.run_loop_once"); };
    }
};

// The steps whose neighbours come later are called in their places once their members are
// filled; the disks and camera go to the Mac only when it asked and their generation moved.
TEST(MainLoop, TheLaterNeighboursAreCalledInTheirPlaces) {
    Loop t;
    mw_receiver *r = t.rig.r.get();
    LaterNeighbours later(t);
    t.rig.open(true);
    r->last_data = mw_receiver_now_ms(r);
    static std::vector<std::string> sent;
    sent.clear();
    t.l.reports.send = [](mw_receiver *, uint8_t type, const void *payload, size_t len) {
        sent.push_back(std::to_string(type) + ":" +
                       std::string(static_cast<const char *>(payload), len));
        return 0;
    };
    r->disks_on = r->camera_on = true;
    t.rig.fakes.clear();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(mw_main_loop_pass(&t.l));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("disks on this iMac told to the Mac: 2"), std::string::npos) << err;
    EXPECT_NE(err.find("this iMac's camera told to the Mac: on"), std::string::npos) << err;
    EXPECT_EQ(sent, (std::vector<std::string>{std::to_string(MW_PKT_DISKS) +
                                                  R"(:{"disks":[{"name":"A"},{"name":"B"}]})",
                                              std::to_string(MW_PKT_CAMERA_STATE) + ":on"}));

    const std::vector<std::string> order = {
        "loop.renew_pool",
        "loop.poll_events",
        "loop.run_loop_once",
        "windows.prompt_tick(0)",
        "windows.step_aside_tick",
        "input.disks_census_read",
        "input.camera_state_text",
        "windows.show_on_imac_tick",
        "windows.set_session_state(1,1)",
        "upkeep.updater_set_session_state(1,1)",
        "display.draw_standby(",
    };
    std::vector<std::string> trace = t.rig.fakes.trace();
    size_t at = 0;
    for (const std::string &step : order) {
        while (at < trace.size() && trace[at].rfind(step, 0) != 0)
            at++;
        EXPECT_LT(at, trace.size()) << step << " is missing or out of order";
    }

    const struct {
        const char *name;
        bool asked;
        uint64_t generation;
        size_t sent;
    } cases[] = {
        {"the generations did not move", true, 1, 0},
        {"they moved", true, 2, 2},
        {"they moved, but the Mac did not ask", false, 3, 0},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        sent.clear();
        r->disks_on = r->camera_on = k.asked;
        LaterNeighbours::disks_generation = LaterNeighbours::camera_generation = k.generation;
        r->last_data = mw_receiver_now_ms(r);
        ASSERT_TRUE(mw_main_loop_pass(&t.l));
        EXPECT_EQ(sent.size(), k.sent);
    }
    LaterNeighbours::disks_generation = LaterNeighbours::camera_generation = 1;
}

uint64_t virtual_ms(const Loop &t) {
    return static_cast<uint64_t>(mw_vclock_now_ns(t.vc) / MW_NS_PER_MS);
}

TEST(MainLoop, TheRecordsClockDrivesTheTimersTheHeartbeatTheStallCheckAndHeldKeys) {
    Loop t(true);
    mw_receiver *r = t.rig.r.get();
    EXPECT_EQ(mw_receiver_now_ms(r), virtual_ms(t));

    // The heartbeat is the pass's time.
    ASSERT_TRUE(mw_main_loop_pass(&t.l));
    EXPECT_EQ(t.heartbeat_at_events, virtual_ms(t));

    // The un-blank's follow-up comes 5 s later on this clock, not on the machine's.
    mw_imac_blank(r, true, "a test");
    testing::internal::CaptureStderr();
    mw_imac_blank(r, false, "a test");
    mw_vclock_advance(t.vc, 4999 * MW_NS_PER_MS);
    ASSERT_TRUE(mw_main_loop_pass(&t.l));
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("5 s after the un-blank"),
              std::string::npos);
    testing::internal::CaptureStderr();
    mw_vclock_advance(t.vc, 1 * MW_NS_PER_MS);
    ASSERT_TRUE(mw_main_loop_pass(&t.l));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("5 s after the un-blank"),
              std::string::npos);

    // The tap judges the loop by the same clock: 1.5 s without a pass lets a key through, and
    // the next pass tells how long the loop stood.
    mw_vclock_advance(t.vc, 1500 * MW_NS_PER_MS);
    mw_raw_input key{};
    key.kind = MW_RAW_KEY;
    key.down = true;
    key.code = 30;
    mw_tap_feed_raw(&t.capture.feed, &key);
    EXPECT_TRUE(t.capture.feed.passed_through.load());
    testing::internal::CaptureStderr();
    ASSERT_TRUE(mw_main_loop_pass(&t.l));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("main loop stalled 1500 ms"), std::string::npos) << err;

    // A key the Mac pressed and never let go goes up after a second of this clock.
    const std::string down = R"({"kind":"keyDown","keyCode":0})";
    mw_input_from_sender(&t.capture.post, reinterpret_cast<const uint8_t *>(down.data()),
                         down.size());
    ASSERT_TRUE(mw_input_key_held(&t.capture.post, 0));
    mw_vclock_advance(t.vc, 999 * MW_NS_PER_MS);
    ASSERT_TRUE(mw_main_loop_pass(&t.l));
    EXPECT_TRUE(mw_input_key_held(&t.capture.post, 0));
    mw_vclock_advance(t.vc, 1 * MW_NS_PER_MS);
    ASSERT_TRUE(mw_main_loop_pass(&t.l));
    EXPECT_FALSE(mw_input_key_held(&t.capture.post, 0));
}

// The scrolling direction is read again once a second while the loop runs, never more often.
TEST(MainLoop, ScrollingsDirectionIsReadAgainOnceASecond) {
    Loop t(true);
    static int reads;
    reads = 0;
    t.rig.r->hooks.natural_scroll_read = [](mw_receiver *r) {
        reads++;
        r->natural_scroll_reading.store(0);
    };
    const struct {
        int64_t advance_ms;
        int reads;
    } steps[] = {{0, 1}, {999, 1}, {1, 2}, {500, 2}, {500, 3}};
    for (const auto &s : steps) {
        mw_vclock_advance(t.vc, s.advance_ms * MW_NS_PER_MS);
        ASSERT_TRUE(mw_main_loop_pass(&t.l));
        EXPECT_EQ(reads, s.reads) << "after " << s.advance_ms << " ms";
    }
}

} // namespace

// The main queue runs in the pass's run-loop step on the loop's clock, and its next due item
// ends the pass's wait no later than it is due: delayed work runs in the pass at its time.
TEST(MainLoop, TheMainQueueRunsInThePassAndItsNextItemCapsTheWait) {
    Loop t;
    mw_main_queue *q = mw_main_queue_create(&t.clock);
    t.l.main_queue = q;
    struct Sleeps {
        mw_vclock *vc;
        std::vector<int> ms;
    } sleeps{t.vc, {}};
    t.l.ops.ctx = &sleeps;
    t.l.ops.poll_events = nullptr;
    t.l.ops.draw_standby = [](void *) { return 50; }; // the standby's own wait
    t.l.ops.sleep_ms = [](void *ctx, int ms) {
        auto *s = static_cast<Sleeps *>(ctx);
        s->ms.push_back(ms);
        mw_vclock_advance(s->vc, ms * MW_NS_PER_MS);
    };
    const int64_t start = mw_vclock_now_ns(t.vc);
    std::vector<int64_t> ran_at;
    mw_main_queue_after(q, 3 * MW_NS_PER_MS + 1, [&] { ran_at.push_back(mw_vclock_now_ns(t.vc)); });
    mw_main_queue_async(q, [&] { ran_at.push_back(mw_vclock_now_ns(t.vc)); });

    ASSERT_TRUE(mw_main_loop_pass(&t.l));
    ASSERT_EQ(ran_at.size(), 1u);
    EXPECT_EQ(ran_at[0], start);
    ASSERT_EQ(sleeps.ms.size(), 1u);
    EXPECT_EQ(sleeps.ms[0], 4) << "the wait ends at the next item, rounded up";
    ASSERT_TRUE(mw_main_loop_pass(&t.l));
    ASSERT_EQ(ran_at.size(), 2u);
    EXPECT_EQ(ran_at[1], start + 4 * MW_NS_PER_MS);
    // Nothing waits: the pass's own wait again.
    ASSERT_TRUE(mw_main_loop_pass(&t.l));
    EXPECT_EQ(sleeps.ms.back(), 50);
    mw_main_queue_destroy(q);
}
