/*
 * Combines reduction arrays cell by cell and thins lists of indices, returning new vectors and
 * leaving the inputs untouched. lerpField settles the two ends of a fade by copying and passes the
 * rest to lerpCells, channel by channel.
 */
#include "main/correction/field_cells.h"

#include <algorithm>

namespace corvex {

std::vector<double> lerpCells(std::span<const double> a, std::span<const double> b, double t) {
    const std::size_t n = std::min(a.size(), b.size());
    std::vector<double> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = a[i] + (b[i] - a[i]) * t;
    return out;
}

RedBlueCells lerpField(std::span<const double> aRed, std::span<const double> aBlue,
                       std::span<const double> bRed, std::span<const double> bBlue, double t) {
    // The ends are exact copies at the array's own length, while a blend in between is cut to the
    // shorter input.
    if (t >= 1) return {{bRed.begin(), bRed.end()}, {bBlue.begin(), bBlue.end()}};
    if (t <= 0) return {{aRed.begin(), aRed.end()}, {aBlue.begin(), aBlue.end()}};
    return {lerpCells(aRed, bRed, t), lerpCells(aBlue, bBlue, t)};
}

std::vector<double> maxCells(std::span<const double> a, std::span<const double> b) {
    const std::size_t n = std::min(a.size(), b.size());
    std::vector<double> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = std::max(a[i], b[i]);
    return out;
}

std::vector<std::size_t> pickEvenly(std::span<const std::size_t> candidates, int count) {
    std::vector<std::size_t> out;
    if (count <= 0) return out;
    const auto n = static_cast<std::size_t>(count);
    // Ten candidates and a count of 4 give step 2 and positions 0, 2, 4 and 6; the size check in
    // the loop stops before 8.
    const std::size_t step = candidates.size() >= n ? candidates.size() / n : 1;
    for (std::size_t k = 0; k < candidates.size() && out.size() < n; k += step)
        out.push_back(candidates[k]);
    return out;
}

} // namespace corvex
