// Warmth through the batch apply: a change made while a frame arrives in bands lands at the
// next whole frame's first band, never between bands.
#include <gtest/gtest.h>

#include "receiver/intake/warmth.h"
#include "tests/receiver/intake/apply/apply_harness.h"

namespace {

using applytest::Apply;
using tilestream::PacketBuilder;

float green_of(double strength) {
    return float(mw_warmth_gains(strength).g);
}

TEST(WarmthApply, AMidFrameChangeLandsAtTheNextWholeFrame) {
    Apply a(2, 1, false);
    ASSERT_EQ(mw_tile_writer_pipelines(a.intake), 1) << a.log_text(); // the warm writers are built
    const auto desk = tilestream::desktop_picture(128, 96, 1);
    auto band = [&](uint32_t seq, bool more) {
        return a.take(PacketBuilder(128, 96, 16)
                          .sequence(seq)
                          .all_tiles_from(desk, 1, 1)
                          .more_bands(more)
                          .build());
    };
    mw_warmth_refresh_set(&a.intake->warmth_refresh, 1, 0.5);
    band(1, true);
    EXPECT_EQ(a.intake->warmth[1], green_of(0.5));
    EXPECT_NE(a.log_text().find("[disp] warmth shader strength 0.5000 \u2192 CCT 4105, gains "),
              std::string::npos)
        << a.log_text();
    mw_warmth_request(&a.intake->warmth_refresh, 0.8);
    EXPECT_TRUE(mw_warmth_refresh_wanted(&a.intake->warmth_refresh));
    band(1, false); // the same frame's last band: the old warmth stays
    EXPECT_EQ(a.intake->warmth[1], green_of(0.5));
    band(2, false); // the next whole frame
    EXPECT_EQ(a.intake->warmth[1], green_of(0.8));
    EXPECT_FALSE(mw_warmth_refresh_wanted(&a.intake->warmth_refresh));
    mw_warmth_cancel(&a.intake->warmth_refresh);
    band(3, false);
    EXPECT_EQ(a.intake->warmth[1], 1.0f);
    EXPECT_FALSE(a.intake->warmth_on);
}

} // namespace
