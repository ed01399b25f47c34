// One pass of the main loop in its order, told by the recording neighbours: the system prompt to
// the presenter and the heartbeat before the display's events, the brightness ramp before the
// way in, the reports before the screen states and the standby drawing, this machine's input
// after them.
#include "platform/clock/clock.h"
#include "receiver/core/packet_types.h"
#include "receiver/core/program/input_capture.h"
#include "receiver/core/program/light_levels.h"
#include "receiver/core/program/main_loop.h"
#include "tests/receiver/core/session/rig.h"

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

    Loop() {
        setenv("MW_RECEIVER_TEST_NO_POST", "1", 1);
        capture.platform.access = [] { return mw_input_access{true, true}; };
        mw_input_capture_setup(&capture, rig.r.get(), -1);
        l.r = rig.r.get();
        l.clock = &clock;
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

} // namespace
