// The stall rule the loop and the tap's thread share.
#include "receiver/input/loop_stall.h"

#include <gtest/gtest.h>

namespace {

TEST(LoopStall, LateHeartbeat) {
    EXPECT_TRUE(mw_loop_is_late(5000, 0, 1000)); // no pass yet
    EXPECT_FALSE(mw_loop_is_late(5000, 4000, 1000));
    EXPECT_TRUE(mw_loop_is_late(5000, 3999, 1000));
    EXPECT_FALSE(mw_loop_is_late(3000, 4000, 1000)); // a heartbeat after now is not late
}

} // namespace
