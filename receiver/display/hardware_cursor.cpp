/*
 * Turns raw pixels into an SDL colour cursor: the pixels are wrapped in a surface, converted or
 * scaled to the output size, and handed to SDL with a hot spot forced inside the image. Temporary
 * surfaces free themselves on every return; the cursor is the caller's to release with
 * mw_hw_cursor_free.
 */
#include "receiver/display/hardware_cursor.h"

#include <SDL.h>

#include <memory>

namespace {

struct SurfaceFree {
    void operator()(SDL_Surface *s) const { SDL_FreeSurface(s); }
};
using Surface = std::unique_ptr<SDL_Surface, SurfaceFree>;

} // namespace

SDL_Cursor *mw_hw_cursor_create(const uint8_t *bgra, int width, int height, int out_width,
                                int out_height, int hot_x, int hot_y) {
    if (!bgra || width < 1 || height < 1 || out_width < 1 || out_height < 1) return nullptr;
    // B, G, R, A in memory is ARGB8888 on a little-endian machine and BGRA8888 on a big one.
    const Uint32 format =
        SDL_BYTEORDER == SDL_LIL_ENDIAN ? SDL_PIXELFORMAT_ARGB8888 : SDL_PIXELFORMAT_BGRA8888;
    // This surface borrows the caller's pixels without copying, so they must stay valid during the
    // call. Rows must be packed, with no padding after width × 4 bytes.
    Surface src(SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t *>(bgra), width, height, 32,
                                                   width * 4, format));
    if (!src) return nullptr;
    Surface out;
    if (out_width == width && out_height == height) {
        out.reset(SDL_ConvertSurfaceFormat(src.get(), SDL_PIXELFORMAT_ARGB8888, 0));
    } else {
        out.reset(
            SDL_CreateRGBSurfaceWithFormat(0, out_width, out_height, 32, SDL_PIXELFORMAT_ARGB8888));
        if (out) {
            // Surfaces with alpha blend by default, which would darken half-transparent pixels
            // against the empty target; with blending off, colour and alpha are copied as they
            // are.
            SDL_SetSurfaceBlendMode(src.get(), SDL_BLENDMODE_NONE);
            SDL_Rect to{0, 0, out_width, out_height};
            if (SDL_BlitScaled(src.get(), nullptr, out.get(), &to) != 0) out.reset();
        }
    }
    if (!out) return nullptr;
    // SDL refuses a hot spot outside the image, so for a width of 32 an x of 32 becomes 31.
    hot_x = hot_x < 0 ? 0 : (hot_x >= out_width ? out_width - 1 : hot_x);
    hot_y = hot_y < 0 ? 0 : (hot_y >= out_height ? out_height - 1 : hot_y);
    return SDL_CreateColorCursor(out.get(), hot_x, hot_y);
}

void mw_hw_cursor_free(SDL_Cursor *cursor) {
    if (cursor) SDL_FreeCursor(cursor);
}
