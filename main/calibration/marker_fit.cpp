/*
 * Decides which dark blobs are the marker dots and fits the homography from test-screen fractions
 * to photo pixels. cornerSeed and quadHypotheses turn four blobs at a time into first guesses.
 * fitMarkers projects the markers through each guess in four orientations, pairs them greedily
 * with the blobs, keeps the best pairing, then refits on refined centres, matches again and drops
 * outliers. Marker ids index predictions and matches, while candidate indices lead from a match to
 * its blob and refined point, so the candidate list must keep its order throughout.
 */
#include "main/calibration/marker_fit.h"

#include "main/calibration/calibration_limits.h"
#include "main/calibration/statistics.h"
#include "main/calibration/test_screen.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace corvex::Calibration {

namespace {

constexpr std::size_t markerCount = CalibrationTarget::markers.size();

// Photo distance spanned by 2 % of the screen height at (fx, fy), scaled to the dot radius.
double predictedRadius(const Homography &h, double fx, double fy) {
    // The two points lie 0.01 either side of fy, so the result follows the local vertical scale
    // under perspective. If they are 16 pixels apart, a marker radius of 0.01 would give 16 * 0.01
    // / 0.02 = 8 pixels.
    return distance(applyHomography(h, fx, fy + 0.01), applyHomography(h, fx, fy - 0.01)) *
           Limits::markerRadius / 0.02;
}

// Orientation 0 is upright, 1 a half turn, 2 a left-right mirror and 3 a top-bottom mirror. A
// marker at (0.1, 0.2) lands at (0.9, 0.8) under orientation 1. Quarter turns are not covered.
Point orientedPosition(std::size_t id, int orientation) {
    const auto &m = CalibrationTarget::markers[id];
    switch (orientation) {
    case 1:
        return {1 - m.x, 1 - m.y};
    case 2:
        return {1 - m.x, m.y};
    case 3:
        return {m.x, 1 - m.y};
    default:
        return {m.x, m.y};
    }
}

struct Prediction {
    std::array<Point, markerCount> points{};
    std::array<double, markerCount> radii{};
};

Prediction predict(const Homography &h, int orientation) {
    Prediction p;
    for (std::size_t i = 0; i < markerCount; ++i) {
        Point f = orientedPosition(i, orientation);
        p.points[i] = applyHomography(h, f.x, f.y);
        p.radii[i] = predictedRadius(h, f.x, f.y);
    }
    return p;
}

// The corners stand in the order of the first four markers, and both guess makers must list their
// photo points in that same order. The quad is built on the first call and shared afterwards.
const Quad &cornerMarkerQuad() {
    static const Quad quad = [] {
        Quad q;
        for (std::size_t i = 0; i < 4; ++i) {
            q[i] = {CalibrationTarget::markers[i].x, CalibrationTarget::markers[i].y};
        }
        return q;
    }();
    return quad;
}

} // namespace

std::int64_t matchedCount(const MarkerMatch &match) {
    return std::count_if(match.begin(), match.end(), [](const auto &e) { return e.has_value(); });
}

MarkerMatch matchMarkers(std::span<const Point> predicted, std::span<const double> radii,
                         std::span<const Candidate> candidates) {
    struct Triple {
        double d;
        std::size_t marker;
        std::size_t candidate;
    };
    std::vector<Triple> triples;
    // The shortest length bounds the loop, so a short input leaves the remaining markers unmatched
    // and no index runs past the fixed-size match.
    const std::size_t markers = std::min({predicted.size(), radii.size(), markerCount});
    for (std::size_t i = 0; i < markers; ++i) {
        // A marker may claim a blob within three predicted radii, but at least 4 pixels: a radius
        // of 1 gives a reach of 4, a radius of 5 gives 15.
        const double reach = std::max(4.0, 3.0 * radii[i]);
        for (std::size_t c = 0; c < candidates.size(); ++c) {
            double d = distance(predicted[i], {candidates[c].x, candidates[c].y});
            // A NaN distance fails this comparison and stays out of the list, which matters
            // because NaN would break the ordering the sort relies on.
            if (d < reach) triples.push_back({d, i, c});
        }
    }
    // Marker and candidate indices settle equal distances, so the pairing does not depend on how
    // the sort treats ties.
    std::sort(triples.begin(), triples.end(), [](const Triple &a, const Triple &b) {
        if (a.d != b.d) return a.d < b.d;
        if (a.marker != b.marker) return a.marker < b.marker;
        return a.candidate < b.candidate;
    });
    MarkerMatch match;
    std::vector<bool> taken(candidates.size(), false);
    for (const Triple &t : triples) {
        // If marker 0 is 1.5 pixels and marker 1 is 1.0 pixel from the same blob, marker 1 takes
        // it and marker 0 falls back to its next nearest free blob, or to none.
        if (match[t.marker] || taken[t.candidate]) continue;
        match[t.marker] = MarkerMatchEntry{t.candidate, t.d};
        taken[t.candidate] = true;
    }
    return match;
}

