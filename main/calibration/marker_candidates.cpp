/*
 * Finds compact dark spots on a bright background in a luma plane and measures their centres.
 * findCandidates compares pixels with limits taken from the blocks they lie in, collects dark
 * pixels as horizontal runs, joins touching runs into blobs with a union-find, and filters the
 * blobs by size, shape and position. Those left must pass ringTest, which looks for bright pixels
 * around the spot. refinedCentre then takes a candidate and computes a darkness-weighted centre
 * from the luma itself. The public functions check that the plane and block sizes agree before
 * indexing into them.
 */
#include "main/calibration/marker_candidates.h"

#include "main/calibration/calibration_limits.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace corvex::Calibration {

namespace {

constexpr std::size_t maximumCandidates = 30;

struct Run {
    std::int64_t row;
    std::int64_t start;
    std::int64_t end; // one past the last dark pixel
};

// Sums over the pixels of one connected spot. The box holds left, top, right and bottom, with
// right and bottom inclusive, unlike the exclusive end of a Run.
struct Blob {
    std::int64_t area = 0;
    std::int64_t sumX = 0;
    std::int64_t sumY = 0;
    std::array<std::int64_t, 4> box{};
};

std::size_t findRoot(std::vector<std::size_t> &parent, std::size_t i) {
    while (parent[i] != i) {
        // Points i at its grandparent on the way up, which shortens later searches without a
        // second pass.
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

void join(std::vector<std::size_t> &parent, std::size_t a, std::size_t b) {
    a = findRoot(parent, a);
    b = findRoot(parent, b);
    if (a == b) return;
    // The smaller index becomes the root, so a blob's root is its first run in scan order,
    // whatever the order of the joins.
    if (a < b) {
        parent[b] = a;
    } else {
        parent[a] = b;
    }
}

bool planeFits(std::int64_t width, std::int64_t height, std::span<const float> lum) {
    // The signs are tested first because a negative size would turn into a huge unsigned number in
    // the product.
    return width > 0 && height > 0 &&
           lum.size() == static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}

bool blocksFit(std::int64_t size, std::int64_t nx, std::int64_t ny, std::span<const double> high) {
    return size > 0 && nx > 0 && ny > 0 && high.size() == static_cast<std::size_t>(nx * ny);
}

// Nearest integer of a coordinate, or false when it is not a finite number in int64 range.
bool roundedCoordinate(double v, std::int64_t &out) {
    double r = std::floor(v + 0.5);
    // The negated range test also catches NaN. The bounds lie just inside the int64 range, since
    // converting a value outside it is undefined.
    if (!(r > -9.0e18 && r < 9.0e18)) return false;
    out = static_cast<std::int64_t>(r);
    return true;
}

} // namespace

RingResult ringTest(std::int64_t width, std::int64_t height, std::span<const float> lum,
                    std::int64_t size, std::int64_t nx, std::int64_t ny,
                    std::span<const double> high, const Candidate &candidate) {
    // The ring's radius is the longer side of the box, so the samples fall well outside a compact
    // spot: a 10 × 8 box is sampled 10 pixels from its centre, while its sides are about 5 and 4
    // away.
    const double r = static_cast<double>(std::max(candidate.boxWidth(), candidate.boxHeight()));
    RingResult result{false, r};
    if (!planeFits(width, height, lum) || !blocksFit(size, nx, ny, high)) return result;
    const double d = std::sqrt(0.5);
    const std::array<Point, 8> directions = {{
        {1, 0},
        {d, d},
        {0, 1},
        {-d, d},
        {-1, 0},
        {-d, -d},
        {0, -1},
        {d, -d},
    }};
    std::int64_t hits = 0;
    for (const Point &dir : directions) {
        std::int64_t x = 0;
        std::int64_t y = 0;
        if (!roundedCoordinate(candidate.x + dir.x * r, x) ||
            !roundedCoordinate(candidate.y + dir.y * r, y)) {
            continue;
        }
        // A direction that leaves the plane adds no hit, so it counts against the candidate.
        if (x < 0 || y < 0 || x >= width || y >= height) continue;
        double level = high[static_cast<std::size_t>(
            blockIndex(size, nx, ny, static_cast<double>(x), static_cast<double>(y)))];
        if (lum[static_cast<std::size_t>(y * width + x)] >= 0.6 * level) ++hits;
    }
    result.passes = hits >= Limits::minimumRingHits;
    return result;
}

std::vector<Candidate> findCandidates(std::int64_t width, std::int64_t height,
                                      std::span<const float> lum, const Blocks &blocks,
                                      double centreLevel) {
    if (!blocks.ok || !planeFits(width, height, lum) ||
        !blocksFit(blocks.size, blocks.nx, blocks.ny, blocks.high) ||
        blocks.low.size() != blocks.high.size()) {
        return {};
    }
    const double pixels = static_cast<double>(width) * static_cast<double>(height);

    // Block column of every x and block row of every y.
    std::vector<std::int64_t> blockColumn(static_cast<std::size_t>(width));
    std::vector<std::int64_t> blockRow(static_cast<std::size_t>(height));
    for (std::int64_t x = 0; x < width; ++x) {
        // Pixels beyond the last block's nominal end belong to that block: with size 16 and nx =
        // 6, x = 99 gives 6, which is lowered to 5.
        blockColumn[static_cast<std::size_t>(x)] = std::min(blocks.nx - 1, x / blocks.size);
    }
    for (std::int64_t y = 0; y < height; ++y) {
        blockRow[static_cast<std::size_t>(y)] = std::min(blocks.ny - 1, y / blocks.size);
    }
    // A pixel is dark below 0.6 of its block's bright level, and only on the lit screen, where
    // no block of the neighbourhood falls to half the centre level.
    std::vector<double> darkBelow(blocks.high.size());
    for (std::size_t b = 0; b < darkBelow.size(); ++b) {
        // No pixel value is less than minus infinity, so a block off the lit screen yields no dark
        // pixels and the inner loop needs no extra test.
        darkBelow[b] = blocks.low[b] > 0.5 * centreLevel ? 0.6 * blocks.high[b]
                                                         : -std::numeric_limits<double>::infinity();
    }

    // Above 5 % dark pixels, 50,000 in a plane of 1000 × 1000, the search gives up with an empty
    // result. The test after each row also bounds how many runs are collected.
    const double darkLimit = 0.05 * pixels;
    double darkCount = 0;
    std::vector<Run> runs;
    for (std::int64_t y = 0; y < height; ++y) {
        const float *row = lum.data() + y * width;
        const double *limits = darkBelow.data() + blockRow[static_cast<std::size_t>(y)] * blocks.nx;
        std::int64_t runStart = -1;
        for (std::int64_t x = 0; x < width; ++x) {
            bool dark =
                static_cast<double>(row[x]) < limits[blockColumn[static_cast<std::size_t>(x)]];
            if (dark) {
                if (runStart < 0) runStart = x;
            } else if (runStart >= 0) {
                runs.push_back({y, runStart, x});
                darkCount += static_cast<double>(x - runStart);
                runStart = -1;
            }
        }
        // A run that reaches the right edge has no bright pixel to close it, so it is closed here.
        if (runStart >= 0) {
            runs.push_back({y, runStart, width});
            darkCount += static_cast<double>(width - runStart);
        }
        if (darkCount > darkLimit) return {};
    }

    // Runs of consecutive rows that overlap or touch at a corner belong to one blob.
    std::vector<std::size_t> parent(runs.size());
    std::iota(parent.begin(), parent.end(), std::size_t{0});
    std::size_t upperBegin = 0;
    std::size_t i = 0;
    while (i < runs.size()) {
        std::size_t rowBegin = i;
        std::int64_t y = runs[i].row;
        while (i < runs.size() && runs[i].row == y)
            ++i;
        std::size_t rowEnd = i;
        // Skips runs that are not in the row directly above. After a row without runs this moves
        // up to rowBegin, and nothing is joined.
        while (upperBegin < rowBegin && runs[upperBegin].row < y - 1)
            ++upperBegin;
        std::size_t u = upperBegin;
        for (std::size_t l = rowBegin; l < rowEnd; ++l) {
            // u can stay where it is for the next run of the row, because later runs start further
            // right. k moves separately, since one upper run may touch several lower ones.
            while (u < rowBegin && runs[u].end < runs[l].start)
                ++u;
            for (std::size_t k = u; k < rowBegin && runs[k].start <= runs[l].end; ++k) {
                // Ends are exclusive, so equality means a diagonal touch: an upper run [3, 6) ends
                // at pixel 5 and joins a lower run starting at 6.
                if (runs[l].end >= runs[k].start && runs[k].end >= runs[l].start)
                    join(parent, l, k);
            }
        }
        upperBegin = rowBegin;
    }

    std::vector<std::int64_t> blobOf(runs.size(), -1);
    std::vector<Blob> blobs;
    for (std::size_t r = 0; r < runs.size(); ++r) {
        std::size_t root = findRoot(parent, r);
        // blobOf is filled at root indices; −1 marks a root whose blob has not been created yet.
        if (blobOf[root] < 0) {
            blobOf[root] = static_cast<std::int64_t>(blobs.size());
            Blob b;
            b.box = {runs[r].start, runs[r].row, runs[r].end - 1, runs[r].row};
            blobs.push_back(b);
        }
        Blob &b = blobs[static_cast<std::size_t>(blobOf[root])];
        const Run &run = runs[r];
        const std::int64_t length = run.end - run.start;
        b.area += length;
        // The sum of x over the run, exact in integers because the length and start + end − 1 have
        // opposite parity. For [3, 7) it is 4 · 9 / 2 = 18 = 3 + 4 + 5 + 6.
        b.sumX += length * (run.start + run.end - 1) / 2;
        b.sumY += length * run.row;
        b.box[0] = std::min(b.box[0], run.start);
        b.box[1] = std::min(b.box[1], run.row);
        b.box[2] = std::max(b.box[2], run.end - 1);
        b.box[3] = std::max(b.box[3], run.row);
    }

    std::vector<Candidate> candidates;
    for (const Blob &b : blobs) {
        Candidate c;
        c.area = b.area;
        c.box = b.box;
        const auto area = static_cast<double>(b.area);
        const auto boxW = static_cast<double>(c.boxWidth());
        const auto boxH = static_cast<double>(c.boxHeight());
        if (b.area < 12) continue;
        if (area > 0.01 * pixels) continue;
        // A blob on the outermost pixels may continue outside the plane, so its area and centre
        // could not be relied on.
        if (b.box[0] <= 0 || b.box[1] <= 0 || b.box[2] >= width - 1 || b.box[3] >= height - 1) {
            continue;
        }
        // A square turned by 45° still fills about half of its box and passes; thin diagonal
        // strokes and open outlines fall below 0.45.
        if (area < 0.45 * boxW * boxH) continue;
        // A box of 35 × 10 still passes, one of 36 × 10 does not.
        if (std::max(boxW, boxH) > 3.5 * std::min(boxW, boxH)) continue;
        c.x = static_cast<double>(b.sumX) / area;
        c.y = static_cast<double>(b.sumY) / area;
        // Comes after c.x and c.y are set, as the ring is centred on them.
        if (!ringTest(width, height, lum, blocks.size, blocks.nx, blocks.ny, blocks.high, c)
                 .passes) {
            continue;
        }
        candidates.push_back(c);
    }
    // Position breaks ties in area, so the order does not depend on how std::sort treats equal
    // areas. Sorting has to precede the cut, which then keeps the largest blobs.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate &a, const Candidate &b) {
        if (a.area != b.area) return a.area > b.area;
        if (a.y != b.y) return a.y < b.y;
        return a.x < b.x;
    });
    if (candidates.size() > maximumCandidates) candidates.resize(maximumCandidates);
    return candidates;
}

