/*
 * Works out where the test screen lies in a photo and expresses it as a mapping from the unit
 * square to pixels. locateScreen checks size and brightness, fits the marker dots, traces the
 * bezel and may retry the markers from it. The marker fit comes before the bezel because a good
 * one tells the edge walks where to start and which dots to avoid. placeScreen then chooses
 * between markers and bezel and derives corners, view angle, cell size, blur and issues.
 * Everything found along the way is gathered in one ScreenLocation.
 */
#include "main/calibration/screen_locate.h"

#include "main/calibration/calibration_limits.h"
#include "main/calibration/marker_candidates.h"
#include "main/calibration/statistics.h"
#include "main/calibration/test_screen.h"
#include "main/calibration/view_angle.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace corvex::Calibration {

namespace {

// Top left, top right, bottom right, bottom left: the same order as the bezel's corners, so the
// two can be paired by index.
constexpr Quad unitSquare = {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}};
// The first and last cell of the first row, then of the last row, with cells numbered row by row.
constexpr std::array<std::int64_t, 4> cornerCells = {0, columns - 1, cells - columns, cells - 1};

bool contains(const std::vector<CalibrationIssue> &issues, CalibrationIssue issue) {
    return std::find(issues.begin(), issues.end(), issue) != issues.end();
}

} // namespace

// Accepts a mapping only when it turns the unit square into a finite, strictly convex quad.
bool isSoundScreenMapping(const Homography &h) {
    for (double v : h) {
        if (!std::isfinite(v)) return false;
    }
    std::array<Point, 4> c{};
    std::array<double, 4> w{};
    for (std::size_t i = 0; i < 4; ++i) {
        c[i] = applyHomography(h, unitSquare[i].x, unitSquare[i].y);
        // The divisor of the projective mapping at this corner; where it reaches 0 the point goes
        // off to infinity.
        w[i] = h[6] * unitSquare[i].x + h[7] * unitSquare[i].y + h[8];
        if (!std::isfinite(c[i].x) || !std::isfinite(c[i].y)) return false;
    }
    // The same sign of w at every corner keeps the whole screen on one side of the horizon.
    bool wPositive = w[0] > 0;
    // A w of 0 passes neither test, so a corner on the horizon is refused.
    for (double wi : w) {
        if (!(wPositive ? wi > 0 : wi < 0)) return false;
    }
    // Every turn the same way round (either way: a mirrored photo turns the other way).
    int sign = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const Point &a = c[i];
        const Point &b = c[(i + 1) % 4];
        const Point &d = c[(i + 2) % 4];
        // Cross product of two successive edges. The unit square itself gives 1 at each corner; 0
        // means three corners in line, and mixed signs mean a dented or crossed quad.
        const double turn = (b.x - a.x) * (d.y - b.y) - (b.y - a.y) * (d.x - b.x);
        const int s = turn > 0 ? 1 : (turn < 0 ? -1 : 0);
        if (s == 0 || (sign != 0 && s != sign)) return false;
        sign = s;
    }
    return true;
}

// Tries each triple of the given markers in layout coordinates, not in the photo, so the answer
// depends on the ids alone.
bool holdsThreeInLine(std::span<const std::int64_t> ids) {
    const std::vector<Point> p = markerPoints(ids);
    for (std::size_t a = 0; a < p.size(); ++a) {
        for (std::size_t b = a + 1; b < p.size(); ++b) {
            for (std::size_t c = b + 1; c < p.size(); ++c) {
                // Twice the signed area of the triangle. On that grid the smallest nonzero value
                // is 1 / (48 × 27), about 0.0008, so the tolerance only absorbs rounding.
                const double cross =
                    (p[b].x - p[a].x) * (p[c].y - p[a].y) - (p[b].y - p[a].y) * (p[c].x - p[a].x);
                // The layout's points sit on a 48 × 27 grid: anything off a line is far from
                // this.
                if (std::fabs(cross) < 1e-9) return true;
            }
        }
    }
    return false;
}

