/*
 * Reduces the pixels of a photographed test screen to a handful of robust figures per grid cell.
 * sampleCells drives it: for each cell it places 49 points, maps them through the homography, sums
 * a 3 × 3 block at each, and filters the points in two stages, usable then good. The log colour
 * ratios of the good points go to robustSurfaceLevel, which fits a quadratic twice and keeps its
 * value at the cell centre. The fits and centreSupport share one Cholesky routine and one basis
 * table, whose point order must match the order in which sampleCells lays out its points.
 */
#include "main/calibration/cell_sampling.h"

#include "main/calibration/calibration_limits.h"
#include "main/calibration/statistics.h"
#include "main/calibration/test_screen.h"
#include "main/calibration/view_angle.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvex::Calibration {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// Seven even steps; the window share scales them, so with a share of 0.35 the points span the
// middle 70% of a cell.
constexpr std::array<double, 7> offsets = {-1.0,      -4.0 / 6.0, -2.0 / 6.0, 0.0,
                                           2.0 / 6.0, 4.0 / 6.0,  1.0};

double surfaceAt(const std::array<double, 6> &coefficients, const std::array<double, 6> &row) {
    const double *c = coefficients.data();
    const double *b = row.data();
    return c[0] * b[0] + c[1] * b[1] + c[2] * b[2] + c[3] * b[3] + c[4] * b[4] + c[5] * b[5];
}

// Half the window across (or down) a cell, as a share of the cell: edge cells keep clear of
// the blurred screen edge; none below the minimum share, which then marks the cell unsafe.
double windowShare(bool edge, double guard, double footprint, bool &safe) {
    // With a blur of 2 the guard is 7 pixels: an edge cell 40 pixels wide gets 0.5 − 7 / 40 =
    // 0.325, while one 18 pixels wide gets 0.11, under the minimum of 0.12, and is marked unsafe.
    double share = Limits::maximumWindowShare;
    // A footprint of no size (or not a number) leaves no room for a window.
    if (edge) share = footprint > 0 ? std::min(share, 0.5 - guard / footprint) : -1.0;
    if (!(share >= Limits::minimumWindowShare)) {
        // The flag is only ever cleared here, so one variable can collect the verdict of both
        // directions.
        safe = false;
        return Limits::minimumWindowShare;
    }
    return share;
}

} // namespace

const SurfaceBasis &surfaceBasis() {
    static const SurfaceBasis basis = [] {
        SurfaceBasis b{};
        // Points run row by row: p % 7 steps across, p / 7 steps down. The middle point, p = 24,
        // has the row (1, 0, 0, 0, 0, 0), which is why coefficient 0 of any fit is the surface's
        // value at the cell centre.
        for (std::size_t p = 0; p < samplePoints; ++p) {
            const double ox = offsets[p % 7];
            const double oy = offsets[p / 7];
            b[p] = {1.0, ox, oy, ox * ox, oy * oy, ox * oy};
        }
        return b;
    }();
    return basis;
}

namespace {

// The lower Cholesky factor of the normal matrix Σ b·bᵀ over the masked points, with the right
// side Σ b × value; nothing with fewer than 12 points or a system too close to singular.
struct NormalFactor {
    double l[6][6] = {};
    double z[6] = {};
};

// Only the first n points take part; values may be empty when only the factor is wanted.
std::optional<NormalFactor> factorNormal(std::span<const double> values,
                                         const std::vector<bool> &mask, const SurfaceBasis &basis,
                                         std::size_t n) {
    std::size_t used = 0;
    // The normal matrix is symmetric: sum its lower triangle only.
    double a[6][6] = {};
    NormalFactor f;
    for (std::size_t p = 0; p < n; ++p) {
        if (!mask[p]) continue;
        ++used;
        const double *b = basis[p].data();
        // Without values the right side stays 0, while the factor, which depends on the mask and
        // basis alone, is still complete.
        const double v = p < values.size() ? values[p] : 0.0;
        for (std::size_t i = 0; i < 6; ++i) {
            const double bi = b[i];
            for (std::size_t j = 0; j <= i; ++j)
                a[i][j] += bi * b[j];
            f.z[i] += bi * v;
        }
    }
    // Twice the six unknowns, so a surface cannot simply run through its few points and hide their
    // noise.
    if (used < 12) return std::nullopt;
    double trace = 0;
    for (std::size_t i = 0; i < 6; ++i)
        trace += a[i][i];
    // A billionth of the mean diagonal entry, so the singularity test scales with the number of
    // points. The count alone is not enough: 14 points in two columns pass it, yet there ox² is a
    // linear function of ox and its pivot falls to about 0.
    const double floor = trace * 1e-9 / 6;
    auto &l = f.l;
    for (std::size_t j = 0; j < 6; ++j) {
        double t = a[j][j];
        for (std::size_t k = 0; k < j; ++k)
            t -= l[j][k] * l[j][k];
        // Written as a negation so that a pivot that is not a number is refused too, before the
        // square root and the divisions by it.
        if (!(t > floor)) return std::nullopt;
        l[j][j] = std::sqrt(t);
        for (std::size_t k = j + 1; k < 6; ++k) {
            double s = a[k][j];
            for (std::size_t m = 0; m < j; ++m)
                s -= l[k][m] * l[j][m];
            l[k][j] = s / l[j][j];
        }
    }
    return f;
}

// Solves L·y = z forward.
std::array<double, 6> forward(const NormalFactor &f, const double (&z)[6]) {
    // Row i needs only the y values before it, so the order must be ascending.
    std::array<double, 6> y{};
    for (std::size_t i = 0; i < 6; ++i) {
        double s = z[i];
        for (std::size_t k = 0; k < i; ++k)
            s -= f.l[i][k] * y[k];
        y[i] = s / f.l[i][i];
    }
    return y;
}

// Variance of the surface at the cell centre per unit point variance: e0ᵀ·A⁻¹·e0 = |L⁻¹·e0|².
std::optional<double> centreVariance(const std::vector<bool> &mask, const SurfaceBasis &basis) {
    const auto f = factorNormal({}, mask, basis, std::min(mask.size(), basis.size()));
    if (!f) return std::nullopt;
    const std::array<double, 6> y = forward(*f, {1, 0, 0, 0, 0, 0});
    double v = 0;
    for (double e : y)
        v += e * e;
    return v;
}

} // namespace

