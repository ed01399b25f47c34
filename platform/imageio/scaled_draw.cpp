#include "platform/imageio/scaled_draw.h"

#include <algorithm>
#include <cairo.h>
#include <system_error>
#include <thread>
#include <vector>

namespace mw::imageio {

namespace {

constexpr int kMaxBands = 8;
constexpr std::int64_t kBandPixels = 65536;

struct Rows {
    int begin, end;
};

// Band k of n: its rows of the top half and their mirror in the bottom half; the innermost band
// takes everything between its top and bottom rows, the odd middle row included.
std::vector<Rows> bandRows(int th, int k, int n) {
    int half = th / 2;
    int a = int(std::int64_t(half) * k / n), b = int(std::int64_t(half) * (k + 1) / n);
    if (k == n - 1) return {{a, th - a}};
    if (a == b) return {};
    return {{a, b}, {th - b, th - a}};
}

// One draw into the whole target through surfaces of its own, clipped to `rows` (none: all).
bool drawRows(const std::uint8_t *source, int w, int h, std::uint8_t *target, int tw, int th,
              const std::vector<Rows> &rows) {
    cairo_surface_t *from = cairo_image_surface_create_for_data(const_cast<std::uint8_t *>(source),
                                                                CAIRO_FORMAT_ARGB32, w, h, w * 4);
    cairo_surface_t *to =
        cairo_image_surface_create_for_data(target, CAIRO_FORMAT_ARGB32, tw, th, tw * 4);
    cairo_t *cr = cairo_create(to);
    for (const Rows &r : rows)
        cairo_rectangle(cr, 0, r.begin, tw, r.end - r.begin);
    if (!rows.empty()) cairo_clip(cr);
    cairo_scale(cr, double(tw) / double(w), double(th) / double(h));
    cairo_set_source_surface(cr, from, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BEST);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    cairo_surface_flush(to);
    cairo_surface_destroy(to);
    cairo_surface_destroy(from);
    return ok;
}

} // namespace

int scaleBands(std::int64_t width, std::int64_t height) {
    int threads = std::clamp(int(std::thread::hardware_concurrency()), 1, kMaxBands);
    std::int64_t bySize = std::max<std::int64_t>(1, width * height / kBandPixels);
    return int(std::min<std::int64_t>(threads, bySize));
}

bool drawScaled(const std::uint8_t *source, int width, int height, std::uint8_t *target, int tw,
                int th, int bands) {
    if (width < 1 || height < 1 || tw < 1 || th < 1 || width > 32767 || height > 32767 ||
        tw > 32767 || th > 32767)
        return false;
    int n = std::clamp(bands, 1, kMaxBands);
    if (n == 1) return drawRows(source, width, height, target, tw, th, {});
    std::vector<char> ok(std::size_t(n), 1);
    auto band = [&, n](int k) {
        std::vector<Rows> rows = bandRows(th, k, n);
        if (!rows.empty())
            ok[std::size_t(k)] = drawRows(source, width, height, target, tw, th, rows);
    };
    std::vector<std::thread> workers;
    workers.reserve(std::size_t(n - 1));
    for (int k = 1; k < n; ++k) {
        try {
            workers.emplace_back(band, k);
        } catch (const std::system_error &) {
            band(k);
        }
    }
    band(0);
    for (std::thread &t : workers)
        t.join();
    return std::all_of(ok.begin(), ok.end(), [](char c) { return c != 0; });
}

} // namespace mw::imageio
