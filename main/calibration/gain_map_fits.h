// Smooth maps over the 48 × 27 grid from scattered, weighted cell values: a penalised least-
// squares smoother solved as one banded system, and its robust re-weighted forms.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace corvex::Calibration {

// Minimises Σ w (z − y)² plus λ times the squared second differences along every row and
// column; c scales the penalty of the differences centred next to the border. Cells with
// w ≤ 0 carry no data. Inputs hold 1296 values; a shorter input gives an empty result.
std::vector<double> smoothGrid(std::span<const double> y, std::span<const double> w, double lambda,
                               double c);

struct GridFit {
    std::vector<double> z;
    std::vector<double> weights; // of the last round
};

// smoothGrid, then `rounds` re-weightings by Tukey's biweight (tukey) or Huber's weight on the
// residuals scaled by k robust deviations (never below `floor`).
GridFit robustGridFit(std::span<const double> y, std::span<const double> w0, int rounds, bool tukey,
                      double lambda, double c, double k, double floor);

// The fit of the tint and correction maps: values without weight are ignored, light smoothing,
// stiffer next to the border, three Huber rounds.
GridFit fitMap(std::span<const double> y, std::span<const double> w0);

} // namespace corvex::Calibration
