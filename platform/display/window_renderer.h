// How a window on this machine draws: SDL's GL renderer, unless the GL driver rasterises on
// the processor itself (no GPU: llvmpipe, softpipe, swrast). Then a full-screen textured quad
// costs tens of milliseconds on every core, while SDL's software renderer copies the picture
// once into the X window's image (shared memory when the server has it), a few milliseconds on
// one core, with the same pixels.
#pragma once

#include <SDL.h>

#include <cstddef>

// The GL_RENDERER text of the context current on this thread, "" without one.
void mw_display_gl_renderer_text(char *buf, size_t size);
// Whether that text names a driver that rasterises on the processor.
bool mw_display_gl_is_software(const char *renderer_text);
// SDL's software renderer for the window, drawing straight into the X window's image rather
// than through a GL texture of SDL's own; null with SDL's error set.
SDL_Renderer *mw_display_software_renderer(SDL_Window *window);
