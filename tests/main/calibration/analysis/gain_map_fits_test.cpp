/*
 * Checks the smoothing of per-cell values on three levels: the plain smoother, the robust fit that
 * lowers the weight of outlying cells round by round, and the map fit built for the final values.
 * Inputs come from formulas of the cell's position or from a fixed scatter, so every run sees the
 * same numbers. Weights decide which cells count, and a weight of 0 marks a cell without data.
 */
#include "main/calibration/gain_map_fits.h"

#include "main/calibration/calibration_limits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace corvex::Calibration;

constexpr auto n = static_cast<std::size_t>(cells);

// Position across the grid, 0 in the first column and 1 in the last; yOf does the same for the
// rows. Cell 644 is column 20 of row 13, so x = 20 / 47 and y = 0.5.
double xOf(std::size_t i) {
    return static_cast<double>(i % 48) / 47.0;
}
double yOf(std::size_t i) {
    return static_cast<double>(i / 48) / 26.0;
}

std::vector<double> field(double (*f)(double, double)) {
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = f(xOf(i), yOf(i));
    return v;
}

// A deterministic scatter in −1 … 1.
double scatter(std::size_t i) {
    // One cell further adds 12.9898 radians, about 0.42 more than two full turns, so along a row
    // the values swing in a wave of roughly 15 cells.
    return std::sin(static_cast<double>(i) * 12.9898) * 0.999;
}

struct Smoothing {
    double lambda;
    double c;
};

class SurfacesThePenaltyCannotSee : public ::testing::TestWithParam<Smoothing> {};

