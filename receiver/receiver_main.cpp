// Marlowave Display: the receiver program. The core runs start-up, the loop and shutdown; this
// file only hands it the services that live outside the core.
#include "platform/display/display_sdl.h"
#include "receiver/core/program/startup.h"

#include <SDL.h>
#include <cstdio>
#include <cstdlib>

namespace {

// Until the picture window is part of the program, the display is SDL's video subsystem: its
// absence stops start-up with a sentence, and its events carry the quit.
int g_video_ready = 0;

void *video_create(bool, char *err, size_t err_size, void *) {
    char why[256] = "";
    if (mw_display_sdl_video_init(why, sizeof why) != 0) {
        snprintf(err, err_size,
                 "no display to show the picture on (%s): run it on a desktop, or set DISPLAY",
                 why[0] ? why : "SDL has no video device");
        return nullptr;
    }
    return &g_video_ready;
}

bool video_poll(void *, void *) {
    SDL_Event e;
    bool quit = false;
    while (SDL_PollEvent(&e))
        if (e.type == SDL_QUIT) quit = true;
    return quit;
}

void video_wait(void *, int ms, void *) {
    SDL_WaitEventTimeout(nullptr, ms);
}

void video_destroy(void *, void *) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// The display's facts for the profile, from SDL's first display.
int video_info(void *, mw_disp_info *out) {
    SDL_DisplayMode mode{};
    if (SDL_GetCurrentDisplayMode(0, &mode) != 0 || mode.w <= 0 || mode.h <= 0) return -1;
    *out = mw_disp_info{};
    out->mode_width = out->pixel_width = out->output_width = static_cast<uint32_t>(mode.w);
    out->mode_height = out->pixel_height = out->output_height = static_cast<uint32_t>(mode.h);
    const char *name = SDL_GetDisplayName(0);
    snprintf(out->name, sizeof out->name, "%s", name ? name : "");
    return 0;
}

const mw_display_ops kVideoDisplay = [] {
    mw_display_ops o{};
    o.get_info = video_info;
    return o;
}();

} // namespace

int main(int argc, char **argv) {
    mw_program p;
    // Another port for tests and for a second receiver on one machine.
    if (const char *port = getenv("MW_RECEIVER_PORT")) {
        long n = strtol(port, nullptr, 10);
        if (n > 0 && n < 65536) p.port = static_cast<unsigned short>(n);
    }
    p.ops.disp_create = video_create;
    p.ops.disp_poll_events = video_poll;
    p.ops.disp_wait_event = video_wait;
    p.ops.disp_destroy = video_destroy;
    p.neighbours.display = &kVideoDisplay;
    return mw_receiver_program(argc, argv, &p);
}