std::optional<Homography> homographyFromMatches(const MarkerMatch &match,
                                                std::span<const std::optional<Point>> refined) {
    std::vector<Point> source;
    std::vector<Point> target;
    for (std::size_t id = 0; id < markerCount; ++id) {
        if (!match[id]) continue;
        std::size_t c = match[id]->candidate;
        // One matched candidate without a refined point fails the whole fit rather than being left
        // out, so every matched candidate has to be refined before this call.
        if (c >= refined.size() || !refined[c]) return std::nullopt;
        const auto &m = CalibrationTarget::markers[id];
        source.push_back({m.x, m.y});
        target.push_back(*refined[c]);
    }
    if (source.size() < 4) return std::nullopt;
    return fitHomography(source, target);
}

std::optional<Homography> cornerSeed(std::span<const Candidate> candidates) {
    if (candidates.size() < 4) return std::nullopt;
    std::vector<std::int64_t> areas;
    // With the largest-first order of findCandidates, these are the twelve largest blobs.
    for (std::size_t i = 0; i < std::min<std::size_t>(12, candidates.size()); ++i) {
        areas.push_back(candidates[i].area);
    }
    std::sort(areas.begin(), areas.end());
    // For an even number this is the upper of the two middle areas. Areas 90, 100, 110 and 900
    // give 110, so the band below runs from about 37 to 330 and the 900 blob is dropped, leaving
    // too few for a seed.
    const auto reference = static_cast<double>(areas[areas.size() / 2]);
    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const auto area = static_cast<double>(candidates[i].area);
        if (area >= reference / 3 && area <= 3 * reference) kept.push_back(i);
    }
    if (kept.size() < 4) return std::nullopt;

    std::size_t topLeft = kept[0];
    std::size_t bottomRight = kept[0];
    std::size_t topRight = kept[0];
    std::size_t bottomLeft = kept[0];
    // With y growing downwards, the smallest x + y is the top left and the largest the bottom
    // right, while the largest x - y is the top right and the smallest the bottom left. Ties go to
    // the blob further out in x. This presumes a screen that is not turned far from level.
    for (std::size_t i : kept) {
        const Candidate &c = candidates[i];
        const Candidate &tl = candidates[topLeft];
        const Candidate &br = candidates[bottomRight];
        const Candidate &tr = candidates[topRight];
        const Candidate &bl = candidates[bottomLeft];
        if (c.x + c.y < tl.x + tl.y || (c.x + c.y == tl.x + tl.y && c.x < tl.x)) topLeft = i;
        if (c.x + c.y > br.x + br.y || (c.x + c.y == br.x + br.y && c.x > br.x)) bottomRight = i;
        if (c.x - c.y > tr.x - tr.y || (c.x - c.y == tr.x - tr.y && c.x > tr.x)) topRight = i;
        if (c.x - c.y < bl.x - bl.y || (c.x - c.y == bl.x - bl.y && c.x < bl.x)) bottomLeft = i;
    }
    // Pick k is paired with corner marker k, so the clockwise order from the top left is part of
    // the result. One blob can be extreme in two directions, and a quad with a repeated corner has
    // no usable homography, hence the check for duplicates.
    std::array<std::size_t, 4> picks = {topLeft, topRight, bottomRight, bottomLeft};
    for (std::size_t a = 0; a < 4; ++a) {
        for (std::size_t b = a + 1; b < 4; ++b) {
            if (picks[a] == picks[b]) return std::nullopt;
        }
    }
    Quad dst;
    for (std::size_t k = 0; k < 4; ++k)
        dst[k] = {candidates[picks[k]].x, candidates[picks[k]].y};
    return quadToQuad(cornerMarkerQuad(), dst);
}