// Decides whether the markers are trusted over the bezel. Six markers in a good fit are enough;
// five count only when no side is cut off and no three of them are in line, since points in line
// pin down a perspective mapping less firmly.
bool fitOverrulesBezel(const MarkerFit &fit, const Bezel &bezel) {
    if (!isGoodMarkerFit(fit)) return false;
    if (fit.count >= 6) return true;
    return bezel.cut.empty() && !holdsThreeInLine(fit.ids);
}

// The allowed residual grows with the dot radius but never drops below the floor, so small dots
// are not held to a tiny error. A NaN in rms or size fails its comparison and with it the fit.
bool isGoodMarkerFit(const MarkerFit &fit) {
    return fit.count >= 5 &&
           fit.rms <=
               std::max(Limits::markerResidualFloor, Limits::markerResidualShare * fit.radius) &&
           fit.size >= 0.3 && fit.size <= 3.0 && isSoundScreenMapping(fit.h);
}

// Expects out.bezel and out.fit to be filled in already and reads the decision from them;
// candidateCount only helps to name the failure.
void placeScreen(ScreenLocation &out, std::int64_t width, std::int64_t height, double aspect,
                 std::size_t candidateCount) {
    out.issues.clear();
    // Locate: markers (checked against the bezel), else the bezel alone.
    const Bezel &bezel = out.bezel;
    const std::optional<MarkerFit> &best = out.fit;
    Quad bezelQuad{};
    const bool bezelUsable = bezel.ok && bezel.corners.size() == 4;
    if (bezelUsable) std::copy(bezel.corners.begin(), bezel.corners.end(), bezelQuad.begin());

    // Clears what a located screen would carry, then names the likeliest cause. A cut side comes
    // first; after it, 21 or more candidates, or a fit of at least three markers, suggest dots
    // that do not form the test screen.
    auto notLocated = [&]() {
        out.located = "none";
        out.h.reset();
        out.corners.clear();
        out.viewAngle.reset();
        out.cellPixels.reset();
        out.blurPixels.reset();
        if (!bezel.cut.empty()) {
            out.issues = {CalibrationIssue::screenCutOff};
        } else if (candidateCount >= 21 || (best && best->count >= 3)) {
            out.issues = {CalibrationIssue::notTheTestScreen};
        } else {
            out.issues = {CalibrationIssue::screenNotFound};
        }
        out.finished = true;
        out.issues = orderIssues(out.issues);
    };

    Homography h{};
    // When the markers win, the bezel can still refine the mapping but no longer replace it.
    if (best && fitOverrulesBezel(*best, bezel)) {
        out.located = "markers";
        h = best->h;
        if (bezelUsable) {
            std::array<Point, 4> square{};
            for (std::size_t i = 0; i < 4; ++i) {
                square[i] = applyHomography(h, unitSquare[i].x, unitSquare[i].y);
            }
            const double diagonal = distance(square[0], square[2]);
            // Each bezel corner is paired with the closest corner of the marker mapping, not by
            // index: with a turned or mirrored photo, the top left in the photo may be another
            // corner of the screen.
            std::array<std::size_t, 4> nearest{};
            double largest = 0;
            for (std::size_t k = 0; k < 4; ++k) {
                std::size_t n = 0;
                for (std::size_t i = 1; i < 4; ++i) {
                    if (distance(bezelQuad[k], square[i]) < distance(bezelQuad[k], square[n]))
                        n = i;
                }
                nearest[k] = n;
                largest = std::max(largest, distance(bezelQuad[k], square[n]));
            }
            // Stored as a share of the diagonal: 20 pixels on a diagonal of 2000 give 0.01.
            out.diagnostics["disagreement"] = largest / diagonal;
            bool distinct = true;
            for (std::size_t a = 0; a < 4; ++a) {
                for (std::size_t b = a + 1; b < 4; ++b)
                    distinct = distinct && nearest[a] != nearest[b];
            }
            // At least 2 pixels of difference are allowed, however small the screen. Two bezel
            // corners sharing one screen corner would give the fit contradictory targets, so the
            // four pairs must be distinct.
            if (largest <= std::max(2.0, Limits::cornerAgreementShare * diagonal) && distinct) {
                std::vector<Point> source = markerPoints(best->ids);
                std::vector<Point> target = best->points;
                for (std::size_t k = 0; k < 4; ++k) {
                    source.push_back(unitSquare[nearest[k]]);
                    target.push_back(bezelQuad[k]);
                }
                // Markers and corners are fitted together; if that fails or is unsound, the
                // mapping from the markers alone stays.
                auto both = fitHomography(source, target);
                if (both && isSoundScreenMapping(*both)) {
                    h = *both;
                    out.located = "markers+bezel";
                }
            }
        }
    } else if (auto byBezel = bezelUsable ? quadToQuad(unitSquare, bezelQuad) : std::nullopt;
               byBezel && isSoundScreenMapping(*byBezel)) {
        // Without markers the orientation is taken as seen: the photo's top left becomes the
        // screen's top left.
        out.located = "bezel";
        h = *byBezel;
    } else {
        notLocated();
        return;
    }

    // Corners, view angle, cell size and blur, each checked so that a value that is
    // not a number never passes.
    const ViewAngle view = estimateViewAngle(h, width, height, aspect);
    // Perspective makes cells shrink toward the far side, so the shortest extent among the four
    // corner cells is kept.
    double cellPixels = std::numeric_limits<double>::infinity();
    for (std::int64_t cell : cornerCells) {
        const CellFootprint f = cellFootprint(h, cell);
        cellPixels = std::min({cellPixels, f.horizontal, f.vertical});
    }
    // Also undoes the located value set above, so a mapping with unusable measures is reported as
    // no screen at all.
    if (!std::isfinite(view.angle) || !std::isfinite(view.focal) || !std::isfinite(cellPixels) ||
        !(cellPixels > 0)) {
        notLocated();
        return;
    }

    out.h = h;
    for (const Point &u : unitSquare)
        out.corners.push_back(applyHomography(h, u.x, u.y));
    // Pixel centres sit on whole numbers, so a photo 2000 wide reaches from -0.5 to 1999.5.
    const double right = static_cast<double>(width) - 0.5;
    const double bottom = static_cast<double>(height) - 0.5;
    bool outside = false;
    for (const Point &c : out.corners) {
        outside = outside || !(c.x >= -0.5 && c.x <= right && c.y >= -0.5 && c.y <= bottom);
    }
    // A cut side counts here only when the bezel gave the mapping; with markers, the computed
    // corners decide.
    if (outside || (out.located == "bezel" && !bezel.cut.empty())) {
        out.issues.push_back(CalibrationIssue::screenCutOff);
    }

    out.viewAngle = view.angle;
    out.diagnostics["focal"] = view.focal;
    if (!(view.angle <= Limits::maximumViewAngle))
        out.issues.push_back(CalibrationIssue::tooAngled);

    out.cellPixels = cellPixels;
    if (!(cellPixels >= Limits::minimumCellPixels))
        out.issues.push_back(CalibrationIssue::tooSmall);

    // With no usable bezel there is no measured blur, and 1 pixel is assumed. The limit scales
    // with the cell size, so larger cells tolerate more blur.
    const double blur = bezelUsable ? bezel.blur : 1.0;
    out.blurPixels = blur;
    if (!(blur <= Limits::maximumBlurShare * cellPixels)) {
        out.issues.push_back(CalibrationIssue::tooBlurry);
    }

    // A screen that runs off the photo cannot be measured.
    out.finished = contains(out.issues, CalibrationIssue::screenCutOff);
    out.issues = orderIssues(out.issues);
}

