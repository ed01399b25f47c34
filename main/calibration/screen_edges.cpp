/*
 * Finds the outline of the lit screen by walking outward from a start point to where it meets the
 * bezel. A rough pass with few lines gives a box; a fine pass spreads many lines over that box,
 * fits one straight line a side and intersects the lines into corners. Both passes share one
 * EdgeSearch, which holds the frame, the start point and the discs. A failed stage returns early
 * with ok still false, but keeps the cut sides noted so far.
 */
#include "main/calibration/screen_edges.h"

#include "main/calibration/edge_walk.h"
#include "main/calibration/statistics.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

namespace corvex::Calibration {

namespace {

// A walking direction: exactly one of dx and dy is nonzero, and walk() picks a row or a column by
// testing dy.
struct Side {
    const char *name;
    std::int64_t dx;
    std::int64_t dy;
};

// The order is relied on below: rough and lines are indexed 0 left, 1 right, 2 top, 3 bottom.
constexpr std::array<Side, 4> sides = {{
    {"left", -1, 0},
    {"right", 1, 0},
    {"top", 0, -1},
    {"bottom", 0, 1},
}};

// Floor of a / b for b > 0, also for negative a.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    // Integer division truncates toward zero, so -7 / 20 gives 0 and has to be lowered to -1.
    std::int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

// floor(v + 0.5) limited to 0 … last; a coordinate that is not a number gives fallback.
std::int64_t roundedClamped(double v, std::int64_t last, std::int64_t fallback) {
    // NaN and both limits are dealt with before the cast, because converting a double that does
    // not fit the integer type is undefined.
    double r = std::floor(v + 0.5);
    if (std::isnan(r)) return fallback;
    if (r <= 0) return 0;
    if (r >= static_cast<double>(last)) return last;
    return static_cast<std::int64_t>(r);
}

// floor(v + 0.5) when it lies in 0 … last; nothing otherwise.
std::optional<std::int64_t> roundedInside(double v, std::int64_t last) {
    // Written as a negation so that NaN is refused too.
    double r = std::floor(v + 0.5);
    if (!(r >= 0 && r <= static_cast<double>(last))) return std::nullopt;
    return static_cast<std::int64_t>(r);
}

bool hasName(const std::vector<std::string> &cut, const char *name) {
    return std::find(cut.begin(), cut.end(), name) != cut.end();
}

// Walks from one fixed start point. The luma and the discs are viewed, not copied, so both must
// outlive the search. k_ is the longer side over 250, rounded and at least 4: 2000 pixels give 8.
class EdgeSearch {
  public:
    EdgeSearch(std::int64_t width, std::int64_t height, std::span<const float> lum,
               std::span<const Disc> discs, std::int64_t sx, std::int64_t sy)
        : width_(width), height_(height), lum_(lum), discs_(discs), sx_(sx), sy_(sy),
          k_(std::max<std::int64_t>(
              4, static_cast<std::int64_t>(
                     std::floor(static_cast<double>(std::max(width, height)) / 250.0 + 0.5)))) {}

    // The walk along the line at `along` (a row for left and right, a column for top and
    // bottom), or nothing when a marker disc lies across it on the walking side.
    std::optional<Walk> walk(const Side &side, std::int64_t along) const {
        if (side.dy == 0) {
            for (const Disc &d : discs_) {
                // A disc blocks the walk when the line passes within its radius and its centre
                // lies ahead of the start point; discs behind are ignored.
                if (d.r > std::fabs(static_cast<double>(along) - d.y) &&
                    (d.x - static_cast<double>(sx_)) * static_cast<double>(side.dx) > 0) {
                    return std::nullopt;
                }
            }
            // One walker serves both directions: a row starts at index along * width_ with stride
            // 1, a column at index along with stride width_.
            return walkEdge(along * width_, sx_, side.dx, width_, k_, 1, lum_);
        }
        for (const Disc &d : discs_) {
            if (d.r > std::fabs(static_cast<double>(along) - d.x) &&
                (d.y - static_cast<double>(sy_)) * static_cast<double>(side.dy) > 0) {
                return std::nullopt;
            }
        }
        return walkEdge(along, sy_, side.dy, height_, k_, width_, lum_);
    }

