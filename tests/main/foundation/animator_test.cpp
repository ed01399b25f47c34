/*
 * Runs the animator on a clock and a frame source that the test moves by hand, so progress, delays
 * and finish calls can be checked without waiting. The fixture hands the animator a fake source
 * whose log the test keeps; moving the clock and calling the stored tick makes it apply a value,
 * and callbacks collect values and finishes for comparison. Later tests put the timer source on a
 * virtual main queue and read the rate from the settings store. The rate source and the
 * reduce-motion override outlive a single test, so the fixture puts them back.
 */
#include "main/foundation/animator.h"

#include "main/correction/settings.h"

#include "platform/clock/clock.h"
#include "platform/dispatch/dispatch.h"
#include "platform/ui/accessibility.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace corvex {
namespace {

// A frame source the test ticks by hand.
struct FakeSource : CorVexFrameSource {
    // Shared between source and test, because the animator owns its source and may destroy it
    // while the test still reads the counts.
    struct Log {
        int starts = 0, stops = 0;
        double delay = -1;
        Tick tick;
    };
    explicit FakeSource(std::shared_ptr<Log> log) : log(std::move(log)) {}
    using CorVexFrameSource::start;
    void start(double delay, Tick tick) override {
        ++log->starts;
        log->delay = delay;
        log->tick = std::move(tick);
    }
    void stop() override {
        ++log->stops;
        log->tick = nullptr;
    }
    std::shared_ptr<Log> log;
};

class Animator : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = CorVexMotion::rateSource();
        CorVexMotion::rateSource() = [] { return 1.0; };
        mw::ui::setReduceMotionOverride(false);
    }
    void TearDown() override {
        CorVexMotion::rateSource() = saved_;
        mw::ui::setReduceMotionOverride(std::nullopt);
    }
    // The callbacks capture the fixture, so an animator made here must not outlive it. A reduce of
    // nullopt lets the reduce-motion setting decide.
    std::unique_ptr<CorVexAnimator> make(double duration, double delay,
                                         std::optional<CorVexCurve> curve = std::nullopt,
                                         std::optional<bool> reduce = false) {
        auto src = std::make_unique<FakeSource>(log);
        return std::make_unique<CorVexAnimator>(
            std::move(src), [this] { return now; }, duration, delay, curve, reduce,
            [this](double p) { applied.push_back(p); }, [this] { ++finished; });
    }
    // Moves the clock by whole frames and ticks.
    void frames(int n) {
        // The clock moves before the tick, so the first tick after a start already sees 1/60 s
        // elapsed.
        for (int i = 0; i < n; ++i) {
            now += 1.0 / 60;
            if (log->tick) log->tick();
        }
    }

    std::shared_ptr<FakeSource::Log> log = std::make_shared<FakeSource::Log>();
    double now = 10;
    std::vector<double> applied;
    int finished = 0;
    std::function<double()> saved_;
};

TEST_F(Animator, ReduceMotionJumpsToTheEnd) {
    mw::ui::setReduceMotionOverride(true);
    auto a = make(0.5, 0, std::nullopt, std::nullopt);
    a->start();
    EXPECT_EQ(applied, std::vector<double>{1.0});
    EXPECT_EQ(finished, 1);
    // The jump needs no frames, so the source is left alone.
    EXPECT_EQ(log->starts, 0);
    EXPECT_FALSE(a->running());
    EXPECT_FALSE(a->started());
}

TEST_F(Animator, ZeroDurationEndsAtTheFirstTick) {
    auto a = make(0, 0);
    a->start();
    // Starting applies 0 at once even with no duration; the end value waits for a tick.
    EXPECT_EQ(applied, std::vector<double>{0.0});
    frames(1);
    EXPECT_EQ(applied, (std::vector<double>{0.0, 1.0}));
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(log->stops, 1);
    EXPECT_FALSE(a->running());
}

