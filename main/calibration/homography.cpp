/*
 * Builds, combines and fits 3 × 3 projective mappings. quadToQuad gets an exact mapping between
 * two quads by going through the unit square, with squareToQuad, invert3x3 and multiply3x3 as its
 * steps. fitHomography handles four or more point pairs: it normalises both point sets, sums the
 * equations into a 9 × 9 matrix, takes the eigenvector of its smallest eigenvalue from
 * jacobiSmallest and undoes the normalisation. Degenerate or non-finite input surfaces as an empty
 * optional, which normaliseHomography passes along.
 */
#include "main/calibration/homography.h"

#include "main/calibration/test_screen.h"

#include <cmath>

namespace corvex::Calibration {

namespace {

bool allFinite(const Homography &h) {
    for (double v : h) {
        if (!std::isfinite(v)) return false;
    }
    return true;
}

// Jacobi rotations on a flat row-major copy; the order of every update is fixed so that the
// result is the same on every machine.
template <typename Matrix> std::size_t jacobiSmallest(Matrix &a, Matrix &v, std::size_t n) {
    // a is overwritten and ends up nearly diagonal, with the eigenvalues on its diagonal; column i
    // of v is the eigenvector belonging to a(i, i). The return value is the column of the smallest
    // one, the first of them on a tie.
    auto at = [n](Matrix &m, std::size_t r, std::size_t c) -> double & { return m[r * n + c]; };
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j)
            at(v, i, j) = i == j ? 1.0 : 0.0;
    }
    // The sweeps end once the squared off-diagonal entries are negligible beside the squared
    // diagonal. The cap of 100 guarantees an end when that is not reached, as with NaN entries.
    for (int sweep = 0; sweep < 100; ++sweep) {
        double diag = 0;
        double off = 0;
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < n; ++j) {
                double x = at(a, i, j);
                if (i == j) {
                    diag += x * x;
                } else {
                    off += x * x;
                }
            }
        }
        double limit = diag <= 1e-300 ? 0.0 : 1e-30 * diag;
        if (off <= limit) break;
        for (std::size_t p = 0; p + 1 < n; ++p) {
            for (std::size_t q = p + 1; q < n; ++q) {
                double apq = at(a, p, q);
                if (apq == 0.0) continue;
                double theta = (at(a, q, q) - at(a, p, p)) / (2.0 * apq);
                // theta = 0 must count as positive: equal diagonal entries need a rotation by 45°,
                // which sigma = 0 would suppress. For the matrix (2, 1; 1, 2), theta is 0, t is 1
                // and c = s ≈ 0.707, which leaves 1 and 3 on the diagonal.
                double sigma = theta >= 0 ? 1.0 : -1.0;
                // The smaller root of t² + 2·theta·t − 1 = 0, so |t| is at most 1 and the rotation
                // at most 45°. This form adds magnitudes and so avoids cancellation for large
                // theta.
                double t = sigma / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
                double c = 1.0 / std::sqrt(t * t + 1.0);
                double s = t * c;
                // Columns p and q first, then rows p and q of that result; together they apply the
                // rotation from both sides and bring a(p, q) to zero up to rounding. The
                // eigenvectors in v take the column step alone.
                for (std::size_t m = 0; m < n; ++m) {
                    double amp = at(a, m, p);
                    double amq = at(a, m, q);
                    at(a, m, p) = c * amp - s * amq;
                    at(a, m, q) = s * amp + c * amq;
                }
                for (std::size_t e = 0; e < n; ++e) {
                    double ape = at(a, p, e);
                    double aqe = at(a, q, e);
                    at(a, p, e) = c * ape - s * aqe;
                    at(a, q, e) = s * ape + c * aqe;
                }
                for (std::size_t m = 0; m < n; ++m) {
                    double vmp = at(v, m, p);
                    double vmq = at(v, m, q);
                    at(v, m, p) = c * vmp - s * vmq;
                    at(v, m, q) = s * vmp + c * vmq;
                }
            }
        }
    }
    std::size_t k = 0;
    for (std::size_t i = 1; i < n; ++i) {
        if (at(a, i, i) < at(a, k, k)) k = i;
    }
    return k;
}

struct Normaliser {
    double cx = 0;
    double cy = 0;
    double s = 0;
};

