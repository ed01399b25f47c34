// Per-cell helpers of fades and coverage: blends and maxima of reduction arrays.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace corvex {

struct RedBlueCells {
    std::vector<double> red;
    std::vector<double> blue;
    bool operator==(const RedBlueCells &) const = default;
};

// a + (b − a) × t element by element, over the shorter of the two.
std::vector<double> lerpCells(std::span<const double> a, std::span<const double> b, double t);
// b when t ≥ 1, a when t ≤ 0 (nothing computed), else lerpCells per channel.
RedBlueCells lerpField(std::span<const double> aRed, std::span<const double> aBlue,
                       std::span<const double> bRed, std::span<const double> bBlue, double t);
// The larger of the two at each index, over the shorter of the two.
std::vector<double> maxCells(std::span<const double> a, std::span<const double> b);

// At most count of the candidates, spread evenly: every step-th from the first, step being
// candidates ÷ count (integer division) when there are at least count of them, else 1.
std::vector<std::size_t> pickEvenly(std::span<const std::size_t> candidates, int count);

} // namespace corvex
