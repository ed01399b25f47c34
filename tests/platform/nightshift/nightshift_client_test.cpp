/*
 * Checks two Night Shift clients: the system one, which reports no support here and does not
 * notify, and the fake one, which other tests can script. The fake queues timed events and applies
 * them as advanceTo moves its clock, calling the notification block for each. The block reads the
 * state back from the client, so what it records is the state at that event.
 */
#include "platform/nightshift/nightshift_client.h"
#include "platform/nightshift/nightshift_fake.h"

#include <gtest/gtest.h>

namespace mw {
namespace {

TEST(NightShiftSystemClient, HasNoNightShiftToReadHere) {
    auto client = NightShiftSystemClient::make();
    int notified = 0;
    client->setNotificationBlock([&] { ++notified; });
    EXPECT_FALSE(client->supported());
    EXPECT_FALSE(client->isEnabled());
    EXPECT_EQ(client->strength(), 0.0);
    EXPECT_EQ(notified, 0);
}

struct Seen {
    bool enabled;
    double strength;
    double at;
    bool operator==(const Seen &) const = default;
};

TEST(FakeNightShiftClient, PlaysASunsetToSunriseScheduleInOrder) {
    FakeNightShiftClient fake;
    std::vector<Seen> seen;
    fake.setNotificationBlock([&] {
        seen.push_back({fake.isEnabled(), fake.strength(), fake.now()});
    });
    // 21:00 to 07:00, two nights, and the user turning the strength down on the first night.
    fake.play(FakeNightShiftClient::sunsetToSunrise(21 * 3600, 7 * 3600, 0.5, 2));
    // Joins the queue instead of replacing it: two nights give four events and this makes five. It
    // is played by time, between 21:00 and 07:00, not in the order of the calls.
    fake.play({{22 * 3600, true, 0.25}});
    EXPECT_EQ(fake.pending(), 5u);

    fake.advanceTo(20 * 3600);
    EXPECT_TRUE(seen.empty());
    fake.advanceTo(23 * 3600);
    EXPECT_EQ(seen, (std::vector<Seen>{{true, 0.5, 21 * 3600}, {true, 0.25, 22 * 3600}}));
    fake.advanceTo(10 * 3600); // the clock does not go back
    EXPECT_EQ(seen.size(), 2u);
    // Times count in seconds from the first midnight and run on past 24 hours: 07:00 is hour 31,
    // the second 21:00 is 45 and the last 07:00 is 55, all before hour 72.
    fake.advanceTo(3 * 86400);
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[2], (Seen{false, 0.5, 31 * 3600}));
    EXPECT_EQ(seen[3], (Seen{true, 0.5, 45 * 3600}));
    EXPECT_EQ(seen[4], (Seen{false, 0.5, 55 * 3600}));
    EXPECT_EQ(fake.pending(), 0u);
}

TEST(FakeNightShiftClient, RampsSwitchesAndFailures) {
    // From 0 to 1 in four steps over two seconds, starting at 10: each step adds 0.25 and half a
    // second. The first event is at 10.5, not at the start, and the last lands on 12.
    auto ramp = FakeNightShiftClient::strengthRamp(10, 0, 1, 4, 2);
    ASSERT_EQ(ramp.size(), 4u);
    EXPECT_DOUBLE_EQ(ramp[0].at, 10.5);
    EXPECT_DOUBLE_EQ(ramp[0].strength, 0.25);
    EXPECT_EQ(ramp[3].strength, 1.0);
    EXPECT_EQ(ramp[3].at, 12.0);

    FakeNightShiftClient fake;
    int notified = 0;
    fake.set(true, 0.7); // nobody registered yet: nothing to call
    fake.setNotificationBlock([&] { ++notified; });
    // Changes the state without calling the block; notify() below does the reverse.
    fake.setQuietly(true, 0.8);
    EXPECT_EQ(notified, 0);
    fake.notify();
    EXPECT_EQ(notified, 1);
    EXPECT_TRUE(fake.supported());
    EXPECT_EQ(fake.strength(), 0.8);

    fake.setUnreadable(true);
    EXPECT_FALSE(fake.supported());
    EXPECT_FALSE(fake.isEnabled());
    EXPECT_EQ(fake.strength(), 0.0);
    // The log holds the registration and the reads, not set, setQuietly or notify. Reads count
    // even while the client is unreadable, hence two calls of strength.
    EXPECT_EQ(fake.callLog(),
              (std::vector<std::string>{"setNotificationBlock", "supported", "strength",
                                        "supported", "isEnabled", "strength"}));
    EXPECT_EQ(fake.calls().strength, 2);
}

} // namespace
} // namespace mw