// Finds the shift to the centroid and the scale that brings the mean distance from it to √2.
// Points (0, 0) and (2, 0) give centre (1, 0), mean distance 1 and s ≈ 1.414.
std::optional<Normaliser> normaliser(std::span<const Point> points) {
    double n = static_cast<double>(points.size());
    double sx = 0;
    double sy = 0;
    for (const Point &p : points) {
        sx += p.x;
        sy += p.y;
    }
    Normaliser out;
    out.cx = sx / n;
    out.cy = sy / n;
    double sd = 0;
    for (const Point &p : points)
        sd += distance(p, {out.cx, out.cy});
    double d = sd / n;
    // Written as a negation so that NaN is refused too, which is what an empty set gives through 0
    // / 0.
    if (!(d > 0) || !std::isfinite(d)) return std::nullopt;
    out.s = std::sqrt(2.0) / d;
    return out;
}

} // namespace

double distance(Point a, Point b) {
    const double dx = a.x - b.x;
    const double dy = a.y - b.y;
    return std::sqrt(dx * dx + dy * dy);
}

Point applyHomography(const Homography &h, double x, double y) {
    double w = h[6] * x + h[7] * y + h[8];
    return {(h[0] * x + h[1] * y + h[2]) / w, (h[3] * x + h[4] * y + h[5]) / w};
}

Homography multiply3x3(const Homography &a, const Homography &b) {
    Homography r{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            r[i * 3 + j] = a[i * 3] * b[j] + a[i * 3 + 1] * b[3 + j] + a[i * 3 + 2] * b[6 + j];
        }
    }
    return r;
}

std::optional<Homography> invert3x3(const Homography &m) {
    // The cofactors of the first row serve twice: for the determinant, and as the first column of
    // the adjugate below.
    double c00 = m[4] * m[8] - m[5] * m[7];
    double c01 = m[5] * m[6] - m[3] * m[8];
    double c02 = m[3] * m[7] - m[4] * m[6];
    double det = m[0] * c00 + m[1] * c01 + m[2] * c02;
    if (det == 0.0 || !std::isfinite(det)) return std::nullopt;
    Homography adj = {
        c00, m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
        c01, m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
        c02, m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3],
    };
    // A very small determinant passes the zero test but can still overflow here, hence the second
    // check on the result.
    for (double &v : adj)
        v /= det;
    if (!allFinite(adj)) return std::nullopt;
    return adj;
}

std::optional<Homography> normaliseHomography(const std::optional<Homography> &h) {
    if (!h) return std::nullopt;
    // h8 is the divisor w at (0, 0), so a mapping that sends the origin to infinity is refused.
    // Scaling all nine entries alike leaves the mapping unchanged.
    double h8 = (*h)[8];
    if (h8 == 0.0 || !std::isfinite(h8)) return std::nullopt;
    Homography r = *h;
    for (double &v : r)
        v /= h8;
    if (!allFinite(r)) return std::nullopt;
    return r;
}

std::optional<Homography> squareToQuad(const Quad &q) {
    double dx1 = q[1].x - q[2].x;
    double dx2 = q[3].x - q[2].x;
    double dy1 = q[1].y - q[2].y;
    double dy2 = q[3].y - q[2].y;
    // sx and sy measure how far the quad is from a parallelogram. For a parallelogram both are 0,
    // so g = h = 0 and the mapping is affine.
    double sx = q[0].x - q[1].x + q[2].x - q[3].x;
    double sy = q[0].y - q[1].y + q[2].y - q[3].y;
    // Zero when corners 1, 2 and 3 lie on one line.
    double det = dx1 * dy2 - dx2 * dy1;
    if (det == 0.0) return std::nullopt;
    // Corners (0, 0), (1, 0), (2, 2), (0, 1) give g = h = −1/3. At (1, 1) w is then 1/3 and the
    // numerator of x is 2/3, which gives corner 2's x of 2.
    double g = (sx * dy2 - sy * dx2) / det;
    double h = (dx1 * sy - dy1 * sx) / det;
    Homography r = {
        q[1].x - q[0].x + g * q[1].x,
        q[3].x - q[0].x + h * q[3].x,
        q[0].x,
        q[1].y - q[0].y + g * q[1].y,
        q[3].y - q[0].y + h * q[3].y,
        q[0].y,
        g,
        h,
        1.0,
    };
    if (!allFinite(r)) return std::nullopt;
    return r;
}

