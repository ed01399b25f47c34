// The event ring between the tap thread and the main loop, and the held set.
#include "receiver/input/event_ring.h"

#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// A capture time of 0 means none was given; after a push and a pop such an event carries its event
// time there instead.
mw_input_event ev(uint64_t t, uint64_t capture = 0) {
    mw_input_event e{};
    e.event_time_ns = t;
    e.capture_time_ns = capture;
    return e;
}

TEST(InputRing, FullSetsTheFlagWhichRefusesUntilCleared) {
    auto ring = std::make_unique<mw_input_ring>();
    // The ring holds 128 events. The times run from 1 to 128, so the first pop further down must
    // give 1.
    for (uint64_t i = 0; i < 128; i++) {
        mw_input_event e = ev(i + 1);
        ASSERT_EQ(mw_input_ring_push(ring.get(), &e), 1);
    }
    mw_input_event e0 = ev(999);
    // The 129th push is refused, and the refusal raises the overflow flag.
    EXPECT_EQ(mw_input_ring_push(ring.get(), &e0), 0);
    EXPECT_TRUE(ring->overflow);
    mw_input_event out;
    ASSERT_EQ(mw_input_ring_pop(ring.get(), &out), 1);
    EXPECT_EQ(out.event_time_ns, 1u);
    // The pop has freed a slot, yet the raised flag alone is enough to refuse the push.
    EXPECT_EQ(mw_input_ring_push(ring.get(), &e0), 0) << "still refused after a pop";
    // Clearing the flag is left to the ring's user; with a slot already free, the next push goes
    // in.
    ring->overflow = false;
    EXPECT_EQ(mw_input_ring_push(ring.get(), &e0), 1);
    EXPECT_EQ(mw_input_ring_push(nullptr, &e0), 0);
    EXPECT_EQ(mw_input_ring_push(ring.get(), nullptr), 0);
}

TEST(InputRing, CaptureTimeDefaultsAndOrderAcrossTheWrap) {
    auto ring = std::make_unique<mw_input_ring>();
    mw_input_event out;
    // Each round leaves the ring empty but moves its positions on by one, to 100. The sixty events
    // pushed next therefore run past 128 and wrap.
    for (int i = 0; i < 100; i++) {
        mw_input_event e = ev(1);
        mw_input_ring_push(ring.get(), &e);
        mw_input_ring_pop(ring.get(), &out);
    }
    mw_input_event a = ev(7), b = ev(8, 3);
    for (int i = 0; i < 60; i++) mw_input_ring_push(ring.get(), i % 2 ? &b : &a);
    for (int i = 0; i < 60; i++) {
        ASSERT_EQ(mw_input_ring_pop(ring.get(), &out), 1);
        EXPECT_EQ(out.event_time_ns, i % 2 ? 8u : 7u);
        EXPECT_EQ(out.capture_time_ns, i % 2 ? 3u : 7u);
    }
    EXPECT_EQ(mw_input_ring_pop(ring.get(), &out), 0);
}

TEST(InputRing, OneProducerThreadOneConsumerUnderTheMutex) {
    auto ring = std::make_unique<mw_input_ring>();
    std::mutex lock;
    std::thread tap([&] {
        // The number moves on only after a successful push, so a refused event is tried again and
        // the consumer can expect 1 to 5000 without a gap.
        for (uint64_t i = 1; i <= 5000;) {
            std::lock_guard<std::mutex> hold(lock);
            mw_input_event e = ev(i);
            if (mw_input_ring_push(ring.get(), &e)) i++;
            else ring->overflow = false;
        }
    });
    uint64_t next = 1;
    while (next <= 5000) {
        mw_input_event out;
        std::lock_guard<std::mutex> hold(lock);
        if (mw_input_ring_pop(ring.get(), &out)) {
            ASSERT_EQ(out.event_time_ns, next++);
        }
    }
    tap.join();
}

TEST(HeldSet, KeysByBitAndThreeButtons) {
    auto set = std::make_unique<mw_input_keys>();
    mw_input_keys_set(set.get(), 57, true);
    // 65539 keeps only its low 16 bits, which makes it key 3.
    mw_input_keys_set(set.get(), 65536 + 3, true); // taken as 16 bits
    EXPECT_EQ(mw_input_keys_test(set.get(), 57), 1);
    EXPECT_EQ(mw_input_keys_test(set.get(), 3), 1);
    EXPECT_EQ(mw_input_keys_test(set.get(), 56), 0);
    mw_input_keys_set(set.get(), 57, false);
    EXPECT_EQ(mw_input_keys_test(set.get(), 57), 0);
    EXPECT_EQ(mw_input_keys_test(nullptr, 3), 0);
    mw_input_buttons_set(set.get(), 2, true);
    // Button 2 sets bit 2, worth 4. Button 3 is outside the three buttons and changes nothing, so
    // the mask stays 4.
    mw_input_buttons_set(set.get(), 3, true);
    EXPECT_EQ(set->buttons, 4);
}

} // namespace
