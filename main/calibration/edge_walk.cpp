/*
 * Locates, to a fraction of a sample, where a line of luma values falls from bright to lastingly
 * dark, and fits straight lines to points. walkEdge copies the line into a buffer, looks for a run
 * of dark samples, takes medians on both sides of it as the two levels, and interpolates where the
 * line passes between them. A line that is too short or shows no lasting drop counts as border;
 * inconsistent levels or a missing crossing count as failed. robustLine builds on fitLine by
 * refitting trimmed copies of its points.
 */
#include "main/calibration/edge_walk.h"

#include "main/calibration/statistics.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace corvex::Calibration {

namespace {

// First i in [from, to) with q[i] ≥ level > q[i + 1], at its fractional index.
std::optional<double> crossing(const std::vector<double> &q, std::int64_t from, std::int64_t to,
                               double level) {
    // Reads q[i + 1], so to may be at most the last index. The test implies a > b, so the divisor
    // is positive: a = 100, b = 60 and level 90 at i = 7 give 7 + 10/40 = 7.25.
    for (std::int64_t i = from; i < to; ++i) {
        double a = q[static_cast<std::size_t>(i)];
        double b = q[static_cast<std::size_t>(i + 1)];
        if (a >= level && level > b) return static_cast<double>(i) + (a - level) / (a - b);
    }
    return std::nullopt;
}

} // namespace

Walk walkEdge(std::int64_t offset, std::int64_t start, std::int64_t step, std::int64_t limit,
              std::int64_t n, std::int64_t stride, std::span<const float> lum) {
    if (n < 1 || (step != 1 && step != -1)) return Walk::border();
    const std::int64_t m = step < 0 ? start : limit - 1 - start;
    if (m < 3 * n + 4) return Walk::border();
    // Both ends of the line must lie inside the plane; the samples between them then do too.
    const std::int64_t first = offset + stride * (start + step);
    const std::int64_t last = offset + stride * (start + step * m);
    const auto size = static_cast<std::int64_t>(lum.size());
    if (first < 0 || first >= size || last < 0 || last >= size) return Walk::border();

    std::vector<double> q(static_cast<std::size_t>(m));
    for (std::int64_t k = 1; k <= m; ++k) {
        q[static_cast<std::size_t>(k - 1)] =
            lum[static_cast<std::size_t>(offset + stride * (start + step * k))];
    }

    std::int64_t e = 0;
    std::int64_t run = 0;
    bool found = false;
    for (e = 0; e < m; ++e) {
        double reference = q[0];
        if (e > 0) {
            // The reference is the brightest of up to 2·n preceding samples. An unfinished run has
            // at most n − 1 earlier dark samples, so a full window still holds samples from before
            // the run.
            reference = q[static_cast<std::size_t>(std::max<std::int64_t>(0, e - 2 * n))];
            for (std::int64_t i = std::max<std::int64_t>(0, e - 2 * n); i < e; ++i) {
                reference = std::max(reference, q[static_cast<std::size_t>(i)]);
            }
        }
        if (q[static_cast<std::size_t>(e)] < 0.4 * reference) {
            if (++run == n) {
                found = true;
                break;
            }
        } else {
            run = 0;
        }
    }
    if (!found) return Walk::border();

    // e is the last sample of the run and t its first. With n = 5 and e = 40, t is 36, the bright
    // window is [18, 33) and the dark one [41, 51) if the line is long enough. The 3 samples just
    // before t are left out because the fall itself may lie there.
    const std::int64_t t = e - n + 1;
    const std::int64_t b0 = std::max<std::int64_t>(0, t - 3 * n - 3);
    const std::int64_t b1 = std::max(t - 3, b0 + 1);
    const double v = median(std::span<const double>(q).subspan(static_cast<std::size_t>(b0),
                                                               static_cast<std::size_t>(b1 - b0)));

    const std::int64_t d0 = t + n;
    const std::int64_t d1 = std::min(m, t + 3 * n);
    if (d1 - d0 < n) return Walk::border();
    const double dark = median(std::span<const double>(q).subspan(
        static_cast<std::size_t>(d0), static_cast<std::size_t>(d1 - d0)));

    if (!(v > dark) || b0 + 1 >= t + n) return Walk::failed();

    const std::int64_t s0 = std::max<std::int64_t>(0, e - 4 * n - 2);
    auto c50 = crossing(q, s0, e, dark + 0.5 * (v - dark));
    auto c80 = crossing(q, s0, e, dark + 0.8 * (v - dark));
    auto c20 = crossing(q, s0, e, dark + 0.2 * (v - dark));
    if (!c50 || !c80 || !c20) return Walk::failed();
    // q[0] lies one step beyond start, hence the + 1: start 100, step −1 and a crossing at 7.25
    // give 91.75.
    return Walk::edge(static_cast<double>(start) + static_cast<double>(step) * (*c50 + 1.0),
                      *c20 - *c80);
}

std::optional<Line> fitLine(std::span<const Point> points) {
    if (points.size() < 6) return std::nullopt;
    double sx = 0;
    double sy = 0;
    double sxx = 0;
    double sxy = 0;
    for (const Point &p : points) {
        sx += p.x;
        sy += p.y;
        sxx += p.x * p.x;
        sxy += p.x * p.y;
    }
    const double n = static_cast<double>(points.size());
    const double den = n * sxx - sx * sx;
    if (den == 0.0) return std::nullopt;
    const double slope = (n * sxy - sx * sy) / den;
    const double intercept = (sy - sx * slope) / n;
    if (!std::isfinite(slope) || !std::isfinite(intercept)) return std::nullopt;
    return Line{slope, intercept};
}

std::optional<Line> robustLine(std::span<const Point> points) {
    std::optional<Line> f = fitLine(points);
    std::vector<double> residuals(points.size());
    std::vector<Point> kept;
    for (int round = 0; round < 2; ++round) {
        if (!f) return std::nullopt;
        // Every trimming judges all points against the latest line, so a point dropped by a
        // poor first line can come back.
        for (std::size_t i = 0; i < points.size(); ++i) {
            residuals[i] = std::fabs(points[i].y - (f->slope * points[i].x + f->intercept));
        }
        // 4.4478 is 3 · 1.4826, the latter scaling a median absolute residual to a standard
        // deviation for normal noise. A median of 0.5 gives a limit of 2.22; for 0.1 the floor of
        // 1.0 applies, so a tight fit does not shed good points.
        const double threshold = std::max(1.0, 4.4478 * median(residuals));
        kept.clear();
        for (std::size_t i = 0; i < points.size(); ++i) {
            if (residuals[i] <= threshold) kept.push_back(points[i]);
        }
        f = fitLine(kept);
    }
    return f;
}

} // namespace corvex::Calibration
