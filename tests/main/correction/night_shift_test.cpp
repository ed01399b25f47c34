/*
 * Checks how a Night Shift strength becomes colour gains, how the gains move to a new target in
 * small steps, and how the reductions are adjusted to them. The first tests compare the pure
 * functions with a fixture file and with worked numbers. The later ones attach a NightShiftMonitor
 * to a fake client and collect its steps in a queue, so a transition advances only when the test
 * runs a step and no real time passes. A change at the client updates the status first, then
 * starts a new generation of steps, and leftover steps of an older generation must have no effect.
 */
#include "main/correction/night_shift_monitor.h"
#include "platform/nightshift/nightshift_fake.h"
#include "tests/main/correction/fixture_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>

namespace corvex {
namespace {

// at() throws when the fixture has fewer than three numbers, so a damaged file fails the test
// instead of being read past its end.
NightShiftGains gainsFrom(const nlohmann::json &j) {
    auto v = j.get<std::vector<double>>();
    return {v.at(0), v.at(1), v.at(2)};
}

void expectNear(const NightShiftGains &got, const NightShiftGains &want, double tolerance) {
    EXPECT_NEAR(got.red, want.red, tolerance);
    EXPECT_NEAR(got.green, want.green, tolerance);
    EXPECT_NEAR(got.blue, want.blue, tolerance);
}

// --- gains, status, steps and compensation against the independent computation ----------------

TEST(NightShiftGains, StatusesMatchThePlanckianLocusComputation) {
    auto fixture = test::loadFixture("night_shift.json");
    for (const auto &s : fixture.at("statuses")) {
        double raw = s.at("rawStrength");
        SCOPED_TRACE(raw);
        NightShiftStatus status(s.at("enabled").get<bool>(), raw);
        EXPECT_EQ(status.enabled, s.at("enabled").get<bool>());
        // The strength is compared exactly, while the temperature and the gains come out of longer
        // floating-point work and get a tolerance.
        EXPECT_EQ(status.strength, s.at("strength").get<double>());
        EXPECT_NEAR(status.cct, s.at("cct").get<double>(), 1e-9);
        expectNear(status.gains, gainsFrom(s.at("gains")), 1e-12);
    }
}

TEST(NightShiftGains, WorkedNumbers) {
    NightShiftStatus half(true, 0.5);
    // The strength moves evenly in reciprocal temperature, not in kelvin: the mean of 1/6500 and
    // 1/3000 is 1/4105.26, whereas the plain mean would be 4750 K.
    EXPECT_NEAR(half.cct, 4105.26, 0.01);
    expectNear(half.gains, {1, 0.7228, 0.4597}, 5e-5);
    NightShiftStatus full(true, 1);
    EXPECT_DOUBLE_EQ(full.cct, 3000);
    expectNear(full.gains, {1, 0.5463, 0.2118}, 5e-5);
    // Just above zero the gains jump to the locus at 6500 K.
    NightShiftStatus faint(true, 1e-9);
    EXPECT_NEAR(faint.cct, 6500, 1e-3);
    expectNear(faint.gains, {1, 0.9549, 0.9990}, 5e-5);

    // Strength 0, switched off, not a number and below zero all end at the identity gains. These
    // are not the gains of the locus at 6500 K, where green is already 0.9549.
    for (NightShiftStatus neutral :
         {NightShiftStatus(true, 0), NightShiftStatus(false, 0.7), NightShiftStatus(true, NAN),
          NightShiftStatus(true, -2), NightShiftStatus()}) {
        EXPECT_EQ(neutral.cct, 6500);
        EXPECT_EQ(neutral.gains, NightShiftGains::identity());
    }
    EXPECT_EQ(NightShiftStatus(false, 0.7).strength, 0.7); // kept, though not in effect
    // Infinity is not clamped to 1 like the 3 on the next line; a strength that isn't finite
    // counts as 0.
    EXPECT_EQ(NightShiftStatus(true, INFINITY).strength, 0);
    EXPECT_EQ(NightShiftStatus(true, 3).strength, 1);
    EXPECT_EQ(NightShiftGains::forStrength(INFINITY), NightShiftGains::identity());
}

TEST(NightShiftGains, StatusEqualityIsNear) {
    NightShiftStatus base(true, 0.5);
    auto with = [&](auto change) {
        NightShiftStatus s = base;
        change(s);
        return s;
    };
    // The pairs stand on either side of the limits, which lie near 1e-6 for strength and gains and
    // near 1e-3 K for the temperature. `enabled` has no such leeway. Equality of this kind isn't
    // transitive, so many small changes can add up to an unequal status.
    EXPECT_EQ(with([](auto &s) { s.strength += 9e-7; }), base);
    EXPECT_NE(with([](auto &s) { s.strength += 2e-6; }), base);
    EXPECT_EQ(with([](auto &s) { s.cct += 9e-4; }), base);
    EXPECT_NE(with([](auto &s) { s.cct += 2e-3; }), base);
    EXPECT_EQ(with([](auto &s) { s.gains.blue -= 9e-7; }), base);
    EXPECT_NE(with([](auto &s) { s.gains.green -= 2e-6; }), base);
    EXPECT_NE(with([](auto &s) { s.enabled = false; }), base);
}

TEST(NightShiftGains, TransitionStepsMatchTheEasedCurve) {
    auto fixture = test::loadFixture("night_shift.json");
    for (const auto &t : fixture.at("transitions")) {
        NightShiftGains from = gainsFrom(t.at("from")), to = gainsFrom(t.at("to"));
        auto steps = NightShiftMonitor::transitionSteps(t.at("count"), from, to);
        const auto &want = t.at("steps");
        // Must stop the test on a mismatch, because the loop below indexes both lists with the
        // same `i`.
        ASSERT_EQ(steps.size(), want.size());
        for (std::size_t i = 0; i < steps.size(); ++i)
            expectNear(steps[i], gainsFrom(want[i]), 1e-12);
        EXPECT_EQ(steps.front(), from);
        EXPECT_EQ(steps.back(), to);
        for (std::size_t i = 1; i < steps.size(); ++i) {
            // No step may move blue or green by more than 0.1; the 1e-12 only allows for rounding.
            EXPECT_LE(std::fabs(steps[i].blue - steps[i - 1].blue), 0.1 + 1e-12);
            EXPECT_LE(std::fabs(steps[i].green - steps[i - 1].green), 0.1 + 1e-12);
        }
    }
    // A full swing: 40 steps, the first lowering blue to about 0.907.
    auto swing = NightShiftMonitor::transitionSteps(30, NightShiftGains::identity(),
                                                    NightShiftGains::forStrength(1));
    // Asked for 30 steps, the function takes 40 to keep within the limit of 0.1, and the list also
    // holds the starting gains, hence 41. Blue falls by 1 - 0.2118 = 0.7882 in all; the first step
    // takes about 0.093 of it, far more than the average of 0.02, because the curve starts fast.
    EXPECT_EQ(swing.size(), 41u);
    EXPECT_NEAR(swing[1].blue, 0.907, 5e-4);
}

TEST(NightShiftGains, CompensationMatchesAndClamps) {
    auto fixture = test::loadFixture("night_shift.json");
    for (const auto &c : fixture.at("compensated")) {
        Reduction r =
            NightShiftMonitor::compensated(c.at("red"), c.at("blue"), gainsFrom(c.at("gains")));
        EXPECT_NEAR(r.red, c.at("expected")[0].get<double>(), 1e-12);
        EXPECT_NEAR(r.blue, c.at("expected")[1].get<double>(), 1e-12);
    }
    NightShiftGains warm{1, 0.7228, 0.4597};
    // The part of red that is kept, 0.9, is multiplied by (green / red) to the power 1/2.2: 0.7228
    // gives 0.8628, and 1 - 0.9 * 0.8628 = 0.2235. For blue the factor is (0.7228 / 0.4597) to the
    // same power, 1.2284, so 0.3 becomes 1 - 0.7 * 1.2284 = 0.1401, and 0 would become -0.2284.
    EXPECT_NEAR(NightShiftMonitor::compensated(0.1, 0, warm).red, 0.2235, 5e-5);
    EXPECT_EQ(NightShiftMonitor::compensated(0.1, 0, warm).blue, 0.0); // negative before clamping
    EXPECT_NEAR(NightShiftMonitor::compensated(0.1, 0.3, warm).blue, 0.1401, 5e-5);
    EXPECT_EQ(NightShiftMonitor::compensated(NAN, 2, warm), (Reduction{0, 1}));
    // A gain of zero or below can't be used in a ratio, so both reductions come back unchanged.
    EXPECT_EQ(NightShiftMonitor::compensated(0.2, 0.3, {0, 1, 1}), (Reduction{0.2, 0.3}));
    EXPECT_EQ(NightShiftMonitor::compensated(0.2, 0.3, {1, 1, -1}), (Reduction{0.2, 0.3}));
}

TEST(NightShiftMonitor, AllowsTransitionsOnlyWithWarmthAndNothingInTheWay) {
    // Runs through all eight combinations; only the value 1, with warmth set and the other two
    // clear, may allow transitions.
    for (int bits = 0; bits < 8; ++bits) {
        bool warmth = bits & 1, reduce = bits & 2, fullScreen = bits & 4;
        EXPECT_EQ(NightShiftMonitor::allowsTransitions(warmth, reduce, fullScreen), bits == 1);
    }
}

// --- the monitor following a client -------------------------------------------------------------

// Steps handed to the scheduler wait here until the test runs them.
struct StepQueue {
    std::deque<NightShiftMonitor::Step> pending;
    NightShiftMonitor::ScheduleStep scheduler() {
        return [this](NightShiftMonitor::Step s) { pending.push_back(std::move(s)); };
    }
    bool runNext() {
        if (pending.empty()) return false;
        // Taken out of the queue before it runs, because a step may append its successor;
        // afterwards `pending` holds only what is still to come.
        auto s = std::move(pending.front());
        pending.pop_front();
        s();
        return true;
    }
    // Also runs the steps that are added along the way, so it ends only when a step schedules
    // nothing more. The count therefore shows how long the chain was.
    int runAll() {
        int n = 0;
        while (runNext())
            ++n;
        return n;
    }
};

class Monitor : public ::testing::Test {
  protected:
    std::shared_ptr<mw::FakeNightShiftClient> fake = std::make_shared<mw::FakeNightShiftClient>();
    StepQueue steps;
    std::vector<NightShiftStatus> statusChanges;
    int gainsChanges = 0;
    bool allowed = true;

