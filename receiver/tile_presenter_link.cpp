/*
 * Connects a receiver to the process's single tile window: start creates the window on a picture
 * layer and gives the receiver its presenter and operation table, stop takes both back before
 * destroying the window.
 */
#include "receiver/tile_presenter_link.h"

#include "receiver/core/session/receiver.h"
#include "receiver/present/gpu_self_check.h"
#include "receiver/present/presenter_services.h"
#include "receiver/present/window_bridge.h"

namespace {

const mw_presenter_ops kTilePresenter = [] {
    mw_presenter_ops o{};
    mw_tile_presenter_fill_ops(&o);
    return o;
}();

mw_tile_window *g_window = nullptr;

} // namespace

bool mw_tile_program_start(mw_receiver *r, mw_picture_layer *layer) {
    // While a window exists, a further start changes nothing and reports true; otherwise a null
    // argument gives false.
    if (!r || !layer || g_window) return g_window != nullptr;
    mw_tile_presenter_config config;
    config.self_check = mw_gpu_self_check_consult;
    g_window = mw_tile_window_create(layer, &config, 0);
    if (!g_window) return false;
    r->presenter = mw_tile_window_presenter(g_window);
    r->ops.presenter = &kTilePresenter;
    return true;
}

void mw_tile_program_stop(mw_receiver *r) {
    if (!g_window) return;
    // A receiver that meanwhile holds another presenter keeps it.
    if (r && r->presenter == mw_tile_window_presenter(g_window)) {
        r->presenter = nullptr;
        r->ops.presenter = nullptr;
    }
    mw_tile_window_destroy(g_window);
    g_window = nullptr;
}
