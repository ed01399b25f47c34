/*
 * Tests the park, which learns from real flip times an offset that puts flips at a target phase of
 * the refresh grid, along with the grid helpers and switch parsers near it. Most tests feed
 * hand-made flip times at 60 Hz; one drives a simulated panel with drift and jitter, and one reads
 * the park while another thread writes it. A flip is given as a time, a grid base and a period,
 * all in seconds.
 */
#include "receiver/present/flip_park.h"

#include "platform/display/display_sim.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace {

constexpr double T = 1.0 / 60;

double wrap(double e) {
    return e - std::floor(e + 0.5);
}

// The park's error for a real flip f, in refreshes.
double park_error(const mw_flip_park &p, double f, double B) {
    // The offset is taken at f itself, so a learned rate counts too. With a target of 0.75 and no
    // offset, a flip at phase 0.5 gives -0.25; an offset of -0.25 T moves it to 0.75 and the error
    // to 0.
    double x = (f - B - mw_flip_park_offset_now(&p, f, T)) / T;
    x -= std::floor(x);
    return wrap(x - p.target_phase.load());
}

TEST(FlipPark, TheFourthFlipStillSnapsThenOutliersNeedThreeInARow) {
    mw_flip_park p;
    mw_flip_park_init(&p, 0.75);
    const double B = 100.0;
    // Real flips at phase 0.5: the first four snap the offset onto them.
    for (int i = 1; i <= 4; ++i)
        mw_flip_park_take_flip(&p, B + i * T + 0.5 * T, B, T);
    // Each of the first four flips counts as a reacquire, including those that already fit.
    EXPECT_EQ(p.reacquires.load(), 4);
    EXPECT_NEAR(park_error(p, B + 5 * T + 0.5 * T, B), 0, 1e-9);
    // A 0.3-refresh error from the fifth on is an outlier: the offset stays.
    const double before = p.offset.load();
    // The park now sits on phase 0.5, so a flip at 0.8 is 0.3 of a refresh away. The first two
    // such flips are only counted.
    mw_flip_park_take_flip(&p, B + 5 * T + 0.8 * T, B, T);
    mw_flip_park_take_flip(&p, B + 6 * T + 0.8 * T, B, T);
    EXPECT_EQ(p.outliers.load(), 2);
    EXPECT_DOUBLE_EQ(p.offset.load(), before);
    // The third outlier in a row snaps the offset to the new phase, clears the outlier count and
    // adds one reacquire.
    mw_flip_park_take_flip(&p, B + 7 * T + 0.8 * T, B, T);
    EXPECT_EQ(p.outliers.load(), 0);
    EXPECT_EQ(p.reacquires.load(), 5);
    EXPECT_NEAR(park_error(p, B + 8 * T + 0.8 * T, B), 0, 1e-9);
    // A small error moves the offset by 8 %.
    mw_flip_park_take_flip(&p, B + 9 * T + 0.9 * T, B, T);
    // The flip at phase 0.9 was 0.1 away from the parked 0.8. After the 8 % step, 0.092 of a
    // refresh remains.
    EXPECT_NEAR(park_error(p, B + 10 * T + 0.9 * T, B), 0.1 * 0.92, 1e-9);
}

TEST(FlipPark, IgnoresBadFlipsAndStaysOffWithoutATarget) {
    mw_flip_park p;
    // A target of 1.0 means off, so the flip given next must not even be counted.
    mw_flip_park_init(&p, 1.0);
    EXPECT_FALSE(mw_flip_park_on(&p));
    mw_flip_park_take_flip(&p, 10, 5, T);
    EXPECT_EQ(p.flips.load(), 0);
    mw_flip_park_init(&p, 0.5);
    // The only flip accepted in this test. The repeat, the NaN and the zero period after it leave
    // the count at 1.
    mw_flip_park_take_flip(&p, 10, 5, T);
    mw_flip_park_take_flip(&p, 10, 5, T); // not after the last update
    mw_flip_park_take_flip(&p, NAN, 5, T);
    mw_flip_park_take_flip(&p, 11, 5, 0);
    EXPECT_EQ(p.flips.load(), 1);
    // A zero period cannot be divided by, and the offset reads as 0.
    EXPECT_EQ(mw_flip_park_offset_now(&p, 11, 0), 0);
}