    // The callbacks are attached after create has read the client, so the first status isn't
    // reported to them. They hold the fixture, which outlives the monitor a test keeps in a local
    // variable.
    std::shared_ptr<NightShiftMonitor> make() {
        auto m = NightShiftMonitor::create(fake, steps.scheduler());
        m->onStatusChange = [this](const NightShiftStatus &s) { statusChanges.push_back(s); };
        m->onGainsChange = [this] { ++gainsChanges; };
        m->transitionsAllowed = [this] { return allowed; };
        return m;
    }
};

TEST_F(Monitor, ReadsOnceAtCreationAndRegistersForNotifications) {
    // Changes the fake without a notification, so the monitor can learn these values only from its
    // own reading at creation.
    fake->setQuietly(true, 0.5);
    auto m = NightShiftMonitor::create(fake, steps.scheduler());
    EXPECT_EQ(fake->callLog(),
              (std::vector<std::string>{"isEnabled", "strength", "setNotificationBlock"}));
    EXPECT_EQ(m->currentStatus(), NightShiftStatus(true, 0.5));
    EXPECT_EQ(m->appliedGains(), NightShiftStatus(true, 0.5).gains);
    EXPECT_EQ(m->transitionGeneration(), 0u);
    EXPECT_TRUE(steps.pending.empty());
    EXPECT_TRUE(m->transitionsAllowed());
}

TEST_F(Monitor, AFullSwingStepsFortyTimesToTheTargetExactly) {
    auto m = make();
    fake->set(true, 1);
    ASSERT_EQ(statusChanges.size(), 1u);
    EXPECT_EQ(statusChanges[0], NightShiftStatus(true, 1));
    EXPECT_EQ(m->transitionGeneration(), 1u);
    EXPECT_EQ(m->appliedGains(), NightShiftGains::identity()); // nothing moves before a step
    EXPECT_EQ(gainsChanges, 0);

    ASSERT_TRUE(steps.runNext());
    EXPECT_NEAR(m->appliedGains().blue, 0.907, 5e-4);
    // The list for a full swing has 41 entries and the first is where the gains already are, so 40
    // steps remain: the one above and these 39.
    EXPECT_EQ(steps.runAll(), 39);
    EXPECT_EQ(gainsChanges, 40);
    EXPECT_EQ(m->appliedGains(), NightShiftGains::forStrength(1));
}

TEST_F(Monitor, ANearlyEqualStatusIsStoredButStartsNothing) {
    fake->setQuietly(true, 0.5);
    auto m = make();
    fake->set(true, 0.5 + 2e-7); // 0.0006 K warmer: within every limit
    EXPECT_EQ(m->currentStatus().strength, 0.5 + 2e-7);
    EXPECT_EQ(m->transitionGeneration(), 0u);
    EXPECT_TRUE(statusChanges.empty());
    EXPECT_TRUE(steps.pending.empty());
    fake->notify(); // no change at all
    EXPECT_TRUE(statusChanges.empty());
}

TEST_F(Monitor, AChangeDuringATransitionContinuesFromWhereTheGainsAre) {
    auto m = make();
    fake->set(true, 1);
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(steps.runNext());
    NightShiftGains reached = m->appliedGains();
    ASSERT_EQ(steps.pending.size(), 1u); // step 11 of the old generation

    // The new change doesn't remove the old step from the queue. That step still runs, but sees
    // that the generation has moved from 1 to 2 and neither changes the gains nor schedules
    // another.
    fake->set(true, 0.25);
    EXPECT_EQ(m->transitionGeneration(), 2u);
    ASSERT_EQ(steps.pending.size(), 2u);
    int before = gainsChanges;
    ASSERT_TRUE(steps.runNext()); // the old step: its generation is gone
    EXPECT_EQ(m->appliedGains(), reached);
    EXPECT_EQ(gainsChanges, before);

    // The new curve starts at the gains reached so far and not at the old target, so the colour
    // doesn't jump when the direction changes.
    auto expected =
        NightShiftMonitor::transitionSteps(30, reached, NightShiftGains::forStrength(0.25));
    ASSERT_TRUE(steps.runNext());
    EXPECT_EQ(m->appliedGains(), expected[1]);
    steps.runAll();
    EXPECT_EQ(m->appliedGains(), NightShiftGains::forStrength(0.25));
    EXPECT_EQ(gainsChanges - before, static_cast<int>(expected.size()) - 1);
}

TEST_F(Monitor, WithoutTransitionsTheGainsJumpAndOnlyTheStatusIsTold) {
    auto m = make();
    allowed = false;
    fake->set(true, 0.75);
    EXPECT_EQ(m->appliedGains(), NightShiftGains::forStrength(0.75));
    EXPECT_EQ(statusChanges.size(), 1u);
    // A jump is announced through onStatusChange alone. A listener that watches only onGainsChange
    // would miss it.
    EXPECT_EQ(gainsChanges, 0);
    EXPECT_TRUE(steps.pending.empty());
}

TEST_F(Monitor, TransitionsStoppedMidwayJumpToTheTarget) {
    auto m = make();
    fake->set(true, 1);
    steps.runNext();
    steps.runNext();
    allowed = false;
    // The third step finds transitions no longer allowed, sets the target at once and schedules
    // nothing. Unlike a jump at the start, it is reported as a change of gains, which makes three
    // with the two steps before.
    EXPECT_EQ(steps.runAll(), 1);
    EXPECT_EQ(m->appliedGains(), NightShiftGains::forStrength(1));
    EXPECT_EQ(gainsChanges, 3);
}

TEST_F(Monitor, ASwitchThatLeavesTheGainsAloneSchedulesNothing) {
    fake->setQuietly(false, 0.6);
    auto m = make();
    // The status differs, so it is reported, but the gains are the identity before and after, and
    // a transition would have nowhere to go.
    fake->set(true, 0); // on, but at strength 0: still neutral
    EXPECT_EQ(statusChanges.size(), 1u);
    EXPECT_TRUE(steps.pending.empty());
    EXPECT_EQ(m->appliedGains(), NightShiftGains::identity());
}

TEST_F(Monitor, NotificationsAndStepsAfterTheMonitorIsGoneDoNothing) {
    auto m = make();
    fake->set(true, 1);
    ASSERT_FALSE(steps.pending.empty());
    // Drops the only strong reference. Neither the queued step nor the block registered with the
    // client may keep the monitor alive, or the later change would be reported as a second status.
    m.reset();
    EXPECT_EQ(steps.runAll(), 1); // the step runs, finds no monitor, schedules nothing
    fake->set(false, 0);
    EXPECT_EQ(statusChanges.size(), 1u);
    EXPECT_TRUE(steps.pending.empty());
}

TEST_F(Monitor, FollowsAScheduledEvening) {
    auto m = make();
    // Times are seconds from the start of the first day and run on past midnight: 31 * 3600 is
    // seven in the morning of the next day, one hour after the end at six.
    fake->play(mw::FakeNightShiftClient::sunsetToSunrise(20 * 3600, 6 * 3600, 0.5, 1));
    fake->advanceTo(21 * 3600);
    steps.runAll();
    EXPECT_EQ(m->appliedGains(), NightShiftGains::forStrength(0.5));
    fake->advanceTo(31 * 3600);
    steps.runAll();
    EXPECT_EQ(m->appliedGains(), NightShiftGains::identity());
    EXPECT_EQ(statusChanges.size(), 2u);
    EXPECT_EQ(m->transitionGeneration(), 2u);
}

TEST_F(Monitor, ASystemWithoutNightShiftStaysNeutral) {
    // Being unreadable outweighs the values set on the next line, so the monitor keeps the default
    // status even after a notification.
    fake->setUnreadable(true);
    fake->setQuietly(true, 0.9);
    auto m = make();
    fake->notify();
    EXPECT_EQ(m->currentStatus(), NightShiftStatus());
    EXPECT_TRUE(statusChanges.empty());

    auto system = NightShiftMonitor::create(mw::NightShiftSystemClient::make(), steps.scheduler());
    EXPECT_EQ(system->currentStatus(), NightShiftStatus());
    EXPECT_EQ(system->appliedGains(), NightShiftGains::identity());
}

TEST(NightShiftMonitorDefaults, ReduceMotionAndTheDefaultScheduler) {
    auto fake = std::make_shared<mw::FakeNightShiftClient>();
    bool reduce = true;
    // An empty scheduler is accepted, and the last function is asked again at each query, so a
    // change of `reduce` takes effect without a new monitor.
    auto m = NightShiftMonitor::create(fake, {}, [&] { return reduce; });
    EXPECT_FALSE(m->transitionsAllowed());
    reduce = false;
    EXPECT_TRUE(m->transitionsAllowed());

    double delay = -1;
    int ran = 0;
    auto schedule =
        NightShiftMonitor::defaultScheduleStep([&](double seconds, NightShiftMonitor::Step s) {
            delay = seconds;
            s();
        });
    schedule([&] { ++ran; });
    EXPECT_DOUBLE_EQ(delay, 1.0 / 60);
    EXPECT_EQ(ran, 1);
}

} // namespace
} // namespace corvex
