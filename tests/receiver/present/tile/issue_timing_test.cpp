// The present issue's records in the timing model, through the real presenter on the display
// simulator: every attempt that commits is recorded with its issue, GPU completion and presented
// time; an attempt that ends early is recorded with why.
#include "receiver/present/issue_timing.h"

#include "receiver/present/present_switches.h"
#include "receiver/present/timing_ring.h"
#include "shared/support_paths.h"
#include "tests/receiver/present/tile/presenter_rig.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

using presenttest::Rig;
using tilestream::PacketBuilder;

namespace {

// The base rig has already built the presenter when this constructor body runs, so the switch file
// written here counts only through the explicit reload. The switches are reset on both sides, so
// nothing one test turned on reaches the next.
struct TimingRig : Rig {
    TimingRig() {
        mw_present_switches_reset_for_test();
        mw_cfg_make_support_dir(home.c_str());
        char path[1024];
        mw_cfg_support_path(home.c_str(), "timing-model", path, sizeof path);
        std::ofstream(path) << "on";
        mw_present_switches_reload_for(presenter);
    }
    ~TimingRig() { mw_present_switches_reset_for_test(); }
    int frame(uint32_t seq) {
        const auto pic = tilestream::desktop_picture(64, 64, seq);
        return take(PacketBuilder(64, 64, 32).sequence(seq).all_tiles_from(pic, 1).build());
    }
    // Reads the ring by index from 0 until a read returns something other than 1. The three
    // vectors grow together, so index i names the same attempt in each of them. The two passed in
    // are appended to, not cleared.
    std::vector<mw_tm_obs> records(std::vector<int32_t> *completed,
                                   std::vector<int32_t> *presented) {
        mw_tm_ring *ring = presenter->modes.timing_ring.load();
        std::vector<mw_tm_obs> out;
        for (uint64_t n = 0;; ++n) {
            mw_tm_obs o;
            int32_t c = 0, s = 0;
            if (mw_timing_ring_read(ring, n, &o, &c, &s) != 1) break;
            out.push_back(o);
            completed->push_back(c);
            presented->push_back(s);
        }
        return out;
    }
};

TEST(IssueTiming, EveryCommittedAttemptIsRecordedToTheGlass) {
    TimingRig rig;
    mw_tile_presenter *p = rig.presenter;
    ASSERT_EQ(p->modes.timing_model.load(), 1) << rig.log_text();
    mw_tile_set_showing(p, true);
    for (uint32_t seq = 1; seq <= 3; ++seq) {
        ASSERT_EQ(rig.frame(seq), 0) << rig.log_text();
        // The simulator runs on for 40 ms between frames, so that a frame reaches the glass before
        // the next could replace it. The count of exactly three records depends on that.
        rig.run_ms(40);
    }
    std::vector<int32_t> completed, presented;
    const auto obs = rig.records(&completed, &presented);
    ASSERT_EQ(obs.size(), 3u);
    for (size_t i = 0; i < obs.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(obs[i].sequence, i + 1);
        // An attempt number carries the presenter's tag in its top 16 bits and a counter that
        // starts at 1 in its low 32, so the second record has the tag above and 2 below.
        EXPECT_EQ(obs[i].attempt >> 48, p->attempt_tag);
        EXPECT_EQ(obs[i].attempt & 0xffffffffu, i + 1) << "the running counter";
        EXPECT_EQ(obs[i].outcome, 1);
        // The planner may give the present a time of its own (presentDrawable:atTime:).
        EXPECT_TRUE(obs[i].how == 1 || obs[i].how == 2) << obs[i].how;
        EXPECT_EQ(obs[i].kind, 1);
        EXPECT_EQ(obs[i].spare, -1.0);
        EXPECT_GT(obs[i].committed, 0);
        EXPECT_GE(obs[i].committed, obs[i].started);
        EXPECT_EQ(completed[i], 1);
        EXPECT_EQ(presented[i], 1);
        EXPECT_GT(obs[i].gpu_end, 0);
        EXPECT_GE(obs[i].presented_at, obs[i].committed);
        EXPECT_EQ(obs[i].presented_how, 1);
    }
    // This counter stays at 0 after three commits and reaches 1 in the next test, where an attempt
    // ends early.
    EXPECT_EQ(p->recorded_attempts.load(), 0u);
}

TEST(IssueTiming, AnAttemptWithoutACommandBufferIsRecordedWithItsOutcome) {
    TimingRig rig;
    mw_tile_presenter *p = rig.presenter;
    ASSERT_EQ(rig.frame(1), 0);
    rig.run_ms(20);
    // The failure is armed while the picture is still hidden, so the first attempt after showing
    // is the one that meets it.
    mw_gpu_queue_fail_next_command_buffer(p->present_queue);
    mw_tile_set_showing(p, true);
    rig.run_ms(40);
    std::vector<int32_t> completed, presented;
    const auto obs = rig.records(&completed, &presented);
    ASSERT_FALSE(obs.empty()) << rig.log_text();
    EXPECT_EQ(obs[0].outcome, 5);
    EXPECT_EQ(obs[0].sequence, 1u);
    EXPECT_EQ(completed[0], 0);
    EXPECT_EQ(p->recorded_attempts.load(), 1u);
}

TEST(IssueTiming, NothingIsRecordedWhileTheModelIsOff) {
    Rig rig;
    mw_tile_set_showing(rig.presenter, true);
    const auto pic = tilestream::desktop_picture(64, 64, 1);
    ASSERT_EQ(rig.take(PacketBuilder(64, 64, 32).sequence(1).all_tiles_from(pic, 1).build()), 0);
    rig.run_ms(40);
    EXPECT_EQ(rig.flips(), 1u);
    // The ring is not even created while the model is off, although a flip did take place.
    EXPECT_EQ(rig.presenter->modes.timing_ring.load(), nullptr);
    EXPECT_EQ(rig.presenter->attempt_counter.load(), 0u);
}

} // namespace