std::optional<std::array<double, 6>> fitQuadraticSurface(std::span<const double> values,
                                                         const std::vector<bool> &mask,
                                                         const SurfaceBasis &basis) {
    const auto f =
        factorNormal(values, mask, basis, std::min({values.size(), mask.size(), basis.size()}));
    if (!f) return std::nullopt;
    const std::array<double, 6> y = forward(*f, f->z);
    std::array<double, 6> x{};
    // Back substitution with the transpose, Lᵀ·x = y, hence l[k][i] and the descending order. The
    // index is unsigned, so the test comes before the decrement; a plain i >= 0 would never end.
    for (std::size_t i = 6; i-- > 0;) {
        double s = y[i];
        for (std::size_t k = i + 1; k < 6; ++k)
            s -= f->l[k][i] * x[k];
        x[i] = s / f->l[i][i];
    }
    return x;
}

double centreSupport(const std::vector<bool> &good, const SurfaceBasis &basis) {
    // Computed on the first call, with the basis of that call, and kept. Later calls must pass the
    // same basis, or the ratio compares two different patterns.
    static const double full = *centreVariance(std::vector<bool>(samplePoints, true), basis);
    if (const auto v = centreVariance(good, basis); v && *v > 0) return std::min(1.0, full / *v);
    // Too few points for a surface: the cell falls back to a median of what it has.
    std::size_t count = 0;
    for (bool g : good)
        count += g ? 1 : 0;
    // Also reached when enough points lie too badly for a fit: 14 points in two columns give 14 /
    // 49 = 0.29.
    return static_cast<double>(count) / static_cast<double>(samplePoints);
}

SurfaceLevel robustSurfaceLevel(std::span<const double> values, const std::vector<bool> &mask,
                                const SurfaceBasis &basis) {
    const std::size_t n = std::min({values.size(), mask.size(), basis.size()});
    const auto fit = fitQuadraticSurface(values, mask, basis);
    // Median and median absolute deviation stand in for the surface; the factor 1.4826 makes that
    // deviation comparable to a standard deviation for normally distributed noise.
    if (!fit) {
        std::vector<double> masked;
        for (std::size_t p = 0; p < n; ++p) {
            if (mask[p]) masked.push_back(values[p]);
        }
        if (masked.empty()) return {nan, 0};
        const double m = median(masked);
        for (double &v : masked)
            v = std::fabs(v - m);
        return {m, 1.4826 * median(masked)};
    }
    std::vector<double> residual(n, 0.0);
    std::vector<double> masked;
    for (std::size_t p = 0; p < n; ++p) {
        if (!mask[p]) continue;
        residual[p] = std::fabs(values[p] - surfaceAt(*fit, basis[p]));
        // Collected apart from residual, whose masked-out entries stay 0 and would pull the median
        // down.
        masked.push_back(residual[p]);
    }
    const double sigma = 1.4826 * median(masked);
    // A perfectly flat cell has no spread at all; keep what lies on the surface then.
    const double keepWithin = std::max(3 * sigma, 0.0001);
    // With a sigma of 0.002 a point 0.01 off the first surface is dropped, as the limit is 0.006.
    // The mask is tested again because the zero residual of a masked-out point would pass.
    std::vector<bool> kept(n, false);
    for (std::size_t p = 0; p < n; ++p)
        kept[p] = mask[p] && residual[p] <= keepWithin;
    const auto fit2 = fitQuadraticSurface(values, kept, basis);
    // Dropping points can leave too few, or too one-sided a set, for a second fit; the first one
    // then stands.
    if (!fit2) return {(*fit)[0], sigma};
    std::vector<double> keptResidual;
    for (std::size_t p = 0; p < n; ++p) {
        if (kept[p]) keptResidual.push_back(std::fabs(values[p] - surfaceAt(*fit2, basis[p])));
    }
    return {(*fit2)[0], 1.4826 * median(keptResidual)};
}

