/*
 * Fills and smooths a grid of weighted cell values by solving one symmetric linear system, and
 * repeats the solve with lower weights for cells that fit badly. smoothGrid puts the data weights
 * on the diagonal of a BandMatrix, adds the smoothness penalty, factorises it and solves for the
 * grid. robustGridFit and fitMap both make a first smooth grid and hand it to reweight, which
 * derives new weights from the residuals and calls smoothGrid again in each round. A BandMatrix
 * has to be filled first, then factorised once, then solved.
 */
#include "main/calibration/gain_map_fits.h"

#include "main/calibration/calibration_limits.h"
#include "main/calibration/statistics.h"

#include <algorithm>
#include <cmath>

namespace corvex::Calibration {

namespace {

constexpr auto n = static_cast<std::size_t>(cells);
// One slot for the diagonal plus band slots below it. The widest entry written is the vertical
// difference's at(o + s, o − s), 2 · columns below the diagonal, so band must be at least that;
// at() does not check.
constexpr auto width = static_cast<std::size_t>(band) + 1;

// The lower band, stored by column: entry (j + d, j) at j·width + d.
class BandMatrix {
  public:
    BandMatrix() : a_(n * width, 0.0) {}
    double &at(std::size_t row, std::size_t column) { return a_[column * width + (row - column)]; }
    // Adds v·d·dᵀ for d = (1, −2, 1) at cells o − s, o, o + s.
    void addSecondDifference(std::size_t o, std::size_t s, double v) {
        at(o - s, o - s) += v;
        at(o, o) += 4 * v;
        at(o + s, o + s) += v;
        at(o, o - s) += -2 * v;
        at(o + s, o) += -2 * v;
        at(o + s, o - s) += v;
    }
    // L·Lᵀ in place; a pivot that is not positive is replaced by √1e-300.
    void factorise() {
        for (std::size_t j = 0; j < n; ++j) {
            double *col = &a_[j * width];
            // The clamp keeps the root real and the divisions by the pivot finite when rounding or
            // missing data leaves a pivot at zero or below.
            const double pivot = std::sqrt(std::max(col[0], 1e-300));
            col[0] = pivot;
            const std::size_t last = std::min(n - 1, j + width - 1);
            const std::size_t reach = last - j;
            for (std::size_t d = 1; d <= reach; ++d)
                col[d] /= pivot;
            // Column l = j + dl takes −L[i][j]·L[l][j] at every row i from l to the band's end.
            for (std::size_t dl = 1; dl <= reach; ++dl) {
                // Row j + di of column j + dl sits at offset di − dl, so the update stays inside
                // the band and creates no entries beyond it.
                const double f = col[dl];
                if (f == 0) continue;
                double *target = &a_[(j + dl) * width];
                for (std::size_t di = dl; di <= reach; ++di)
                    target[di - dl] -= col[di] * f;
            }
        }
    }
    // Solves L·Lᵀ z = b with the factorised band.
    std::vector<double> solve(std::vector<double> b) const {
        // Forward substitution for L: once b[j] is final, its share is taken from the later
        // entries that column j reaches.
        for (std::size_t j = 0; j < n; ++j) {
            const double *col = &a_[j * width];
            b[j] /= col[0];
            const std::size_t reach = std::min(n - 1, j + width - 1) - j;
            for (std::size_t d = 1; d <= reach; ++d)
                b[j + d] -= col[d] * b[j];
        }
        // Back substitution for Lᵀ, whose row i is column i of L. It runs from the last cell up
        // because b[i] needs the finished values below it; testing before decrementing suits the
        // unsigned index.
        for (std::size_t i = n; i-- > 0;) {
            const double *col = &a_[i * width];
            const std::size_t reach = std::min(n - 1, i + width - 1) - i;
            double s = b[i];
            for (std::size_t d = 1; d <= reach; ++d)
                s -= col[d] * b[i + d];
            b[i] = s / col[0];
        }
        return b;
    }