std::vector<Homography> quadHypotheses(std::span<const Candidate> candidates) {
    std::vector<Homography> out;
    // Ten blobs already give 210 sets of four, and fitMarkers tries each resulting guess in four
    // orientations, so a higher cap raises the cost steeply.
    const std::size_t n = std::min<std::size_t>(10, candidates.size());
    if (n < 4) return out;
    // The way back from marker positions to the unit square is the same for every set of four, so
    // it is computed once ahead of the loops.
    auto toMarkers = squareToQuad(cornerMarkerQuad());
    if (!toMarkers) return out;
    auto fromMarkers = invert3x3(*toMarkers);
    if (!fromMarkers) return out;
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i + 1; j < n; ++j) {
            for (std::size_t k = j + 1; k < n; ++k) {
                for (std::size_t l = k + 1; l < n; ++l) {
                    std::array<Point, 4> pts = {{{candidates[i].x, candidates[i].y},
                                                 {candidates[j].x, candidates[j].y},
                                                 {candidates[k].x, candidates[k].y},
                                                 {candidates[l].x, candidates[l].y}}};
                    const double cx = (pts[0].x + pts[1].x + pts[2].x + pts[3].x) / 4;
                    const double cy = (pts[0].y + pts[1].y + pts[2].y + pts[3].y) / 4;
                    // Sorting by angle around the centroid turns the four blobs into a quad whose
                    // sides do not cross. With y downwards an upright rectangle has angles of
                    // -135, -45, 45 and 135 degrees, which is top left, top right, bottom right,
                    // bottom left.
                    std::array<double, 4> angle{};
                    for (std::size_t a = 0; a < 4; ++a) {
                        angle[a] = std::atan2(pts[a].y - cy, pts[a].x - cx);
                    }
                    std::array<std::size_t, 4> order = {0, 1, 2, 3};
                    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
                        return angle[a] < angle[b];
                    });
                    Quad ordered;
                    for (std::size_t a = 0; a < 4; ++a)
                        ordered[a] = pts[order[a]];
                    auto toPhoto = squareToQuad(ordered);
                    if (!toPhoto) continue;
                    // The right-hand matrix acts first: marker position to unit square, then unit
                    // square to photo. Sets that give no valid matrix are skipped.
                    auto h = normaliseHomography(multiply3x3(*toPhoto, *fromMarkers));
                    if (h) out.push_back(*h);
                }
            }
        }
    }
    return out;
}