Reduction appliedReduction(const Settings &settings, double x, double y, double aspect) {
    if (!settings.enabled) return {};
    const double edge =
        std::max(settings.horizontalFalloff(x, aspect), settings.verticalFalloff(y));
    const Reduction r = settings.reduction(x, y, edge);
    // A full cut of 1 becomes 0.999, so the caller's ln(1 − v) is about −6.9 instead of minus
    // infinity.
    auto keep = [](double v) {
        if (!(v > 0)) return 0.0; // not a number, or a boost the overlay cannot show
        return std::min(v, Limits::maximumAppliedReduction);
    };
    return {keep(r.red), keep(r.blue)};
}

Cells sampleCells(std::int64_t width, std::int64_t height, std::span<const std::uint8_t> rgba,
                  std::span<const std::uint8_t> top, const Homography &h, const Settings &settings,
                  double aspect, double blur, double margin) {
    const auto count = static_cast<std::size_t>(cells);
    Cells out;
    // Not a number marks a cell as unmeasured, so it cannot be mistaken for a neutral tint of 0.
    for (auto *v : {&out.tintR, &out.tintB, &out.needR, &out.needB, &out.g, &out.level,
                    &out.spreadR, &out.spreadB, &out.spreadG})
        v->assign(count, nan);
    out.clipped.assign(count, 0.0);
    out.count.assign(count, 0);
    out.window.assign(count, 0);
    out.safe.assign(count, true);
    out.support.assign(count, 0.0);

    // A frame shorter than it claims has nothing inside; the size is checked by division so a
    // hostile width and height cannot overflow.
    const bool frameOk =
        width >= 3 && height >= 3 &&
        static_cast<std::uint64_t>(width) <= top.size() / static_cast<std::uint64_t>(height) &&
        static_cast<std::uint64_t>(width) <= rgba.size() / 4 / static_cast<std::uint64_t>(height);
    const SurfaceBasis &basis = surfaceBasis();
    const double guard = 2.5 * blur + 2;
    const double margin2 = margin * margin;
    // The last pixel whose 3 × 3 block still fits: in a photo 100 wide, pixel 98 reads 97 to 99.
    const double right = static_cast<double>(width - 2);
    const double bottom = static_cast<double>(height - 2);

    // The colour fields hold sums over nine pixels, not means.
    struct Point49 {
        bool inside = false;
        bool clipped = false;
        std::int64_t red = 0, green = 0, blue = 0;
        Reduction applied;
        double greenMean = 0;
    };
    std::array<Point49, samplePoints> pts{};
    std::vector<bool> usable(samplePoints), good(samplePoints);
    std::vector<double> a(samplePoints), b(samplePoints), nr(samplePoints), nb(samplePoints);
    std::vector<double> scratch;
    scratch.reserve(samplePoints);

    for (std::size_t i = 0; i < count; ++i) {
        const auto column = static_cast<std::int64_t>(i) % columns;
        const auto row = static_cast<std::int64_t>(i) / columns;
        const PointD centre = CorrectionMap::cellCentre(static_cast<int>(i));
        const CellFootprint foot = cellFootprint(h, static_cast<std::int64_t>(i));
        bool safe = true;
        const double sx =
            windowShare(column == 0 || column == columns - 1, guard, foot.horizontal, safe);
        const double sy = windowShare(row == 0 || row == rows - 1, guard, foot.vertical, safe);
        out.safe[i] = safe;

        std::int64_t inside = 0, clippedPoints = 0;
        for (std::size_t p = 0; p < samplePoints; ++p) {
            Point49 &pt = pts[p];
            // The buffers are shared by all cells. Without this reset the sums would grow from
            // cell to cell, and a point skipped below would keep its old inside flag.
            pt = Point49{};
            const double x = centre.x + offsets[p % 7] * sx / static_cast<double>(columns);
            const double y = centre.y + offsets[p / 7] * sy / static_cast<double>(rows);
            bool nearMarker = false;
            for (const auto &m : CalibrationTarget::markers) {
                const double dy = y - m.y;
                // Scaling by the aspect turns a fraction of the width into screen heights, the
                // unit of dy and margin, so the keep-out is a circle on the screen.
                const double dx = (x - m.x) * aspect;
                nearMarker = nearMarker || dy * dy + dx * dx < margin2;
            }
            // A skipped point does not count as inside, so it is absent from window, level and
            // clipped as well.
            if (nearMarker || !frameOk) continue;
            const Point at = applyHomography(h, x, y);
            const double fx = std::floor(at.x + 0.5);
            const double fy = std::floor(at.y + 0.5);
            // Tested while still floating point: converting a value that is not a number or out of
            // range to an integer is undefined.
            if (!(fx >= 1 && fx <= right && fy >= 1 && fy <= bottom)) continue;
            const auto px = static_cast<std::int64_t>(fx);
            const auto py = static_cast<std::int64_t>(fy);
            pt.inside = true;
            ++inside;
            for (std::int64_t yy = py - 1; yy <= py + 1; ++yy) {
                for (std::int64_t xx = px - 1; xx <= px + 1; ++xx) {
                    const auto k = static_cast<std::size_t>(yy * width + xx);
                    pt.red += rgba[4 * k];
                    pt.green += rgba[4 * k + 1];
                    pt.blue += rgba[4 * k + 2];
                    pt.clipped = pt.clipped || top[k] >= Limits::clipLevel;
                }
            }
            if (pt.clipped) ++clippedPoints;
            pt.applied = appliedReduction(settings, x, y, aspect);
            pt.greenMean = static_cast<double>(pt.green) / 9.0;
        }
        out.window[i] = inside;
        out.clipped[i] = static_cast<double>(clippedPoints) /
                         static_cast<double>(std::max<std::int64_t>(1, inside));

        scratch.clear();
        for (const Point49 &pt : pts) {
            if (pt.inside) scratch.push_back(pt.greenMean);
        }
        out.level[i] = median(scratch);

        scratch.clear();
        for (std::size_t p = 0; p < samplePoints; ++p) {
            const Point49 &pt = pts[p];
            // A green sum of 90 is a mean of 10. Red and blue need at least 1 because the
            // logarithm of 0 is infinite.
            usable[p] = pt.inside && !pt.clipped && pt.green >= 90 && pt.red >= 1 && pt.blue >= 1;
            if (usable[p]) scratch.push_back(pt.greenMean);
        }
        const double gMed = median(scratch);
        for (double &v : scratch)
            v = std::fabs(v - gMed);
        out.spreadG[i] = 1.4826 * median(scratch) / gMed;

        std::int64_t goodCount = 0;
        scratch.clear();
        for (std::size_t p = 0; p < samplePoints; ++p) {
            const Point49 &pt = pts[p];
            // Drops points whose brightness departs from the rest of the cell: around a median of
            // 160, those outside 136 to 184.
            good[p] = usable[p] && std::fabs(pt.greenMean - gMed) <= 0.15 * gMed;
            a[p] = b[p] = nr[p] = nb[p] = nan;
            if (!good[p]) continue;
            ++goodCount;
            scratch.push_back(pt.greenMean);
            const auto green = static_cast<double>(pt.green);
            // Both sums cover the same nine pixels, so their ratio equals that of the means, and a
            // brightness factor common to both channels cancels.
            a[p] = std::log(static_cast<double>(pt.red) / green);
            b[p] = std::log(static_cast<double>(pt.blue) / green);
            // With 10% already removed and red still 5% too strong, this is ln(0.9 / 1.05) =
            // −0.154, a total cut of 14.3%.
            nr[p] = std::log(1 - pt.applied.red) - a[p];
            nb[p] = std::log(1 - pt.applied.blue) - b[p];
        }
        out.count[i] = goodCount;
        out.support[i] = goodCount > 0 ? centreSupport(good, basis) : 0.0;
        out.g[i] = median(scratch);
        // Half a count in the nine-pixel sum, relative to that sum: 0.00035 at a green of 160. It
        // keeps a perfectly even cell from claiming no noise at all.
        const double floor = 0.5 / (9 * std::max(1.0, out.g[i]));

        const SurfaceLevel red = robustSurfaceLevel(a, good, basis);
        const SurfaceLevel blue = robustSurfaceLevel(b, good, basis);
        out.tintR[i] = red.level;
        out.tintB[i] = blue.level;
        // Fitted from its own points rather than derived from the tint level, because the applied
        // reduction can vary within a cell.
        out.needR[i] = robustSurfaceLevel(nr, good, basis).level;
        out.needB[i] = robustSurfaceLevel(nb, good, basis).level;
        // Without good points the surface reports a spread of 0, which the floor would turn into a
        // very precise reading; the spread stays not a number instead.
        if (!std::isnan(out.g[i])) {
            out.spreadR[i] = std::max(red.spread, floor);
            out.spreadB[i] = std::max(blue.spread, floor);
        }
    }
    return out;
}

} // namespace corvex::Calibration
