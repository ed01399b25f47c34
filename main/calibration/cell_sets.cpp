/*
 * Holds the grid-wide steps that turn per-cell log tints and gains into what a report carries.
 * Centre cells supply the reference that minusCentreMedian subtracts, so later values read as
 * departures from the middle of the screen. From such values come the preview picture and the
 * residual, while log gains become capped shares in a correction map. Apart from the centre list,
 * which is built once and then shared, the functions keep no state and return new values.
 */
#include "main/calibration/cell_sets.h"

#include "main/calibration/calibration_limits.h"
#include "main/calibration/statistics.h"

#include <algorithm>
#include <cmath>

namespace corvex::Calibration {

const std::vector<std::int64_t> &centreCells() {
    static const std::vector<std::int64_t> centre = [] {
        std::vector<std::int64_t> out;
        for (std::int64_t i = 0; i < cells; ++i) {
            const PointD c = CorrectionMap::cellCentre(static_cast<int>(i));
            // Column 18 has its centre at 18.5 / 48 = 0.385, which is 0.115 from the middle and
            // inside; column 17 is 0.135 away and outside.
            if (std::fabs(c.x - 0.5) < 0.12 && std::fabs(c.y - 0.5) < 0.12) out.push_back(i);
        }
        return out;
    }();
    return centre;
}

std::vector<std::int64_t> borderCells(std::int64_t from, std::int64_t to) {
    std::vector<std::int64_t> out;
    // Both ends are clamped to the grid, and an empty or reversed range gives an empty list. The
    // whole grid gives 146 cells, each corner once.
    for (std::int64_t i = std::max<std::int64_t>(from, 0); i < std::min(to, cells); ++i) {
        const std::int64_t column = i % columns;
        const std::int64_t row = i / columns;
        if (column == 0 || column == columns - 1 || row == 0 || row == rows - 1) out.push_back(i);
    }
    return out;
}

std::vector<double> minusCentreMedian(std::span<const double> values,
                                      std::span<const std::int64_t> indices) {
    std::vector<double> picked;
    picked.reserve(indices.size());
    for (std::int64_t i : indices) {
        if (i >= 0 && static_cast<std::size_t>(i) < values.size())
            picked.push_back(values[static_cast<std::size_t>(i)]);
    }
    // Taken before anything is subtracted. In logarithms the subtraction divides each colour ratio
    // by the centre's.
    const double m = median(picked);
    std::vector<double> out(values.begin(), values.end());
    for (double &v : out)
        v -= m;
    return out;
}

std::optional<SrgbImage> makeTintPreview(std::span<const double> tintRed,
                                         std::span<const double> tintBlue) {
    const auto n = static_cast<std::size_t>(cells);
    if (tintRed.size() < n || tintBlue.size() < n) return std::nullopt;
    SrgbImage image;
    image.width = tintPreviewWidth;
    image.height = tintPreviewHeight;
    image.bytesPerRow = tintPreviewWidth * 4;
    image.interpolate = true;
    // The fill also sets the fourth byte of each pixel, which the loops below leave alone, so the
    // picture is opaque.
    image.bytes.assign(static_cast<std::size_t>(image.bytesPerRow * image.height), 255);
    auto byteOf = [](double t) {
        // A tint of 0 gives 255 × 0.6 = 153, the same as the fixed green, hence grey. The factor 5
        // exaggerates small tints: 0.05 gives 196, and the byte is full from about 0.10.
        const double v = std::floor(255 * std::min(1.0, 0.6 * std::exp(5 * t)) + 0.5);
        // Not a number draws as no colour at all rather than an undefined byte.
        return static_cast<std::uint8_t>(v >= 0 ? v : 0);
    };
    for (std::int64_t i = 0; i < tintPreviewHeight; ++i) {
        // Converts a pixel centre to cell-centre coordinates. Row 2 gives 2.5 / 108 × 27 − 0.5 =
        // 0.125, an eighth of the way from cell row 0 to row 1; row 0 gives −0.375 and is clamped
        // to 0.
        const double gy = std::clamp(
            (static_cast<double>(i) + 0.5) / tintPreviewHeight * static_cast<double>(rows) - 0.5,
            0.0, static_cast<double>(rows - 1));
        const auto y0 = static_cast<std::int64_t>(std::floor(gy));
        // On the last row the neighbour is the row itself, which keeps the reads inside the grid.
        const std::int64_t y1 = std::min(rows - 1, y0 + 1);
        const double fy = gy - static_cast<double>(y0);
        for (std::int64_t j = 0; j < tintPreviewWidth; ++j) {
            const double gx = std::clamp((static_cast<double>(j) + 0.5) / tintPreviewWidth *
                                                 static_cast<double>(columns) -
                                             0.5,
                                         0.0, static_cast<double>(columns - 1));
            const auto x0 = static_cast<std::int64_t>(std::floor(gx));
            const std::int64_t x1 = std::min(columns - 1, x0 + 1);
            const double fx = gx - static_cast<double>(x0);
            auto bilinear = [&](std::span<const double> a) {
                auto at = [&](std::int64_t y, std::int64_t x) {
                    return a[static_cast<std::size_t>(y * columns + x)];
                };
                return (1 - fy) * ((1 - fx) * at(y0, x0) + fx * at(y0, x1)) +
                       fy * ((1 - fx) * at(y1, x0) + fx * at(y1, x1));
            };
            auto *px = &image.bytes[static_cast<std::size_t>(i * image.bytesPerRow + j * 4)];
            px[0] = byteOf(bilinear(tintRed));
            px[1] = 153;
            px[2] = byteOf(bilinear(tintBlue));
        }
    }
    return image;
}

CorrectionMap correctionMapFromGains(std::span<const double> logGainRed,
                                     std::span<const double> logGainBlue) {
    CorrectionMap map = CorrectionMap::zeroed();
    // A gain of −0.154 removes 14.3%; −0.6 would remove 45% and is capped at 40%; a positive gain
    // asks for a boost and gives 0.
    auto share = [](double gain) {
        const double v = 1 - std::exp(gain);
        // Not a number removes nothing.
        return v > 0 ? std::min(Limits::maximumCorrection, v) : 0.0;
    };
    for (std::size_t i = 0; i < map.red.size(); ++i) {
        if (i < logGainRed.size()) map.red[i] = share(logGainRed[i]);
        if (i < logGainBlue.size()) map.blue[i] = share(logGainBlue[i]);
    }
    return map;
}

CalibrationResidual tintResidual(std::span<const double> tintRed,
                                 std::span<const double> tintBlue) {
    const std::size_t count = std::min(tintRed.size(), tintBlue.size());
    if (count == 0) return {};
    std::vector<double> e(count);
    for (std::size_t i = 0; i < count; ++i) {
        // A red tint of 0.05 is 5.1% off and a blue tint of −0.08 is 7.7% off, so the cell counts
        // as 0.077.
        e[i] = std::max(std::fabs(std::exp(tintRed[i]) - 1), std::fabs(std::exp(tintBlue[i]) - 1));
    }
    return {*std::max_element(e.begin(), e.end()), percentile(e, 95)};
}

bool isMergeable(const CalibrationReport &report) {
    // A report without issues passes the test below, so missing cell data has to be caught first.
    if (report.tintRed.empty()) return false;
    return std::all_of(report.issues.begin(), report.issues.end(), [](CalibrationIssue issue) {
        return issue == CalibrationIssue::moire || issue == CalibrationIssue::clipped;
    });
}

} // namespace corvex::Calibration