  private:
    std::vector<double> a_;
};

} // namespace

std::vector<double> smoothGrid(std::span<const double> y, std::span<const double> w, double lambda,
                               double c) {
    if (y.size() < n || w.size() < n) return {};
    BandMatrix a;
    std::vector<double> b(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        if (w[i] > 0) {
            // This assigns rather than adds, so it must come before the penalty terms, which
            // accumulate on the same diagonal. Cells without data keep 0 here and take their value
            // from their neighbours through the penalty.
            a.at(i, i) = w[i];
            b[i] = w[i] * y[i];
        }
    }
    const auto cols = static_cast<std::size_t>(columns);
    const auto rowCount = static_cast<std::size_t>(rows);
    for (std::size_t j = 0; j < rowCount; ++j) {
        for (std::size_t k = 0; k < cols; ++k) {
            const std::size_t o = j * cols + k;
            if (k > 0 && k + 1 < cols) {
                // With 48 columns the differences are centred on k = 1 to 46, and c applies at 1
                // and 46. Centres on the border itself are skipped, so no difference wraps into
                // the next row.
                const bool nextToBorder = k == 1 || k + 2 == cols;
                a.addSecondDifference(o, 1, lambda * (nextToBorder ? c : 1.0));
            }
            if (j > 0 && j + 1 < rowCount) {
                const bool nextToBorder = j == 1 || j + 2 == rowCount;
                a.addSecondDifference(o, cols, lambda * (nextToBorder ? c : 1.0));
            }
        }
    }
    a.factorise();
    return a.solve(std::move(b));
}

namespace {

// The re-weighting rounds shared by both robust fits.
GridFit reweight(std::span<const double> y, std::span<const double> w0, std::vector<double> z,
                 int rounds, bool tukey, double lambda, double c, double k, double floor) {
    GridFit out{std::move(z), std::vector<double>(w0.begin(), w0.begin() + n)};
    for (int round = 0; round < rounds; ++round) {
        std::vector<double> r(n, 0.0);
        std::vector<double> support;
        for (std::size_t i = 0; i < n; ++i) {
            // Cells without data stay out of the median. Their residual stays 0, which gives
            // factor 1 and leaves their weight at w0.
            if (!(w0[i] > 0)) continue;
            r[i] = y[i] - out.z[i];
            support.push_back(std::fabs(r[i]));
        }
        if (support.empty()) break;
        double sigma = 1.4826 * median(support);
        // Also taken when sigma is NaN. Without the floor, a fit that meets over half the cells
        // exactly would give sigma 0 and reject the slightest deviation elsewhere.
        if (!(sigma > floor)) sigma = floor;
        std::vector<double> w(n);
        for (std::size_t i = 0; i < n; ++i) {
            const double u = std::fabs(r[i]) / (k * sigma);
            double factor;
            if (tukey) {
                // For a residual of k · sigma / 2, u is 0.5 and the factor 0.5625; from u = 1 on
                // the cell is dropped. The other branch keeps factor 1 up to u = 1 and gives 0.5
                // at u = 2, so it does not drop a cell altogether.
                factor = u < 1 ? (1 - u * u) * (1 - u * u) : 0.0;
            } else {
                factor = u <= 1 ? 1.0 : 1.0 / std::max(u, 1e-300);
            }
            // Starts from w0 and not from the last round's weights, so a cell rejected once can
            // regain its weight when the grid moves towards it.
            w[i] = factor * w0[i];
        }
        out.z = smoothGrid(y, w, lambda, c);
        out.weights = std::move(w);
    }
    return out;
}

} // namespace

GridFit robustGridFit(std::span<const double> y, std::span<const double> w0, int rounds, bool tukey,
                      double lambda, double c, double k, double floor) {
    // Checked before the call because reweight copies n weights and indexes n cells without a
    // check of its own.
    if (y.size() < n || w0.size() < n) return {};
    return reweight(y, w0, smoothGrid(y, w0, lambda, c), rounds, tukey, lambda, c, k, floor);
}

GridFit fitMap(std::span<const double> y, std::span<const double> w0) {
    if (y.size() < n || w0.size() < n) return {};
    std::vector<double> masked(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        // smoothGrid and reweight use y just where the weight is positive, so the zeros left here
        // do not act as data.
        if (w0[i] > 0) masked[i] = y[i];
    }
    std::vector<double> z =
        smoothGrid(masked, w0, Limits::mapSmoothing, Limits::mapBorderStiffness);
    return reweight(masked, w0, std::move(z), 3, false, Limits::mapSmoothing,
                    Limits::mapBorderStiffness, Limits::mapOutlierSigmas, Limits::mapSigmaFloor);
}

} // namespace corvex::Calibration
