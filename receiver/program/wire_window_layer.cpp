/*
 * Ties the window layer's life to the picture window's. Creation builds the layer on that window,
 * taps its events so the layer sees them first, then tells the cards, menus and update windows
 * where to show. Destruction undoes this in reverse of need: users first, then the tap, then the
 * layer.
 */
#include "receiver/program/wire_window_layer.h"

#include "receiver/display/picture_window.h"
#include "receiver/display/window_events.h"
#include "receiver/program/wire_upkeep.h"
#include "receiver/program/wire_windows.h"
#include "receiver/uikit/host/window_layer.h"
#include "receiver/windows/menus.h"

#include <SDL.h>

#include <cstdio>

namespace {

// A click the layer does not take is on the picture window: outside the drawn menus.
int take_event(void *host, const SDL_Event *e) {
    int taken = mw_uikit_host_take_event(host, e);
    if (!taken && e && e->type == SDL_MOUSEBUTTONDOWN) mw_menus_close();
    return taken;
}

} // namespace

void *mw_window_layer_create(void *display, const mw_clock *clock, void *) {
    auto *d = static_cast<mw_disp *>(display);
    char err[256] = "";
    mw_uikit_host *h = mw_uikit_host_create(mw_disp_window(d), clock, err, sizeof err);
    if (!h) {
        // The reason is used only when the layer wrote one; an empty text gets the general
        // wording.
        fprintf(stderr, "[main] no window layer: %s\n", err[0] ? err : "the window server failed");
        return nullptr;
    }
    mw_disp_set_event_tap(d, take_event, h);
    mw_wire_windows_attach(h);
    mw_wire_upkeep_attach(mw_uikit_host_app(h));
    return h;
}

int mw_window_layer_pump(void *layer, void *) {
    return mw_uikit_host_pump(static_cast<mw_uikit_host *>(layer));
}

void mw_window_layer_destroy(void *layer, void *display, void *) {
    mw_wire_windows_attach(nullptr); // the cards' windows go before their server
    mw_wire_upkeep_attach(nullptr);
    // The tap carries the layer's pointer, so it is cleared before the layer is destroyed.
    mw_disp_set_event_tap(static_cast<mw_disp *>(display), nullptr, nullptr);
    mw_uikit_host_destroy(static_cast<mw_uikit_host *>(layer));
}
