#include "platform/imageio/scaled_draw.h"

#include <algorithm>
#include <atomic>
#include <cairo.h>
#include <system_error>
#include <thread>
#include <vector>

namespace mw::imageio {

namespace {

constexpr int kMaxThreads = 8;
constexpr std::int64_t kBandPixels = 65536;
constexpr int kBandsPerThread = 4;
constexpr std::int64_t kBandRows = 8;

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

ScalePlan scalePlan(std::int64_t width, std::int64_t height) {
    int threads = std::clamp(int(std::thread::hardware_concurrency()), 1, kMaxThreads);
    std::int64_t bySize = std::max<std::int64_t>(1, width * height / kBandPixels);
    threads = int(std::min<std::int64_t>(threads, bySize));
    if (threads == 1) return {1, 1};
    int bands =
        int(std::clamp<std::int64_t>(height / kBandRows, threads, threads * kBandsPerThread));
    return {bands, threads};
}

bool drawScaled(const std::uint8_t *source, int width, int height, std::uint8_t *target, int tw,
                int th, int bands, int threads) {
    if (width < 1 || height < 1 || tw < 1 || th < 1 || width > 32767 || height > 32767 ||
        tw > 32767 || th > 32767)
        return false;
    int n = std::clamp(bands, 1, th);
    if (n == 1) return drawRows(source, width, height, target, tw, th, {});
    int workers = std::clamp(threads, 1, std::min(n, kMaxThreads));
    std::vector<char> ok(std::size_t(n), 1);
    std::atomic<int> next{0};
    // Each worker takes the next band until none is left, so a worker slowed by a busy machine
    // holds up only the band it has.
    auto work = [&, n] {
        for (int k = next++; k < n; k = next++) {
            std::vector<Rows> rows = bandRows(th, k, n);
            if (!rows.empty())
                ok[std::size_t(k)] = drawRows(source, width, height, target, tw, th, rows);
        }
    };
    std::vector<std::thread> started;
    started.reserve(std::size_t(workers - 1));
    for (int i = 1; i < workers; ++i) {
        try {
            started.emplace_back(work);
        } catch (const std::system_error &) {
            break;
        }
    }
    work();
    for (std::thread &t : started)
        t.join();
    return std::all_of(ok.begin(), ok.end(), [](char c) { return c != 0; });
}

} // namespace mw::imageio