std::optional<Homography> quadToQuad(const Quad &src, const Quad &dst) {
    auto toDst = squareToQuad(dst);
    auto toSrc = squareToQuad(src);
    if (!toDst || !toSrc) return std::nullopt;
    auto fromSrc = invert3x3(*toSrc);
    if (!fromSrc) return std::nullopt;
    // Read from right to left: src to the unit square, then the square to dst.
    return normaliseHomography(multiply3x3(*toDst, *fromSrc));
}

std::vector<Point> markerPoints(std::span<const std::int64_t> ids) {
    std::vector<Point> out;
    out.reserve(ids.size());
    for (std::int64_t id : ids) {
        // A skipped id makes the result shorter than ids, so positions in the two lists may no
        // longer correspond. A repeated id gives a repeated point.
        if (id < 0 || id >= static_cast<std::int64_t>(CalibrationTarget::markers.size())) continue;
        const auto &m = CalibrationTarget::markers[static_cast<std::size_t>(id)];
        out.push_back({m.x, m.y});
    }
    return out;
}

// Works on a flat copy, so the caller's matrix is unchanged. Symmetry is assumed and not checked.
std::vector<double> smallestEigenvector(const std::vector<std::vector<double>> &matrix) {
    std::size_t n = matrix.size();
    if (n == 0) return {};
    std::vector<double> a(n * n);
    for (std::size_t i = 0; i < n; ++i) {
        if (matrix[i].size() != n) return {};
        for (std::size_t j = 0; j < n; ++j)
            a[i * n + j] = matrix[i][j];
    }
    std::vector<double> v(n * n);
    std::size_t k = jacobiSmallest(a, v, n);
    std::vector<double> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = v[i * n + k];
    return out;
}

std::optional<Homography> fitHomography(std::span<const Point> source,
                                        std::span<const Point> target) {
    if (source.size() != target.size() || source.size() < 4) return std::nullopt;
    auto n1 = normaliser(source);
    auto n2 = normaliser(target);
    if (!n1 || !n2) return std::nullopt;

    // The sum of r·rᵀ over both equations of every pair, which stays 9 × 9 however many pairs
    // there are. Its smallest eigenvector is the unit vector h with the least sum of squared
    // equation errors.
    std::array<double, 81> m{};
    for (std::size_t i = 0; i < source.size(); ++i) {
        double x = n1->s * (source[i].x - n1->cx);
        double y = n1->s * (source[i].y - n1->cy);
        double u = n2->s * (target[i].x - n2->cx);
        double v = n2->s * (target[i].y - n2->cy);
        // From u = (h0 x + h1 y + h2) / w, multiplied by w and moved to one side, so that r1 · h =
        // 0 for an exact pair; r2 does the same for v.
        const std::array<double, 9> r1 = {-x, -y, -1, 0, 0, 0, u * x, u * y, u};
        const std::array<double, 9> r2 = {0, 0, 0, -x, -y, -1, v * x, v * y, v};
        for (std::size_t a = 0; a < 9; ++a) {
            for (std::size_t b = 0; b < 9; ++b)
                m[a * 9 + b] += r1[a] * r1[b] + r2[a] * r2[b];
        }
    }
    std::array<double, 81> vectors{};
    std::size_t k = jacobiSmallest(m, vectors, 9);
    Homography hn{};
    for (std::size_t i = 0; i < 9; ++i)
        hn[i] = vectors[i * 9 + k];

    // hn relates normalised coordinates, so source points pass through t1 first and the result
    // goes back to target units through t2inv. The final normalisation also removes the
    // eigenvector's arbitrary sign.
    const Homography t1 = {n1->s, 0, -n1->s * n1->cx, 0, n1->s, -n1->s * n1->cy, 0, 0, 1};
    const Homography t2inv = {1 / n2->s, 0, n2->cx, 0, 1 / n2->s, n2->cy, 0, 0, 1};
    return normaliseHomography(multiply3x3(multiply3x3(t2inv, hn), t1));
}

} // namespace corvex::Calibration
