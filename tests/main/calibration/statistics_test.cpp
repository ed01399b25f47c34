/*
 * Pins down the order statistics and the filters for plain, empty and NaN input. Both statistics
 * sort ascending, leave the caller's vector unchanged and answer NaN for an empty one. The filters
 * keep their input's order.
 */
#include "main/calibration/statistics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace corvex::Calibration;

TEST(Statistics, MedianAndPercentile) {
    EXPECT_EQ(median(std::vector<double>{3, 1}), 2);
    EXPECT_EQ(median(std::vector<double>{5, 1, 3}), 3);
    EXPECT_TRUE(std::isnan(median(std::vector<double>{})));
    EXPECT_EQ(percentile(std::vector<double>{4, 3, 2, 1}, 50), 2.5);
    EXPECT_EQ(percentile(std::vector<double>{5}, 99), 5);
    EXPECT_EQ(percentile(std::vector<double>{1, 2, 3, 4, 5}, 0), 1);
    EXPECT_EQ(percentile(std::vector<double>{1, 2, 3, 4, 5}, 100), 5);
    // The rank is 0.95 × (4 − 1) = 2.85, so the result lies 0.85 of the way from 30 to 40: 38.5.
    EXPECT_NEAR(percentile(std::vector<double>{10, 20, 30, 40}, 95), 38.5, 1e-12);
    EXPECT_TRUE(std::isnan(percentile(std::vector<double>{}, 50)));
}

TEST(Statistics, InputIsLeftAlone) {
    const std::vector<double> values = {9, 2, 7, 4};
    std::vector<double> copy = values;
    median(copy);
    percentile(copy, 90);
    EXPECT_EQ(copy, values);
}

TEST(Statistics, NotANumberSortsLastInsteadOfBreakingTheSort) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Sorted, this is one 0, then 99 ones, then the NaN at index 100, so the median at index 50 is
    // still 1.
    std::vector<double> values(101, 1.0);
    values[3] = nan;
    values[50] = 0.0;
    EXPECT_EQ(median(values), 1.0);
    EXPECT_EQ(percentile(values, 0), 0.0);
    EXPECT_TRUE(std::isnan(percentile(values, 100)));
}

TEST(Statistics, Filters) {
    EXPECT_EQ(countTrue({true, false, true, true}), 3);
    const std::vector<std::int64_t> indices = {4, 0, 2, 9};
    EXPECT_EQ(flaggedIndices(indices, {true, false, true, false, true}),
              (std::vector<std::int64_t>{4, 0, 2}));
    const double inf = std::numeric_limits<double>::infinity();
    // Only NaN is dropped; infinity counts as a value and stays.
    auto kept = withoutNaN(std::vector<double>{1, std::nan(""), inf, -2});
    EXPECT_EQ(kept, (std::vector<double>{1, inf, -2}));
}

} // namespace
