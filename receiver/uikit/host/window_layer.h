// The receiver's window layer: one application with its window server beside the picture
// window. The live server shares SDL's event queue with the picture window (whose poll hands
// the layer its events), keeps the layer's windows above the full-screen picture and shows clear
// windows over it; the application is active while any receiver window has the X focus. The
// layer's media clock is the main loop's. Main thread only; the windows shown on the layer go
// before the layer does.
#pragma once

#include "platform/clock/clock.h"
#include "platform/ui/application.h"

#include <cstddef>

struct SDL_Window;
union SDL_Event;

struct mw_uikit_host;

// The layer beside the picture window (an SDL window), on the live server; null with the reason
// in err when the server cannot start. The clock (null: the real monotonic one) becomes the
// media clock until the layer goes.
mw_uikit_host *mw_uikit_host_create(SDL_Window *picture, const mw_clock *clock, char *err,
                                    size_t err_size);
// The same on the offscreen server (tests, tools): nothing is shown and no queue is shared.
mw_uikit_host *mw_uikit_host_create_offscreen(const mw_clock *clock);
void mw_uikit_host_destroy(mw_uikit_host *h);

mw::ui::Application *mw_uikit_host_app(mw_uikit_host *h);
mw::ui::WindowServer *mw_uikit_host_server(mw_uikit_host *h);

// The picture window's event tap (an mw_disp_event_tap_fn, `host` the layer): 1 when the event
// is one of the layer's windows' and taken.
int mw_uikit_host_take_event(void *host, const SDL_Event *e);

// Marks the live server's keys and clicks that this process posted (see SdlWindowServer).
void mw_uikit_host_set_posted_test(mw_uikit_host *h, bool (*test)(int kind, int code));

// One pass of the main loop: animations' completions, due timers, the events taken, the
// windows' pixels. Returns the longest the loop may wait before the next pass in ms: the next
// timer, at most a 60th of a second while a layer window animates; -1 for no bound.
int mw_uikit_host_pump(mw_uikit_host *h);
// Whether a visible layer window has an animation running.
bool mw_uikit_host_animating(mw_uikit_host *h);