TEST_F(Animator, EasesOutWithoutACurveAndFollowsOneWithIt) {
    auto a = make(0.5, 0);
    a->start();
    now += 0.25;
    log->tick();
    EXPECT_DOUBLE_EQ(applied.back(), CorVexMotion::easeOut(0.5));
    // The second animator has its own source but shares the log, so its start replaces the stored
    // tick and the next tick drives it, not the first one.
    auto b = make(1, 0, CorVexCurve::standard());
    applied.clear();
    b->start();
    now += 0.5;
    log->tick();
    EXPECT_NEAR(applied.back(), 0.5, 1e-9);
}

// A 0.7 s motion after 0.2 s at rate 0.5 starts moving after about 0.4 s and ends about 1.8 s
// after its start.
TEST_F(Animator, HalfRateDoublesDelayAndDuration) {
    CorVexMotion::rateSource() = [] { return 0.5; };
    auto a = make(0.7, 0.2, CorVexCurve::linear());
    a->start();
    EXPECT_DOUBLE_EQ(log->delay, 0.4);
    EXPECT_EQ(a->rate(), 0.5);
    frames(23); // 0.383 s: still inside the delay
    EXPECT_EQ(applied.size(), 1u);
    frames(2); // 0.417 s
    // Frame 24 falls on 0.4 s, where rounding may put it on either side of the delay; frame 25 is
    // surely past it, so one new value is the least to expect.
    EXPECT_GE(applied.size(), 2u);
    EXPECT_GT(applied.back(), 0);
    int n = 25;
    while (finished == 0 && n < 200) {
        frames(1);
        ++n;
    }
    // (0.2 + 0.7) / 0.5 is 1.8 s, or 108 frames of 1/60 s.
    EXPECT_EQ(n, 108); // the first frame at or after 1.8 s
    EXPECT_EQ(applied.back(), 1.0);
}

TEST_F(Animator, StopBeforeTheFirstTick) {
    auto a = make(0.5, 0);
    a->start();
    a->stop();
    frames(60);
    // Stopping neither jumps to the end nor reports a finish.
    EXPECT_EQ(applied, std::vector<double>{0.0});
    EXPECT_EQ(finished, 0);
    EXPECT_FALSE(a->running());
    a->stop(); // idle: nothing
    EXPECT_EQ(log->stops, 1);
}

TEST_F(Animator, StartWhileRunningChangesNothingAndRestartRunsAgain) {
    auto a = make(0.1, 0);
    a->start();
    now += 0.05;
    // Halfway through, a second start must not restart the source or apply 0 again.
    a->start();
    EXPECT_EQ(log->starts, 1);
    EXPECT_EQ(applied.size(), 1u);
    frames(10);
    EXPECT_EQ(finished, 1);
    a->start();
    EXPECT_EQ(log->starts, 2);
    EXPECT_EQ(applied.back(), 0.0);
    frames(10);
    EXPECT_EQ(finished, 2);
}

// A negative delay begins part-way: at the first tick one frame and the delay have passed.
TEST_F(Animator, NegativeDelayStartsPartWay) {
    auto a = make(1, -0.25, CorVexCurve::linear());
    a->start();
    EXPECT_DOUBLE_EQ(log->delay, -0.25);
    frames(1);
    EXPECT_NEAR(applied.back(), 0.25 + 1.0 / 60, 1e-9);
}

TEST_F(Animator, FinishMayEndTheAnimator) {
    std::unique_ptr<CorVexAnimator> holder;
    auto src = std::make_unique<FakeSource>(log);
    // This call also starts the animator. The finish callback destroys it from inside a tick, so
    // the animator must not touch its own members after that call.
    holder = CorVexAnimator::make(
        CorVexTiming{0.05, 0, CorVexCurve::linear()}, std::move(src), [this] { return now; },
        [](double) {}, [&holder] { holder.reset(); });
    EXPECT_TRUE(holder->running());
    frames(5);
    EXPECT_EQ(holder, nullptr);
}

