#include "tests/support/modelcapture/model_window_list.h"

#include <algorithm>
#include <cmath>

namespace mwtest {

namespace {

// The model composes only the region it is asked for, so a backdrop blur would not reach past
// its edge; a window server composes the whole screen. A margin wider than any blur the probes
// draw is composed and cut off again.
constexpr double kMargin = 32;

bool readModel(void *ctx, double x, double y, double width, double height, mw_screen_image *out) {
    auto *server = static_cast<mw::ui::OffscreenWindowServer *>(ctx);
    auto surface = server->capture(
        mw::ui::Rect::make(x - kMargin, y - kMargin, width + 2 * kMargin, height + 2 * kMargin));
    if (!surface) return false;
    const double scale = surface->scale();
    const int left = int(std::lround(kMargin * scale));
    out->width = std::max(1, int(std::ceil(width * scale)));
    out->height = std::max(1, int(std::ceil(height * scale)));
    out->words.assign(size_t(out->width) * size_t(out->height), 0);
    for (int row = 0; row < out->height; ++row)
        for (int col = 0; col < out->width; ++col) {
            const mw::ui::Pixel p = surface->pixel(left + col, left + row);
            out->words[size_t(row) * size_t(out->width) + size_t(col)] =
                0xff000000u | uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | uint32_t(p.b);
        }
    return true;
}

} // namespace

mw_window_list_image modelWindowListImage(mw::ui::OffscreenWindowServer &server) {
    mw_window_list_image entry;
    entry.read = readModel;
    entry.ctx = &server;
    return entry;
}

} // namespace mwtest
