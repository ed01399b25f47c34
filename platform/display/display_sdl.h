// The display layer shown in an SDL2 window: the real backend.
//
// The caller (the picture window) makes the SDL window on the main thread and pumps its
// events there. The display takes the refresh rate from SDL_GetCurrentDisplayMode (0, as under
// Xvfb, means 60 Hz, logged once), ticks vblanks on a link thread with
// clock_nanosleep(TIMER_ABSTIME), and at each tick hands the flipped drawable to one
// presentation thread. That thread makes every render call: its own SDL_Renderer (vsync while
// the first layer's display sync is on), a read-back of the drawable, SDL_UpdateTexture
// (10-bit pixels to 8-bit), SDL_RenderCopy scaled to the window, SDL_RenderPresent.
#pragma once

#include "platform/display/display.h"

#include <SDL.h>

// Starts SDL's video subsystem: 0, or -1 with SDL_GetError's text in error (so the receiver
// can stop with a clear message).
int mw_display_sdl_video_init(char *error, size_t error_size);
// A display shown in the window, which must outlive it; null with the reason in error when the
// window or its renderer cannot be used.
mw_display *mw_display_create_sdl(SDL_Window *window, char *error, size_t error_size);

// What the window last showed: frames presented, and the pixel at the window's centre as
// 0xAARRGGBB (read back right before the present). 0 for another display.
uint64_t mw_display_sdl_frames_shown(const mw_display *display);
uint32_t mw_display_sdl_centre_pixel(const mw_display *display);