TEST(FlipPark, RateMeasurementsNeedASecondAndStayWithinTwoMsPerSecond) {
    mw_flip_park p;
    mw_flip_park_init(&p, 0.5);
    const double B = 50;
    // The flips start at the target phase of 0.5, so the five steady ones use up the snapping
    // phase with nothing to correct.
    double f = B + 0.5 * T;
    for (int i = 0; i < 5; ++i, f += T)
        mw_flip_park_take_flip(&p, f, B, T);
    // Flips drifting 5 ms per second (beyond the clamp) for 0.9 s: no rate yet.
    double drift = 0;
    for (int i = 0; i < 54; ++i, f += T) {
        // Each flip comes 0.005 T, about 0.083 ms, later than the steady grid would put it.
        drift += 0.005 * T;
        mw_flip_park_take_flip(&p, f + drift, B, T);
    }
    EXPECT_EQ(p.rate_samples.load(), 0);
    EXPECT_EQ(p.rate.load(), 0);
    // 400 more flips last about 6.7 s, enough for several rate measurements. The clamp is checked
    // after each one, not just at the end.
    for (int i = 0; i < 400; ++i, f += T) {
        drift += 0.005 * T;
        mw_flip_park_take_flip(&p, f + drift, B, T);
        EXPECT_LE(std::fabs(p.rate.load()), 0.002);
    }
    EXPECT_GT(p.rate_samples.load(), 3);
}

TEST(FlipPark, ConvergesOnTheSimulatedPanel) {
    mw_display_sim_options o;
    // The panel's flip phase equals the park's target below, so the park mainly has to follow
    // drift and jitter.
    o.real_flip_phase = 0.75;
    o.drift_ppm = 100;
    o.jitter_s = 0.0003;
    o.seed = 11;
    mw_display_sim *sim = mw_display_sim_create(&o);
    mw_display_layer *layer =
        mw_display_layer_create(mw_display_sim_display(sim), mw_display_sim_device(sim));
    struct Ctx {
        mw_flip_park park;
        double base = 0;
        std::vector<double> flips;
        std::vector<double> errors; // the park's error for each flip before taking it in
    } ctx;
    mw_flip_park_init(&ctx.park, 0.75);
    // The grid: the first link tick and the nominal period (the link's view of the panel).
    mw_display_link *link = mw_display_link_create(
        mw_display_sim_display(sim),
        [](void *c, const mw_display_link_time *t) {
            auto *x = static_cast<Ctx *>(c);
            // Only the first tick sets the base. Moving it later would shift the grid under an
            // offset already learned.
            if (x->base == 0) x->base = double(t->host_time_ns) / 1e9;
        },
        &ctx);
    mw_display_link_start(link);
    const int64_t end = mw_display_sim_now_ns(sim) + 4 * MW_NS_PER_SEC;
    while (mw_display_sim_now_ns(sim) < end) {
        mw_drawable *d = mw_display_next_drawable(layer);
        ASSERT_NE(d, nullptr);
        mw_drawable_add_presented_handler(d, [&ctx](mw_drawable *, double t) {
            // Flips without a positive time, or before the first link tick, have no grid to be
            // measured against.
            if (t <= 0 || ctx.base == 0) return;
            // The error is taken before the flip is published, so it measures the park's
            // prediction. The first flip gets 1 as a filler, which wrap can never return.
            ctx.errors.push_back(ctx.park.flips.load() > 0 ? park_error(ctx.park, t, ctx.base) : 1);
            ctx.flips.push_back(t);
            mw_flip_park_publish_flip(&ctx.park, t, ctx.base, T);
        });
        mw_drawable_present(d);
        mw_drawable_release(d);
        ASSERT_EQ(mw_display_sim_run_for(sim, MW_NS_PER_SEC / 60), 0);
    }
    ASSERT_GT(ctx.flips.size(), 200u);
    const double first = ctx.flips.front();
    size_t checked = 0;
    for (size_t i = 0; i < ctx.flips.size(); ++i) {
        // The first two seconds are left for settling; about 120 of the roughly 240 flips remain
        // to be checked.
        if (ctx.flips[i] - first < 2.0) continue;
        // The limit is 0.02 of a refresh plus the jitter: 0.0003 s / T = 0.018, so 0.038 in all.
        EXPECT_LE(std::fabs(ctx.errors[i]), 0.02 + 0.0003 / T) << "flip " << i;
        ++checked;
    }
    EXPECT_GT(checked, 100u);
    // The offset follows the panel's drift: 100 ppm of a second per second.
    EXPECT_NEAR(ctx.park.rate.load(), 1e-4, 2e-4);
    EXPECT_LE(std::fabs(ctx.park.rate.load()), 0.002);
    mw_flip_park_view v;
    EXPECT_TRUE(mw_flip_park_read(&ctx.park, &v));
    // The counts match only if the park took in each flip that the handler passed on.
    EXPECT_EQ(v.flips, int32_t(ctx.flips.size()));
    mw_display_link_destroy(link);
    mw_display_layer_destroy(layer);
    mw_display_sim_destroy(sim);
}

