/*
 * Chooses how the correction is applied and does the arithmetic for telling a multiply from
 * captured pixels. samplePoints picks strongly corrected cells, sampleRect places a square around
 * a cell, meanColour averages pixels to 0…1 levels, and multiplies judges levels of that scale.
 * cellMaskBytes stands apart and turns reductions into mask pixels relative to a peak. The
 * functions work from their arguments alone and keep no state between calls.
 */
#include "main/correction/keep_black.h"

#include "main/correction/correction_types.h"
#include "main/correction/field_cells.h"

#include <algorithm>
#include <cmath>

namespace corvex {

namespace {

// A mask has one pixel a cell of the overlay's grid, half the screen's points each way; this is
// far beyond any screen and keeps a bad grid from asking for gigabytes.
constexpr long long kMaxMaskCells = 1LL << 24;

} // namespace

KeepBlackPolicy::Path KeepBlackPolicy::path(bool filter, bool composite, bool captureWanted,
                                            bool systemReady, bool captureAllowed) {
    if (filter) return Path::filter;
    if (composite) return Path::compositeMultiply;
    if (captureWanted && systemReady && captureAllowed) return Path::captureMultiply;
    return Path::tint;
}

KeepBlackPolicy::Path KeepBlackPolicy::path(bool filterAvailable, bool filterVerified) {
    // A filter that is present but not verified counts as absent; with the other flags false the
    // answer is then tint.
    return path(filterAvailable && filterVerified, false, false, false, false);
}

KeepBlackPolicy::Path KeepBlackPolicy::path(bool filter, bool captureWanted, bool systemReady,
                                            bool captureAllowed) {
    return path(filter, false, captureWanted, systemReady, captureAllowed);
}

std::vector<KeepBlackSupport::SamplePoint>
KeepBlackSupport::samplePoints(std::span<const double> cells, int columns, int limit) {
    std::vector<SamplePoint> out;
    if (columns <= 0 || limit <= 0 || cells.empty()) return out;
    double peak = 0;
    for (double v : cells)
        peak = std::max(peak, v); // a value that is not a number never wins
    // Without this return a peak of 0 would make every zero cell a candidate, since 0 >= 0 holds.
    if (peak <= 0) return out;
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < cells.size(); ++i)
        if (cells[i] >= peak * 0.5) candidates.push_back(i);
    const auto c = static_cast<std::size_t>(columns);
    for (std::size_t i : pickEvenly(candidates, limit))
        out.push_back({static_cast<int>(i % c), static_cast<int>(i / c), cells[i]});
    return out;
}

mw::ui::Rect KeepBlackSupport::sampleRect(int column, int row, int columns, int rows,
                                          const mw::ui::Rect &frame, double limit) {
    // A grid without cells has one: the whole frame.
    columns = std::max(columns, 1);
    rows = std::max(rows, 1);
    // The side shrinks to the frame's smaller dimension, so the clamping below can satisfy both
    // edges at once.
    const double side = std::min(frame.height(), std::min(frame.width(), limit));
    const double half = side / 2;
    const double cx = frame.minX() + frame.width() * (column + 0.5) / columns;
    // Rows count down from maxY: with 27 rows over a height of 270, row 0 is centred 5 below the
    // top.
    const double cy = frame.maxY() - frame.height() * (row + 0.5) / rows;
    double x = std::max(frame.minX(), cx - half);
    double y = std::max(frame.minY(), cy - half);
    x = std::min(frame.maxX() - side, x);
    y = std::min(frame.maxY() - side, y);
    return mw::ui::Rect::make(x, y, side, side);
}

std::optional<KeepBlackSupport::MeanColour>
KeepBlackSupport::meanColour(std::span<const std::uint8_t> rgba, int width, int height) {
    if (width <= 0 || height <= 0) return std::nullopt;
    const auto pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    // Dividing the byte count, rather than multiplying pixels by 4, keeps this check free of
    // overflow.
    if (rgba.size() / 4 < pixels) return std::nullopt;
    std::uint64_t r = 0, g = 0, b = 0;
    for (std::size_t p = 0; p < pixels; ++p) {
        r += rgba[p * 4];
        g += rgba[p * 4 + 1];
        b += rgba[p * 4 + 2];
    }
    const double scale = static_cast<double>(pixels) * 255.0;
    return MeanColour{r / scale, g / scale, b / scale};
}

std::optional<bool> KeepBlackSupport::multiplies(std::span<const Look> looks) {
    double measured = 0, expected = 0;
    bool kept = false;
    for (const Look &look : looks) {
        // The negated comparisons also drop looks that are not a number. A level of 0.5 with
        // amount 0.01 would darken by only 0.005, below 2/255 (about 0.0078), and is skipped.
        if (!(look.below >= minimumLevel) || !(look.below * look.amount >= minimumDarkening))
            continue;
        kept = true;
        measured += look.below - look.with;
        expected += look.below * look.amount;
    }
    if (!kept) return std::nullopt;
    // Sums are compared rather than single looks, so brighter and more strongly corrected squares
    // weigh more. An expected total of 0.2 needs a measured drop of about 0.06.
    return measured >= requiredShare * expected;
}

std::string KeepBlackSupport::logLine(bool available) {
    return std::string("[corvex] keep black: verified ") + (available ? "yes" : "no");
}

std::optional<std::vector<std::uint8_t>> cellMaskBytes(std::span<const double> cells, int columns,
                                                       int rows, double peak) {
    if (columns < 1 || rows < 1) return std::nullopt;
    // Widened before multiplying, so large dimensions reach the limit check instead of overflowing
    // int.
    const long long count = static_cast<long long>(columns) * rows;
    if (count > kMaxMaskCells) return std::nullopt;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(count) * 4, 0);
    const double p = clampedReduction(peak);
    if (p <= 0) return out; // nothing to spread: the filter acts nowhere
    const std::size_t n = std::min(cells.size(), static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < n; ++i) {
        // With peak 0.4 a cell of 0.1 gives ratio 0.25 and byte 64 (63.75 rounded). The outer min
        // holds cells above the peak at 255.
        const double ratio = std::min(clampedReduction(cells[i]) / p, 1.0);
        const auto g = static_cast<std::uint8_t>(std::round(ratio * 255.0));
        std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(i * 4), 4, g);
    }
    return out;
}

} // namespace corvex