ScreenLocation locateScreen(std::int64_t width, std::int64_t height,
                            std::span<const std::uint8_t> rgba, double aspect) {
    ScreenLocation out;
    // A photo too small to hold the screen.
    if (width < Limits::minimumPhotoSide || height < Limits::minimumPhotoSide) {
        out.issues = {CalibrationIssue::screenNotFound};
        return out;
    }
    // The planes view rgba without copying it, so the caller's frame must outlive the returned
    // location.
    out.planes = Planes(width, height, rgba);
    // Empty planes mean that the byte count does not cover the stated size.
    if (out.planes.lum.empty()) {
        out.issues = {CalibrationIssue::screenNotFound};
        return out;
    }
    const Planes &planes = out.planes;
    std::span<const float> lum = planes.lum;

    // Brightness: the photo's centre must be lit and not far below its brightest parts.
    const double centre = centreLevel(width, height, lum, width / 2, height / 2);
    out.diagnostics["centreLevel"] = centre;
    std::vector<double> sparse;
    // Rounded up, because sampling starts at 0: a width of 10 is read at 0, 4 and 8, and (10 + 3)
    // / 4 is 3.
    sparse.reserve(static_cast<std::size_t>(((width + 3) / 4) * ((height + 3) / 4)));
    for (std::int64_t y = 0; y < height; y += 4) {
        for (std::int64_t x = 0; x < width; x += 4) {
            sparse.push_back(lum[static_cast<std::size_t>(y * width + x)]);
        }
    }
    const double p99 = percentile(sparse, 99);
    // A centre of 90 against a p99 of 200 fails the first test and gives screenNotFound; 15
    // against 60 fails the second and gives tooDark. A NaN centre fails as well.
    if (!(centre >= 0.5 * p99 && centre >= 20)) {
        out.issues = {p99 < 100 ? CalibrationIssue::tooDark : CalibrationIssue::screenNotFound};
        return out;
    }

    // Markers: the corner seed first, then every quad of the largest candidates.
    const Blocks blocks(planes);
    const std::vector<Candidate> candidates = findCandidates(width, height, lum, blocks, centre);
    out.diagnostics["candidates"] = static_cast<double>(candidates.size());
    // The attempts below differ only in their starting mappings; the photo data and candidates
    // stay the same.
    auto fit = [&](std::span<const Homography> hypotheses) {
        return fitMarkers(width, height, lum, blocks.size, blocks.nx, blocks.ny, blocks.high,
                          candidates, hypotheses);
    };
    auto good = [](const std::optional<MarkerFit> &f) { return f && isGoodMarkerFit(*f); };

    std::optional<MarkerFit> best;
    if (auto seed = cornerSeed(candidates)) best = fit(std::span<const Homography>(&*seed, 1));
    // The wider search is skipped when the seed already gave a good fit with more than five
    // markers. A quad needs four candidates.
    if (candidates.size() >= 4 && (!good(best) || best->count == 5)) {
        std::vector<Homography> quads = quadHypotheses(candidates);
        std::optional<MarkerFit> second = fit(quads);
        // A good fit gives way only to one with more markers, so a tie keeps the seed's result.
        if (good(second) && !(good(best) && best->count >= second->count)) best = second;
    }

    // Where to walk from, and the dots the walks must not cross.
    Point screenCentre{static_cast<double>(width) * 0.5, static_cast<double>(height) * 0.5};
    std::vector<Disc> discs;
    // Without a good fit, the walks start at the photo's centre and no discs are set.
    if (good(best)) {
        screenCentre = applyHomography(best->h, 0.5, 0.5);
        for (const auto &m : CalibrationTarget::markers) {
            const Point p = applyHomography(best->h, m.x, m.y);
            // Wider than the dot itself, so that its rim is not taken for the screen's edge: a
            // radius of 10 gives 19.
            discs.push_back({p.x, p.y, 1.6 * best->radius + 3});
        }
    }

    // The bezel.
    out.bezel = findScreenEdges(width, height, lum, discs, screenCentre);
    const Bezel &bezel = out.bezel;
    Quad bezelQuad{};
    if (bezel.ok) std::copy(bezel.corners.begin(), bezel.corners.end(), bezelQuad.begin());

    // The bezel as a last starting point for the markers, also when the fit so far is too thin
    // to stand against the bezel.
    if (!(best && fitOverrulesBezel(*best, bezel)) && bezel.ok) {
        if (auto start = quadToQuad(unitSquare, bezelQuad)) {
            std::optional<MarkerFit> third = fit(std::span<const Homography>(&*start, 1));
            if (good(third)) best = third;
        }
    }

    out.diagnostics["markers"] = best ? static_cast<double>(best->count) : 0.0;
    if (best) out.diagnostics["markerRMS"] = best->rms;
    out.diagnostics["bezel"] = bezel.ok ? 1.0 : 0.0;
    // Kept even when it is not good: placeScreen tests it again, and a weak fit can still tell a
    // wrong screen from none.
    out.fit = best;

    placeScreen(out, width, height, aspect, candidates.size());
    return out;
}

} // namespace corvex::Calibration