// Presented callbacks can come out of order: the last real flip and its period follow only the
// latest flip.
TEST(FlipPark, AnOlderCallbackLeavesTheLastRealFlip) {
    mw_flip_park p;
    mw_flip_park_init(&p, 0.5);
    mw_flip_park_publish_flip(&p, 2.0, 0.5, T);
    // One refresh older and with another period, so either field being overwritten would show.
    mw_flip_park_publish_flip(&p, 2.0 - T, 0.5, 1.0 / 120);
    mw_flip_park_view v;
    ASSERT_TRUE(mw_flip_park_read(&p, &v));
    EXPECT_EQ(v.last_real_flip, 2.0);
    EXPECT_EQ(v.period_at_flip, T);
    mw_flip_park_publish_flip(&p, 2.0 + T, 0.5, 1.0 / 120);
    ASSERT_TRUE(mw_flip_park_read(&p, &v));
    EXPECT_EQ(v.last_real_flip, 2.0 + T);
    EXPECT_EQ(v.period_at_flip, 1.0 / 120);
}

TEST(FlipPark, ReadersSeeAConsistentParkWhileItIsWritten) {
    mw_flip_park p;
    mw_flip_park_init(&p, 0.5);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        double f = 1;
        for (int i = 0; i < 20000; ++i, f += T)
            mw_flip_park_publish_flip(&p, f, 0.5, T);
        done = true;
    });
    int reads = 0;
    while (!done.load()) {
        mw_flip_park_view v;
        // A read can fail while the writer is busy; such a view is skipped and not counted.
        if (mw_flip_park_read(&p, &v)) {
            ++reads;
            // Written together: the last real flip is the last update.
            EXPECT_EQ(v.last_real_flip, v.last_update);
        }
    }
    // The writer uses locals of this test by reference, so it must end before they go out of
    // scope.
    writer.join();
    EXPECT_GT(reads, 0);
}

