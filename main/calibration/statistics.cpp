/*
 * Picks order statistics by partial selection and filters small arrays. The median and the
 * percentile both copy their input, because selection reorders it, and then share one helper that
 * returns two neighbouring sorted values. NaN entries take part as the largest values, so callers
 * who want them ignored filter them out first.
 */
#include "main/calibration/statistics.h"

#include <algorithm>
#include <cmath>

namespace corvex::Calibration {

namespace {

// A strict weak order even with NaN present, so sorting hostile numbers stays defined.
bool before(double a, double b) {
    // All NaNs count as equal to one another and greater than any number, infinity included.
    return a < b || (!std::isnan(a) && std::isnan(b));
}

// The sorted values at positions k and k + 1 (or k again at the end), without a full sort.
struct Pair {
    double low;
    double high;
};

Pair selectPair(std::vector<double> &v, std::size_t k) {
    auto nth = v.begin() + static_cast<std::ptrdiff_t>(k);
    std::nth_element(v.begin(), nth, v.end(), before);
    double low = *nth;
    if (k + 1 >= v.size()) return {low, low};
    // After the selection everything past nth is no smaller than it, so the next sorted value is
    // the minimum of that tail.
    double high = *std::min_element(nth + 1, v.end(), before);
    return {low, high};
}

} // namespace

double median(std::span<const double> values) {
    if (values.empty()) return std::nan("");
    std::vector<double> v(values.begin(), values.end());
    std::size_t n = v.size();
    if (n % 2 == 1) return selectPair(v, n / 2).low;
    // For four values this takes sorted positions 1 and 2.
    Pair p = selectPair(v, n / 2 - 1);
    return (p.low + p.high) * 0.5;
}

double percentile(std::span<const double> values, double p) {
    if (values.empty()) return std::nan("");
    std::vector<double> v(values.begin(), values.end());
    // Five values at p = 90 give a = 3.6: position 3 plus 0.6 of the step to position 4.
    double a = static_cast<double>(v.size() - 1) * p / 100.0;
    // The negated test also sends a NaN p to 0, which keeps the cast to an index defined.
    if (!(a >= 0)) a = 0;
    if (a > static_cast<double>(v.size() - 1)) a = static_cast<double>(v.size() - 1);
    auto k = static_cast<std::size_t>(std::floor(a));
    Pair pair = selectPair(v, k);
    return pair.low + (a - static_cast<double>(k)) * (pair.high - pair.low);
}

std::int64_t countTrue(const std::vector<bool> &flags) {
    return std::count(flags.begin(), flags.end(), true);
}

std::vector<std::int64_t> flaggedIndices(std::span<const std::int64_t> indices,
                                         const std::vector<bool> &flags) {
    std::vector<std::int64_t> out;
    for (std::int64_t i : indices) {
        if (i >= 0 && static_cast<std::size_t>(i) < flags.size() &&
            flags[static_cast<std::size_t>(i)]) {
            out.push_back(i);
        }
    }
    return out;
}

std::vector<double> withoutNaN(std::span<const double> values) {
    std::vector<double> out;
    out.reserve(values.size());
    for (double v : values) {
        if (!std::isnan(v)) out.push_back(v);
    }
    return out;
}

} // namespace corvex::Calibration