  private:
    std::int64_t width_;
    std::int64_t height_;
    std::span<const float> lum_;
    std::span<const Disc> discs_;
    std::int64_t sx_;
    std::int64_t sy_;
    std::int64_t k_;
};

// The vertical line gives x from y and the horizontal one y from x; putting one into the other
// yields x. Lines that never meet divide by zero, and the caller refuses the result that is not
// finite.
Point meet(const Line &vertical, const Line &horizontal) {
    const double x = (vertical.slope * horizontal.intercept + vertical.intercept) /
                     (1 - vertical.slope * horizontal.slope);
    return {x, horizontal.slope * x + horizontal.intercept};
}

} // namespace

Bezel findScreenEdges(std::int64_t width, std::int64_t height, std::span<const float> lum,
                      std::span<const Disc> discs, Point centre) {
    Bezel bezel;
    if (width <= 0 || height <= 0 ||
        lum.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
        return bezel;
    }
    const std::int64_t sx = roundedClamped(centre.x, width - 1, width / 2);
    const std::int64_t sy = roundedClamped(centre.y, height - 1, height / 2);
    const EdgeSearch search(width, height, lum, discs, sx, sy);

    // Rough pass: five lines a side near the start point.
    std::array<double, 4> rough{};
    bool allRough = true;
    for (std::size_t s = 0; s < sides.size(); ++s) {
        const Side &side = sides[s];
        std::vector<double> positions;
        int misses = 0;
        for (std::int64_t j = -2; j <= 2; ++j) {
            // The lines lie at -10, -5, 0, 5 and 10 % of the side around the start: offsets of
            // -100 to 100 rows for a height of 1000.
            const std::int64_t along =
                side.dy == 0
                    ? std::clamp(sy + floorDiv(j * height, 20), std::int64_t{0}, height - 1)
                    : std::clamp(sx + floorDiv(j * width, 20), std::int64_t{0}, width - 1);
            auto w = search.walk(side, along);
            // A walk blocked by a disc counts neither as an edge nor as a miss.
            if (!w) continue;
            if (w->kind == Walk::Kind::edge) positions.push_back(w->position);
            if (w->kind == Walk::Kind::border) ++misses;
        }
        if (misses >= 3) bezel.cut.emplace_back(side.name);
        if (positions.size() >= 2) {
            rough[s] = median(positions);
        } else {
            // The loop goes on, so that the remaining sides can still be noted as cut.
            allRough = false;
        }
    }
    if (!allRough) return bezel;
    const double left = rough[0];
    const double right = rough[1];
    const double top = rough[2];
    const double bottom = rough[3];
    // The box must span at least 15 % of the photo both ways; the negated tests also refuse NaN.
    if (!(right - left >= 0.15 * static_cast<double>(width)) ||
        !(bottom - top >= 0.15 * static_cast<double>(height))) {
        return bezel;
    }

    // Fine pass: 21 lines across the middle 84 % of each side, one line fit a side.
    std::vector<double> widths;
    std::array<Line, 4> lines{};
    for (std::size_t s = 0; s < sides.size(); ++s) {
        const Side &side = sides[s];
        std::vector<Point> points;
        int borders = 0;
        for (int i = 0; i <= 20; ++i) {
            // Runs from 0.08 to 0.08 + 20 × 0.042 = 0.92, which keeps the lines away from the
            // corners.
            const double f = 0.08 + i * 0.042;
            auto along = side.dy == 0 ? roundedInside(top + f * (bottom - top), height - 1)
                                      : roundedInside(left + f * (right - left), width - 1);
            if (!along) continue;
            auto w = search.walk(side, *along);
            if (!w) continue;
            if (w->kind == Walk::Kind::edge) {
                // The line's own coordinate comes first, so left and right are fitted as x over y,
                // the form meet() expects.
                points.push_back({static_cast<double>(*along), w->position});
                widths.push_back(w->width);
            } else if (w->kind == Walk::Kind::border) {
                ++borders;
            }
        }
        // A third of the 21 lines reaching the photo's border marks the side as cut, unless the
        // rough pass already did.
        if (borders >= 7 && !hasName(bezel.cut, side.name)) bezel.cut.emplace_back(side.name);
        auto line = robustLine(points);
        if (!line) return bezel;
        lines[s] = *line;
    }

    const Point topLeft = meet(lines[0], lines[2]);
    const Point topRight = meet(lines[1], lines[2]);
    const Point bottomRight = meet(lines[1], lines[3]);
    const Point bottomLeft = meet(lines[0], lines[3]);
    for (const Point &p : {topLeft, topRight, bottomRight, bottomLeft}) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return bezel;
    }
    // Rows count downward, so a positive height means the bottom corners lie below the top ones.
    const double meanHeight = ((bottomRight.y - topRight.y) + (bottomLeft.y - topLeft.y)) / 2;
    if (!(meanHeight > 0)) return bezel;
    const double ratio =
        ((topRight.x - topLeft.x) + (bottomRight.x - bottomLeft.x)) / 2 / meanHeight;
    if (!(ratio >= 1.1 && ratio <= 2.8)) return bezel;

    bezel.ok = true;
    bezel.corners = {topLeft, topRight, bottomRight, bottomLeft};
    // Widths from all four sides are pooled; a median of 3.366 gives a blur of 2.
    bezel.blur = widths.empty() ? 0.0 : median(widths) / 1.683;
    return bezel;
}

} // namespace corvex::Calibration
