// Arrival pacing in the default present mode on the modelled panel: a 60 fps source whose frames
// arrive late in the refresh, with one frame missing. After the gap held-at moves the next frame
// one refresh later; every frame after it must still reach the glass, none replaced by the one
// behind it.
#include "tests/receiver/present/tile/presenter_rig.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using presenttest::Rig;

namespace {

TEST(ArrivalPacing, EveryFrameFlipsAfterAGapInASourceLateInTheRefresh) {
    constexpr int kFrames = 90, kMissing = 30;
    // Where in the refresh the frames arrive: early ones are the control.
    for (double phase : {0.3, 0.6, 0.75}) {
        SCOPED_TRACE(phase);
        Rig rig; // no switches: the default mode
        ASSERT_NE(rig.presenter, nullptr) << rig.log_text();
        mw_tile_set_showing(rig.presenter, true);
        std::vector<tilestream::Picture> pictures;
        for (uint32_t n = 1; n <= 4; ++n)
            pictures.push_back(tilestream::desktop_picture(96, 64, n));
        const int64_t start = mw_display_sim_now_ns(rig.sim);
        int64_t first = 1;
        while (mw_display_sim_vblank_ns(rig.sim, first) < start + 20 * presenttest::kMs)
            ++first;
        const int64_t wall_offset = mw_clock_now_ns(mw_display_sim_wall_clock(rig.sim)) - start;
        const double period = rig.presenter->refresh_period.load() * 1e9;
        for (int n = 1; n <= kFrames; ++n) {
            if (n == kMissing) continue; // the sender skipped one
            const int64_t at =
                mw_display_sim_vblank_ns(rig.sim, first + n) + int64_t(phase * period);
            const tilestream::Packet packet = tilestream::PacketBuilder(96, 64, 32)
                                                  .sequence(uint32_t(n))
                                                  .capture_ns(uint64_t(at + wall_offset))
                                                  .full_frame()
                                                  .all_tiles_from(pictures[size_t(n) % 4], 1)
                                                  .build();
            auto shared = std::make_shared<tilestream::Packet>(packet);
            mw_display_sim_at(rig.sim, at, [&rig, shared] { rig.take(*shared); });
        }
        rig.run_ms(kFrames * 17 + 100);

        int flipped = 0, dropped = 0;
        for (const mw_display_sim_flip &f : mw_display_sim_flip_log(rig.sim))
            ++(f.flipped ? flipped : dropped);
        EXPECT_EQ(flipped, kFrames - 1);
        EXPECT_EQ(dropped, 0);
    }
}

} // namespace
