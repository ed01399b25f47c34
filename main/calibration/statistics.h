// Order statistics and small array filters shared by every stage of the photo analysis.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace corvex::Calibration {

// Middle value (mean of the two middle values for an even count); NaN for no values.
// NaN entries sort after every number.
double median(std::span<const double> values);
// Linear-interpolated percentile, p from 0 to 100; NaN for no values.
double percentile(std::span<const double> values, double p);

std::int64_t countTrue(const std::vector<bool> &flags);
// The entries of indices whose flag is set, in their order; indices outside flags are skipped.
std::vector<std::int64_t> flaggedIndices(std::span<const std::int64_t> indices,
                                         const std::vector<bool> &flags);
// The values that are not NaN, in their order (infinities stay).
std::vector<double> withoutNaN(std::span<const double> values);

} // namespace corvex::Calibration