TEST_P(SurfacesThePenaltyCannotSee, ComeBackUnchanged) {
    const auto [lambda, c] = GetParam();
    const std::vector<double> ones(n, 1.0);
    // The unary plus turns each lambda into a plain function pointer, which gives both the same
    // type so that they fit in one list. A constant and a surface with an x·y term must both
    // survive, even at a lambda of 1000.
    for (auto f : {+[](double, double) { return 0.37; },
                   +[](double x, double y) { return 0.2 - 0.5 * x + 0.3 * y + 0.8 * x * y; }}) {
        const std::vector<double> y = field(f);
        const std::vector<double> z = smoothGrid(y, ones, lambda, c);
        ASSERT_EQ(z.size(), n);
        for (std::size_t i = 0; i < n; ++i)
            ASSERT_NEAR(z[i], y[i], 1e-9) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Lambdas, SurfacesThePenaltyCannotSee,
                         ::testing::Values(Smoothing{0.05, 0.02}, Smoothing{3.0, 1.0},
                                           Smoothing{1000.0, 1.0}));

TEST(SmoothGrid, WithoutPenaltyEveryWeightedValueStays) {
    std::vector<double> y(n), w(n);
    for (std::size_t i = 0; i < n; ++i) {
        y[i] = scatter(i);
        // Weights stay between 0.5 and 1, so no cell lacks data and each value is held by its own
        // weight.
        w[i] = 0.5 + 0.5 * std::fabs(scatter(i + 7));
    }
    const std::vector<double> z = smoothGrid(y, w, 0.0, 1.0);
    for (std::size_t i = 0; i < n; ++i)
        ASSERT_NEAR(z[i], y[i], 1e-12);
}

TEST(SmoothGrid, AGapInARampTakesTheRampsValue) {
    const std::vector<double> y =
        field(+[](double x, double y) { return 0.1 + 0.4 * x - 0.2 * y; });
    std::vector<double> w(n, 1.0);
    std::vector<double> masked = y;
    const std::size_t gap = 13 * 48 + 20;
    w[gap] = 0;
    masked[gap] = 99; // ignored: no weight
    for (double lambda : {0.05, 3.0}) {
        const std::vector<double> z = smoothGrid(masked, w, lambda, 0.02);
        // The ramp gives 0.1 + 0.4 × 20 / 47 − 0.2 × 0.5 ≈ 0.17 here. The gap lies inside the
        // grid, so its value has to come from the cells around it.
        EXPECT_NEAR(z[gap], y[gap], 1e-9);
    }
}

TEST(SmoothGrid, SmoothsNoiseAndStaysFiniteWithoutData) {
    std::vector<double> y(n), w(n, 1.0);
    for (std::size_t i = 0; i < n; ++i)
        y[i] = 0.01 * scatter(i);
    const std::vector<double> z = smoothGrid(y, w, 3.0, 1.0);
    double before = 0, after = 0;
    for (std::size_t i = 0; i < n; ++i) {
        before += y[i] * y[i];
        after += z[i] * z[i];
    }
    // Sums of squares are compared: at least four fifths of the scatter's power has to go.
    EXPECT_LT(after, 0.2 * before);

    // No weighted cell at all: meaningless but finite numbers, never a crash.
    const std::vector<double> none(n, 0.0);
    for (double v : smoothGrid(y, none, 0.05, 0.02))
        ASSERT_TRUE(std::isfinite(v));
    // Ten values do not fill the grid, and the answer to that is an empty result.
    EXPECT_TRUE(smoothGrid(std::vector<double>(10), none, 1, 1).empty());
}

TEST(RobustGridFit, NoRoundsIsThePlainSmoother) {
    std::vector<double> y(n), w(n);
    for (std::size_t i = 0; i < n; ++i) {
        y[i] = 0.05 * scatter(i);
        w[i] = i % 5 == 0 ? 0.0 : 1.0;
    }
    const GridFit fit = robustGridFit(y, w, 0, true, 3.0, 1.0, 4.685, 0.004);
    // Compared exactly, not nearly: with zero rounds the fit must hand the same input to the
    // smoother and leave the weights as they came.
    EXPECT_EQ(fit.z, smoothGrid(y, w, 3.0, 1.0));
    EXPECT_EQ(fit.weights, w);
}

TEST(RobustGridFit, WithoutSupportTheBaseWeightsStay) {
    const std::vector<double> y(n, 0.3);
    const std::vector<double> w(n, 0.0);
    EXPECT_EQ(robustGridFit(y, w, 4, true, 3.0, 1.0, 4.685, 0.004).weights, w);
    EXPECT_EQ(fitMap(y, w).weights, w);
}

TEST(RobustGridFit, TukeyDropsAReflection) {
    std::vector<double> y(n), w(n, 1.0);
    for (std::size_t i = 0; i < n; ++i)
        y[i] = 0.003 * scatter(i);
    const std::size_t spot = 12 * 48 + 30;
    y[spot] = 0.5;
    const GridFit fit = robustGridFit(y, w, 4, true, 3.0, 1.0, 4.685, 0.004);
    // Tukey's weight reaches exactly 0 beyond its cut-off, where Huber's only shrinks, hence the
    // exact comparison. The spot's 0.5 is over 160 times the largest scatter of 0.003.
    EXPECT_EQ(fit.weights[spot], 0.0);
    // With the reflection out, the surface there follows its surroundings.
    EXPECT_LT(std::fabs(fit.z[spot]), 0.01);
}

TEST(FitMap, OutliersBeyondThreeDeviationsLoseWeightTheRestKeepIt) {
    std::vector<double> y(n), w(n, 0.8);
    for (std::size_t i = 0; i < n; ++i)
        y[i] = 0.01 * scatter(i);
    const std::size_t outlier = 20 * 48 + 10;
    y[outlier] = 0.4;
    const GridFit fit = fitMap(y, w);
    ASSERT_EQ(fit.weights.size(), n);
    // By the 3σ / |residual| rule, less than a tenth of the base weight means a residual of more
    // than 30 deviations. The outlier is 40 times the largest scatter.
    EXPECT_LT(fit.weights[outlier], 0.1 * 0.8);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // Huber weights: the base weight, or less of it by 3σ / |residual|.
        ASSERT_LE(fit.weights[i], 0.8);
        ASSERT_GT(fit.weights[i], 0.0);
        // An exact comparison counts the cells whose base weight was left alone; more than 1166 of
        // the 1296 must be.
        if (fit.weights[i] == 0.8) ++kept;
    }
    EXPECT_GT(kept, n * 9 / 10);
}

TEST(FitMap, ValuesWithoutWeightAreIgnoredEvenWhenNotANumber) {
    std::vector<double> y(n, 0.1), w(n, 1.0);
    for (std::size_t i = 0; i < n; i += 3) {
        // Zero times a value that is not a number is still not a number, so a single such cell
        // would spoil the fit if it were merely multiplied by its weight.
        y[i] = std::nan("");
        w[i] = 0;
    }
    const GridFit fit = fitMap(y, w);
    for (double v : fit.z)
        ASSERT_NEAR(v, 0.1, 1e-9);
}

} // namespace