TEST(GridHelpers, Table) {
    double moved = 0;
    // The result moves back only: 10.004 + T would also fit below 10.05, yet 10.004 is returned
    // unchanged.
    EXPECT_DOUBLE_EQ(mw_refresh_grid_not_after(10, 0.004, T, 10.05, &moved), 10.004);
    EXPECT_DOUBLE_EQ(moved, 0);
    // 10.004 lies after the limit of 9.99, so one period is taken off, giving about 9.9873, and
    // moved reports that step.
    EXPECT_NEAR(mw_refresh_grid_not_after(10, 0.004, T, 9.99, &moved), 10.004 - T, 1e-12);
    EXPECT_NEAR(moved, T, 1e-12);
    EXPECT_TRUE(mw_within_half_period(true, 1.0, 1.0 + T / 2 - 1e-6, T));
    EXPECT_FALSE(mw_within_half_period(true, 1.0, 1.0 + T / 2 + 1e-9, T));
    // A false first argument refuses even two equal times.
    EXPECT_FALSE(mw_within_half_period(false, 1.0, 1.0, T));
    EXPECT_FALSE(mw_within_half_period(true, 1.0, NAN, T));
    EXPECT_TRUE(mw_flip_grid_fresh(10, 10.05, 10.08, 0.1));
    // 10.2 is more than 0.1 s past both earlier times. In the next line, a first time of 0 is
    // refused although the rest would pass.
    EXPECT_FALSE(mw_flip_grid_fresh(10, 10.05, 10.2, 0.1));
    EXPECT_FALSE(mw_flip_grid_fresh(0, 10.05, 10.08, 0.1));
    int64_t i = 0;
    // The second time is 0.9 ms off the third grid point, inside the 1 ms tolerance, and i
    // receives that index. At 1.1 ms off it is refused.
    EXPECT_TRUE(mw_flip_grid_agrees(1.0, 1.0 + 3 * T + 0.0009, T, 0.001, &i));
    EXPECT_EQ(i, 3);
    EXPECT_FALSE(mw_flip_grid_agrees(1.0, 1.0 + 3 * T + 0.0011, T, 0.001, &i));
    // 2.0 lies on the grid, 60 periods on, so it is the negative tolerance that refuses it.
    EXPECT_FALSE(mw_flip_grid_agrees(1.0, 2.0, T, -1, &i));
    // Held at: a = 1.005 on a grid of real flips at 1.0 + n T; held 3 ms after the flip.
    EXPECT_DOUBLE_EQ(mw_held_at_after_real_flip(1.005, 1.0, T, 0.003, 0.0015), 1.003);
    // Too close to the flip before (guard) or after (guard + 2 ms): unchanged.
    EXPECT_DOUBLE_EQ(mw_held_at_after_real_flip(1.001, 1.0, T, 0.003, 0.0015), 1.001);
    // This is 3 ms before the next flip, inside the 3.5 ms made up of the 1.5 ms guard and 2 ms.
    EXPECT_DOUBLE_EQ(mw_held_at_after_real_flip(1.0 + T - 0.003, 1.0, T, 0.003, 0.0015),
                     1.0 + T - 0.003);
    // A hold of 1 ms is shorter than the 1.5 ms guard, so the time stays as it was.
    EXPECT_DOUBLE_EQ(mw_held_at_after_real_flip(1.005, 1.0, T, 0.001, 0.0015), 1.005);
}

TEST(SwitchValues, ParkHeldAtAndReplaceRule) {
    struct Park {
        const char *text;
        // Zero stands for off. Both ends of the range, 0 and 1, are excluded, and "once" shows
        // that "on" must be the whole word.
        double want;
    } parks[] = {{"on", 0.75}, {"on   ", 0.75}, {"  on\n", 0.75}, {"once", 0}, {"0.4", 0.4},
                 {"1", 0},     {"0", 0},        {"abc", 0},       {"", 0}};
    for (const Park &c : parks)
        EXPECT_DOUBLE_EQ(mw_flip_park_parse(c.text), c.want) << c.text;
    struct Held {
        const char *text;
        // The text is in milliseconds and the result in seconds, so " 2.5 " gives 0.0025. 8 is
        // still accepted, 8.01 is not, and a unit suffix spoils the value.
        double want;
    } helds[] = {{"on", 0.003}, {" 2.5 ", 0.0025}, {"8", 0.008}, {"8.01", 0},
                 {"0", 0},      {"3ms", 0},        {"-1", 0},    {"", 0}};
    for (const Held &c : helds)
        EXPECT_DOUBLE_EQ(mw_held_at_parse(c.text), c.want) << c.text;
    // Blanks around the word are ignored, but case and spelling must match exactly; a null pointer
    // counts as no match.
    EXPECT_TRUE(mw_replace_rule_is_later_vblank("later-vblank"));
    EXPECT_TRUE(mw_replace_rule_is_later_vblank("  later-vblank\n"));
    EXPECT_FALSE(mw_replace_rule_is_later_vblank("Later-vblank"));
    EXPECT_FALSE(mw_replace_rule_is_later_vblank("later-vblanks"));
    EXPECT_FALSE(mw_replace_rule_is_later_vblank(nullptr));
}

} // namespace
