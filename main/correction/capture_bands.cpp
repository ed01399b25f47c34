/*
 * Turns a correction field into the edge rectangles that are captured, then into the settings a
 * capture stream needs. layoutBands works in grid cells, scaleBand takes its result to screen
 * points, and pixelRect or forBand takes those points to pixels, so the steps have to run in that
 * order. No state is kept between calls; each result depends on the arguments alone.
 */
#include "main/correction/capture_bands.h"

#include "main/correction/capture_gain.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace corvex {

namespace {

mw::ui::Rect cellRect(int x, int y, int w, int h) {
    return mw::ui::Rect::make(x, y, w, h);
}

} // namespace

bool CaptureBands::fieldFits(std::span<const double> red, std::span<const double> blue, int width,
                             int height) {
    if (width < 1 || height < 1) return true; // nothing to read
    // Widened before multiplying, so a large grid does not overflow int; the test above has
    // already ruled out negative sizes.
    const auto cells = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    return red.size() >= cells && blue.size() >= cells;
}

std::vector<Band> CaptureBands::layoutBands(std::span<const double> red,
                                            std::span<const double> blue, int w, int h) {
    if (w < 1 || h < 1 || !fieldFits(red, blue, w, h)) return {};
    const auto uw = static_cast<std::size_t>(w);
    auto marked = [&](int x, int y) {
        const std::size_t i = static_cast<std::size_t>(y) * uw + static_cast<std::size_t>(x);
        return red[i] > markThreshold || blue[i] > markThreshold;
    };
    int minX = INT_MAX, maxX = -1, minY = INT_MAX, maxY = -1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (marked(x, y)) {
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
                minY = std::min(minY, y);
                maxY = std::max(maxY, y);
            }
    // maxX keeps its starting -1 when no cell was marked.
    if (maxX < 0) return {};
    // The first side that holds all marks wins, so marks confined to the top left corner give a
    // full-height left band, not a top one. With w = 5, columns 0 and 1 count as left, 3 and 4 as
    // right; a mark in column 2 rules out both.
    if (maxX < w / 2) return {{Band::Edge::left, cellRect(0, 0, maxX + 1, h)}};
    if (minX >= (w + 1) / 2) return {{Band::Edge::right, cellRect(minX, 0, w - minX, h)}};
    if (maxY < h / 2) return {{Band::Edge::top, cellRect(0, 0, w, maxY + 1)}};
    if (minY >= (h + 1) / 2) return {{Band::Edge::bottom, cellRect(0, minY, w, h - minY)}};

    // Marks on all sides: top and bottom from the middle columns only, so a side band's marks
    // near a corner neither make nor deepen them; left and right from the rows between.
    const int q = w / 4;
    // Both start at "no band". With h = 10, marks in rows 1 and 8 give top = 2 and bottomRow = 8,
    // so bottom = 2.
    int top = 0, bottomRow = h;
    for (int y = 0; y < h; ++y)
        for (int x = q; x < w - q; ++x)
            if (marked(x, y)) {
                if (y < h / 2)
                    top = std::max(top, y + 1);
                else
                    bottomRow = std::min(bottomRow, y);
            }
    const int bottom = h - bottomRow;
    int left = 0, rightColumn = w;
    // Rows already taken by top and bottom are skipped, so the bands do not overlap.
    for (int y = top; y < h - bottom; ++y)
        for (int x = 0; x < w; ++x)
            if (marked(x, y)) {
                if (x < w / 2)
                    left = std::max(left, x + 1);
                else
                    rightColumn = std::min(rightColumn, x);
            }
    const int right = w - rightColumn;
    std::vector<Band> out;
    if (top >= 1) out.push_back({Band::Edge::top, cellRect(0, 0, w, top)});
    if (bottom > 0) out.push_back({Band::Edge::bottom, cellRect(0, h - bottom, w, bottom)});
    // top is at most h / 2 and bottomRow at least that, so this cannot be negative; at 0 the side
    // bands have no rows left.
    const int middle = h - top - bottom;
    if (middle > 0) {
        if (left > 0) out.push_back({Band::Edge::left, cellRect(0, top, left, middle)});
        if (right > 0) out.push_back({Band::Edge::right, cellRect(w - right, top, right, middle)});
    }
    return out;
}

Band CaptureBands::scaleBand(const Band &cells, int width, int height, mw::ui::Size screen) {
    const double sx = width > 0 ? screen.width / width : 0;
    const double sy = height > 0 ? screen.height / height : 0;
    const mw::ui::Rect &r = cells.rect;
    const double x = std::floor(r.minX() * sx);
    const double y = std::floor(r.minY() * sy);
    // With 10 columns on a 15 point screen, the last column starts at floor(13.5) = 13, is
    // ceil(1.5) = 2 wide and ends at 15.
    const double w = std::max(0.0, std::min(std::ceil(r.width() * sx), screen.width - x));
    const double h = std::max(0.0, std::min(std::ceil(r.height() * sy), screen.height - y));
    return {cells.edge, mw::ui::Rect::make(x, y, w, h)};
}

mw::ui::Rect CaptureBands::pixelRect(const mw::ui::Rect &points, double scale) {
    const double s = scale > 0 ? scale : 1;
    return mw::ui::Rect::make(std::round(points.minX() * s), std::round(points.minY() * s),
                              std::max(1.0, std::round(points.width() * s)),
                              std::max(1.0, std::round(points.height() * s)));
}

StreamSettings StreamSettings::forBand(const Band &points, bool deep, double scale) {
    const mw::ui::Rect px = CaptureBands::pixelRect(points.rect, scale);
    StreamSettings s;
    // The source stays in points while width and height are pixels.
    s.sourceRect = points.rect;
    s.width = static_cast<int>(px.width());
    s.height = static_cast<int>(px.height());
    s.pixelFormat = CaptureGain::streamPixelFormat(deep);
    return s;
}

} // namespace corvex