Point refinedCentre(std::int64_t width, std::int64_t height, std::span<const float> lum,
                    std::int64_t size, std::int64_t nx, std::int64_t ny,
                    std::span<const double> high, const Candidate &candidate) {
    const Point own{candidate.x, candidate.y};
    if (!planeFits(width, height, lum) || !blocksFit(size, nx, ny, high)) return own;
    const std::int64_t boxW = candidate.boxWidth();
    const std::int64_t boxH = candidate.boxHeight();
    // The margin is half the mean side, so the window takes in the blurred rim: 10 × 8 gives 18 /
    // 4 = 4 pixels. Boxes whose sides add up to less than 8 get 2.
    const std::int64_t m = boxW + boxH < 8 ? 2 : (boxW + boxH) / 4;
    const std::int64_t x0 = std::max<std::int64_t>(0, candidate.box[0] - m);
    const std::int64_t x1 = std::min(width - 1, candidate.box[2] + m);
    const std::int64_t y0 = std::max<std::int64_t>(0, candidate.box[1] - m);
    const std::int64_t y1 = std::min(height - 1, candidate.box[3] + m);
    // At 0.85 of the bright level, higher than the 0.6 used for dark pixels, half-dark rim pixels
    // count as well. With a level of 200, t is 170: a pixel of 50 weighs 120, one of 150 weighs 20
    // and one of 180 nothing.
    const double t =
        0.85 * high[static_cast<std::size_t>(blockIndex(size, nx, ny, candidate.x, candidate.y))];
    double sw = 0;
    double swx = 0;
    double swy = 0;
    for (std::int64_t y = y0; y <= y1; ++y) {
        for (std::int64_t x = x0; x <= x1; ++x) {
            double w = std::max(
                0.0, t - static_cast<double>(lum[static_cast<std::size_t>(y * width + x)]));
            sw += w;
            swx += w * static_cast<double>(x);
            swy += w * static_cast<double>(y);
        }
    }
    // Without any pixel darker than t there is nothing to average, and dividing would give NaN, so
    // the blob's own centre stands.
    if (!(sw > 0)) return own;
    return {swx / sw, swy / sw};
}

} // namespace corvex::Calibration
