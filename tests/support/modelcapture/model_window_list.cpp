#include "tests/support/modelcapture/model_window_list.h"

namespace mwtest {

namespace {

bool readModel(void *ctx, double x, double y, double width, double height, mw_screen_image *out) {
    auto *server = static_cast<mw::ui::OffscreenWindowServer *>(ctx);
    auto surface = server->capture(mw::ui::Rect::make(x, y, width, height));
    if (!surface) return false;
    out->width = surface->width();
    out->height = surface->height();
    out->words.assign(size_t(out->width) * size_t(out->height), 0);
    for (int row = 0; row < out->height; ++row)
        for (int col = 0; col < out->width; ++col) {
            const mw::ui::Pixel p = surface->pixel(col, row);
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
