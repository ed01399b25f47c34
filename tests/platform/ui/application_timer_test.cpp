// The main loop's timers, on a virtual media clock that only moves when the test moves it.

#include "platform/clock/clock.h"
#include "platform/ui/animation.h"
#include "platform/ui/application.h"
#include "platform/ui/offscreen_server.h"

#include "tests/platform/ui/virtual_media_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace mw::ui {
namespace {

// Times are sums of powers of two, so seconds on the clock and due times compare exactly.
class MainLoopTimers : public VirtualMediaClockTest {
  protected:
    OffscreenWindowServer server_;
    Application app_{server_};
};

TEST_F(MainLoopTimers, FireAtTheirTimeAndRepeatingOnesKeepTheirPhase) {
    std::vector<std::string> fired;
    int once = app_.addTimer(0.25, 0, [&] { fired.push_back("once"); });
    int every = app_.addTimer(0.125, 0.5, [&] { fired.push_back("every"); });
    EXPECT_EQ(app_.timeUntilNextTimer(), 0.125);

    advance(0.125 - 1e-9);
    EXPECT_EQ(app_.fireTimers(), 0);
    advance(1e-9);
    EXPECT_EQ(app_.fireTimers(), 1);
    EXPECT_EQ(app_.fireTimers(), 0); // not twice at the same time
    advance(0.125);
    EXPECT_EQ(app_.fireTimers(), 1);
    EXPECT_FALSE(app_.isTimerValid(once));
    EXPECT_TRUE(app_.isTimerValid(every));
    EXPECT_EQ(fired, (std::vector<std::string>{"every", "once"}));

    // A busy loop misses the fires at 0.625, 1.125 and 1.625: one fire, then back on the grid.
    fired.clear();
    advance(1.5);
    EXPECT_EQ(app_.fireTimers(), 1);
    EXPECT_EQ(fired.size(), 1u);
    EXPECT_EQ(app_.timeUntilNextTimer(), 0.375); // 2.125 from the start, now at 1.75

    app_.invalidateTimer(every);
    EXPECT_FALSE(app_.isTimerValid(every));
    EXPECT_EQ(app_.timeUntilNextTimer(), std::nullopt);
    advance(10);
    EXPECT_EQ(app_.fireTimers(), 0);
}

TEST_F(MainLoopTimers, HandlersChangeTheTimersOfThePassUnderWay) {
    std::vector<std::string> fired;
    int second = 0, later = 0;
    // Due together: the earliest goes first and stops the other one for good.
    app_.addTimer(0.25, 0, [&] {
        fired.push_back("first");
        app_.invalidateTimer(second);
        // Due at once, but it waits for the next pass.
        later = app_.addTimer(0, 0, [&] { fired.push_back("later"); });
    });
    second = app_.addTimer(0.5, 0, [&] { fired.push_back("second"); });
    int self = 0;
    self = app_.addTimer(0.5, 0.25, [&] {
        fired.push_back("self");
        app_.invalidateTimer(self);
    });
    advance(1);
    EXPECT_EQ(app_.fireTimers(), 2);
    EXPECT_EQ(fired, (std::vector<std::string>{"first", "self"}));
    EXPECT_TRUE(app_.isTimerValid(later));
    EXPECT_FALSE(app_.isTimerValid(self));
    EXPECT_EQ(app_.fireTimers(), 1);
    EXPECT_EQ(fired.back(), "later");
    EXPECT_EQ(app_.timeUntilNextTimer(), std::nullopt);
}

TEST_F(MainLoopTimers, TimesThatAreNoTimesAreRefused) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double delay, interval;
    } refused[] = {{nan, 0}, {0, nan}, {inf, 0}, {0, inf}, {-0.25, 0}, {0, -1}};
    for (const auto &c : refused)
        EXPECT_EQ(app_.addTimer(c.delay, c.interval, [] {}), 0) << c.delay << " " << c.interval;
    EXPECT_EQ(app_.addTimer(0, 0, nullptr), 0);
    EXPECT_EQ(app_.timeUntilNextTimer(), std::nullopt);
}

TEST_F(MainLoopTimers, APassRunsTheTimersAndSaysHowLongTheLoopMayWait) {
    EXPECT_EQ(app_.runOnce(), std::nullopt);
    int n = 0;
    app_.addTimer(0.5, 0.75, [&] { ++n; });
    EXPECT_EQ(app_.runOnce(), 0.5);
    advance(0.5);
    EXPECT_EQ(app_.runOnce(), 0.75);
    EXPECT_EQ(n, 1);
    // The clock set back: nothing is due until it catches up again.
    mw_vclock_set(vc_, 50 * MW_NS_PER_SEC);
    EXPECT_EQ(app_.runOnce(), 50 + 1.25);
    EXPECT_EQ(n, 1);
}

} // namespace
} // namespace mw::ui