// Elapsed time comes first, then duration: a zero duration counts as complete, and times outside
// the range are held to 0 and 1.
TEST(AnimatorHelpers, EasedProgress) {
    EXPECT_EQ(CorVexAnimator::easedProgress(1, 0), 1);
    EXPECT_EQ(CorVexAnimator::easedProgress(-1, 1), 0);
    EXPECT_EQ(CorVexAnimator::easedProgress(5, 1), 1);
    // The easing is cubic: 1 − 0.5³ = 0.875.
    EXPECT_DOUBLE_EQ(CorVexAnimator::easedProgress(0.5, 1), 0.875);
}

// The timer source on a virtual main queue: first tick one frame after the delay, then every
// frame; the animator driven by it finishes on time.
TEST(TimerSource, TicksEveryFrameOnTheMainQueue) {
    mw_vclock *vc = mw_vclock_create(0);
    mw_dispatch *d = mw_dispatch_create_virtual(vc);
    mw_queue *main = mw_queue_create(d, "main");
    const int64_t second = MW_NS_PER_SEC;
    {
        // The block closes before the queue is destroyed, so what was made on the queue goes
        // first.
        CorVexTimerSource source(main);
        int ticks = 0;
        source.start(0.1, [&] { ++ticks; });
        EXPECT_TRUE(source.hasTimer());
        ASSERT_EQ(mw_dispatch_advance(d, second / 10, second), 0);
        EXPECT_EQ(ticks, 0);
        // The first tick is due at 0.1 s plus a frame; the extra 1000 ns covers the fraction lost
        // in the integer division.
        ASSERT_EQ(mw_dispatch_advance(d, second / 60 + 1000, second), 0);
        EXPECT_EQ(ticks, 1);
        ASSERT_EQ(mw_dispatch_advance(d, second / 6, second), 0);
        EXPECT_EQ(ticks, 11);
        source.stop();
        EXPECT_FALSE(source.hasTimer());
        ASSERT_EQ(mw_dispatch_advance(d, second, second), 0);
        EXPECT_EQ(ticks, 11);

        auto saved = CorVexMotion::rateSource();
        CorVexMotion::rateSource() = [] { return 1.0; };
        int done = 0;
        double last = -1;
        std::unique_ptr<CorVexAnimator> a;
        // Made here, and later reset, on the main queue where its ticks run, so both happen
        // between ticks.
        ASSERT_EQ(mw_queue_sync(main,
                                [&] {
                                    a = CorVexAnimator::make(
                                        CorVexTiming{0.5, 0, CorVexCurve::linear()},
                                        std::make_unique<CorVexTimerSource>(main),
                                        [vc] { return mw_vclock_now_ns(vc) / 1e9; },
                                        [&](double p) { last = p; }, [&] { ++done; });
                                }),
                  0);
        ASSERT_EQ(mw_dispatch_advance(d, second / 4, second), 0);
        // 0.25 s of 0.5 s is half way; a frame is about 0.033 of progress, so the bounds leave
        // room for frame timing.
        EXPECT_GT(last, 0.4);
        EXPECT_LT(last, 0.6);
        ASSERT_EQ(mw_dispatch_advance(d, second / 2, second), 0);
        EXPECT_EQ(done, 1);
        EXPECT_EQ(last, 1);
        mw_queue_sync(main, [&] { a.reset(); });
        CorVexMotion::rateSource() = saved;
    }
    mw_queue_destroy(main);
    mw_dispatch_destroy(d);
    mw_vclock_destroy(vc);
}

TEST(MotionRate, ReadFromTheAppsDefaults) {
    mwtest::TempHome home; // the store binds to the home it first sees: one test a process
    auto domain = Settings::standardDomain();
    EXPECT_EQ(CorVexMotion::rate(), 1); // absent
    domain.set("motionRate", 0.25);
    domain.synchronize();
    EXPECT_EQ(CorVexMotion::rate(), 0.25);
    domain.set("motionRate", 2.0);
    domain.synchronize();
    // A stored 2.0 reads as 1, so this value does not speed motion up.
    EXPECT_EQ(CorVexMotion::rate(), 1);
}

} // namespace
} // namespace corvex
