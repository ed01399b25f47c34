// How a window on this machine draws: SDL's GL renderer, unless the GL driver rasterises on
// the processor itself (no GPU: llvmpipe, softpipe, swrast). Then a full-screen textured quad
// costs tens of milliseconds on every core, while SDL's software renderer copies the picture
// once into the X window's image (shared memory when the server has it), a few milliseconds on
// one core, with the same pixels.
#pragma once

#include <SDL.h>

#include <cstddef>
#include <cstdint>

// The GL_RENDERER text of the context current on this thread, "" without one.
void mw_display_gl_renderer_text(char *buf, size_t size);
// Whether that text names a driver that rasterises on the processor.
bool mw_display_gl_is_software(const char *renderer_text);
// SDL's software renderer for the window, drawing straight into the X window's image rather
// than through a GL texture of SDL's own; null with SDL's error set.
SDL_Renderer *mw_display_software_renderer(SDL_Window *window);

// An NV12 picture (limited-range BT.709, the window's YUV mode) as BGRA words for the software
// renderer, whose own YUV conversion is too coarse to keep a video picture as the decoder gave
// it: luma to within rounding, each 2x2 block of pixels sharing its chroma sample. out holds
// height rows of width * 4 bytes.
void mw_display_nv12_to_bgra(const uint8_t *y, size_t y_pitch, const uint8_t *uv,
                             size_t uv_pitch, uint32_t width, uint32_t height, uint8_t *out);
