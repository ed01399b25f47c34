// The window bridge's two values that another thread reads: keep ready (the cable-watch thread)
// and share input (the capture path). The switch flips them on one thread while another reads
// them; every read is one of the two values, the last write is what stays, and the defaults
// hold it (ThreadSanitizer runs this too).
#include "receiver/windows/window_bridge.h"
#include "tests/support/bridge_home.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(BridgeSharedFlags, SwitchesOnOneThreadReadsOnAnother) {
    mwtest::BridgeHome bridge;
    mw_bridge_start();
    constexpr int kFlips = 200;
    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, ons{0};
    // The reader starts before the first read of share input, so its first read races the
    // switch's write too.
    std::thread reader([&] {
        while (!done.load()) {
            ons += mw_keep_ready_enabled() ? 1 : 0;
            ons += mw_share_input_enabled() ? 1 : 0;
            reads++;
        }
    });
    for (int i = 0; i < kFlips; i++) {
        mw_keep_ready_set(i % 2 == 0);
        mw_share_input_set(i % 3 != 0);
    }
    mw_keep_ready_set(false);
    mw_share_input_set(true);
    // The reader sees at least a few passes alongside the writer's last values.
    while (reads.load() < 3)
        std::this_thread::yield();
    done = true;
    reader.join();
    EXPECT_FALSE(mw_keep_ready_enabled());
    EXPECT_TRUE(mw_share_input_enabled());
    EXPECT_EQ(bridge.get("keepReady")->asBool(), false);
    EXPECT_EQ(bridge.get("shareInput")->asBool(), true);
    EXPECT_LE(ons.load(), 2 * reads.load());
}

// The first read of share input, on two threads at once, settles on the one stored value.
TEST(BridgeSharedFlags, TheFirstReadOnTwoThreadsAgrees) {
    mwtest::BridgeHome bridge;
    bridge.put("shareInput", false);
    bool a = true, b = true;
    std::thread one([&] { a = mw_share_input_enabled(); });
    std::thread two([&] { b = mw_share_input_enabled(); });
    one.join();
    two.join();
    EXPECT_FALSE(a);
    EXPECT_FALSE(b);
}

} // namespace