std::optional<MarkerFit> fitMarkers(std::int64_t width, std::int64_t height,
                                    std::span<const float> lum, std::int64_t size, std::int64_t nx,
                                    std::int64_t ny, std::span<const double> high,
                                    std::span<const Candidate> candidates,
                                    std::span<const Homography> hypotheses) {
    if (hypotheses.empty()) return std::nullopt;

    // The hypothesis and orientation that explain the most markers, closest on ties.
    std::optional<MarkerMatch> best;
    std::int64_t bestCount = 0;
    double bestSum = 0;
    for (const Homography &h : hypotheses) {
        for (int orientation = 0; orientation < 4; ++orientation) {
            Prediction p = predict(h, orientation);
            MarkerMatch match = matchMarkers(p.points, p.radii, candidates);
            std::int64_t count = matchedCount(match);
            double sum = 0;
            for (const auto &e : match) {
                if (e) sum += e->distance * e->distance;
            }
            // Count comes before distance because a guess with fewer pairs naturally has a smaller
            // sum. On a full tie the earlier hypothesis and the lower orientation stay.
            if (!best || count > bestCount || (count == bestCount && sum < bestSum)) {
                best = match;
                bestCount = count;
                bestSum = sum;
            }
        }
    }
    if (!best || bestCount < 4) return std::nullopt;

    // Refined centres are cached by candidate and shared by all later matches, so a blob that is
    // matched again is not measured twice.
    std::vector<std::optional<Point>> refined(candidates.size());
    auto refine = [&](const MarkerMatch &match) {
        for (const auto &e : match) {
            if (e && !refined[e->candidate]) {
                refined[e->candidate] =
                    refinedCentre(width, height, lum, size, nx, ny, high, candidates[e->candidate]);
            }
        }
    };
    refine(*best);
    // The match was found with turned or mirrored positions, but this fit uses the plain position
    // of each id, which is how the orientation passes into h.
    std::optional<Homography> h = homographyFromMatches(*best, refined);
    if (!h) return std::nullopt;

    // Two passes on the plain marker positions: the orientation now lives in h.
    MarkerMatch match;
    Prediction plain;
    for (int pass = 0; pass < 2; ++pass) {
        plain = predict(*h, 0);
        match = matchMarkers(plain.points, plain.radii, candidates);
        // Refining has to precede the fit, since this match may include candidates the earlier one
        // did not.
        refine(match);
        if (matchedCount(match) < 4) return std::nullopt;
        h = homographyFromMatches(match, refined);
        if (!h) return std::nullopt;
    }

    // Drop the worst marker while it lies beyond the tolerance, keeping at least five.
    const double tolerance =
        2 * std::max(Limits::markerResidualFloor,
                     Limits::markerResidualShare *
                         median(std::span<const double>(plain.radii.data(), plain.radii.size())));
    std::vector<std::int64_t> ids;
    std::vector<double> residuals;
    // Each round measures the residuals against the current h, so after the break ids and
    // residuals belong to the homography that is returned.
    while (true) {
        ids.clear();
        residuals.clear();
        for (std::size_t id = 0; id < markerCount; ++id) {
            if (!match[id]) continue;
            const auto &m = CalibrationTarget::markers[id];
            ids.push_back(static_cast<std::int64_t>(id));
            residuals.push_back(
                distance(*refined[match[id]->candidate], applyHomography(*h, m.x, m.y)));
        }
        std::size_t worst = 0;
        for (std::size_t k = 1; k < residuals.size(); ++k) {
            if (residuals[k] > residuals[worst]) worst = k;
        }
        // Six markers can still lose one, five or four cannot. At most three of eight are
        // therefore dropped, and a fit on few markers may keep a residual above the tolerance.
        if (ids.size() < 6 || residuals[worst] <= tolerance) break;
        // A bad marker pulls the fit towards itself and inflates the others' residuals, so h is
        // refitted before the next one is judged.
        match[static_cast<std::size_t>(ids[worst])].reset();
        h = homographyFromMatches(match, refined);
        if (!h) return std::nullopt;
    }

    MarkerFit fit;
    fit.h = *h;
    fit.count = static_cast<std::int64_t>(ids.size());
    double sumSquares = 0;
    for (double r : residuals)
        sumSquares += r * r;
    // At least four markers remain here, so the divisor is not zero.
    fit.rms = std::sqrt(sumSquares / static_cast<double>(fit.count));
    fit.radius = median(std::span<const double>(plain.radii.data(), plain.radii.size()));
    std::vector<double> sizes;
    for (std::int64_t id : ids) {
        const auto &e = *match[static_cast<std::size_t>(id)];
        // These radii come from the last prediction, made before the final refits. With a radius
        // of 5 the disc holds about 78.5 pixels, so a blob of 157 pixels gives a ratio of 2.
        const double r = plain.radii[static_cast<std::size_t>(id)];
        sizes.push_back(static_cast<double>(candidates[e.candidate].area) /
                        (std::numbers::pi * r * r));
        fit.points.push_back(*refined[e.candidate]);
    }
    fit.size = median(sizes);
    fit.ids = ids;
    return fit;
}

} // namespace corvex::Calibration
