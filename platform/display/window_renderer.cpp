/*
 * Reads the GL_RENDERER text of the current context, looks in it for the names of processor
 * rasterisers, creates SDL's software renderer and turns NV12 pictures into BGRA bytes. The
 * functions keep no state of their own, but creating the software renderer sets an SDL hint that
 * outlasts the call. The conversion is integer arithmetic on coefficients worked out at compile
 * time.
 */
#include "platform/display/window_renderer.h"

#include <SDL_opengl.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <strings.h>

void mw_display_gl_renderer_text(char *buf, size_t size) {
    if (!buf || size == 0) return;
    buf[0] = '\0';
    if (!SDL_GL_GetCurrentContext()) return;
    using GetString = const GLubyte *(APIENTRY *)(GLenum);
    auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    const GLubyte *text = get_string ? get_string(GL_RENDERER) : nullptr;
    if (text) snprintf(buf, size, "%s", reinterpret_cast<const char *>(text));
}

bool mw_display_gl_is_software(const char *renderer_text) {
    if (!renderer_text) return false;
    // Each word is tried at every position, ignoring case, so a version or vendor text around the
    // name does not matter.
    for (const char *word : {"llvmpipe", "softpipe", "software rasterizer", "swrast"}) {
        const size_t n = strlen(word);
        for (const char *p = renderer_text; *p; ++p)
            if (strncasecmp(p, word, n) == 0) return true;
    }
    return false;
}

SDL_Renderer *mw_display_software_renderer(SDL_Window *window) {
    // Without this SDL may back the window's surface with a texture of an accelerated
    // renderer, which here is the same software GL again. Read once per video start.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    return SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
}

namespace {

// BT.709 with limited range in 16 fraction bits: luma 16..235 and chroma 16..240 stretched to
// the full 0..255.
constexpr double kKr = 0.2126, kKb = 0.0722, kKg = 1 - kKr - kKb;
constexpr double kLuma = 255.0 / 219, kChroma = 255.0 / 224;
// Rounds half away from zero: kLuma, about 1.16438, becomes 76309.
constexpr int32_t fixed(double c) {
    return int32_t(c * 65536 + (c < 0 ? -0.5 : 0.5));
}
constexpr int32_t kY = fixed(kLuma);
constexpr int32_t kRv = fixed(kChroma * 2 * (1 - kKr));
constexpr int32_t kGu = fixed(kChroma * 2 * (1 - kKb) * kKb / kKg);
constexpr int32_t kGv = fixed(kChroma * 2 * (1 - kKr) * kKr / kKg);
constexpr int32_t kBu = fixed(kChroma * 2 * (1 - kKb));

// Adding half before the shift rounds to nearest, and the clamp catches sums outside a byte. Luma
// 235 with neutral chroma gives 219 * 76309, which rounds to 255.
inline uint8_t code(int32_t v) {
    v = (v + 32768) >> 16;
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

} // namespace

void mw_display_nv12_to_bgra(const uint8_t *y, size_t y_pitch, const uint8_t *uv,
                             size_t uv_pitch, uint32_t width, uint32_t height, uint8_t *out) {
    for (uint32_t row = 0; row < height; ++row) {
        const uint8_t *luma = y + row * y_pitch;
        const uint8_t *chroma = uv + (row / 2) * uv_pitch;
        uint8_t *o = out + size_t(row) * width * 4;
        for (uint32_t x = 0; x < width; ++x) {
            const int32_t l = kY * (int32_t(luma[x]) - 16);
            // Pixels 2 and 3 both read U at byte 2 and V at byte 3. With an odd width the last
            // pixel still reads a whole pair, so a chroma row must hold width + 1 bytes.
            const int32_t u = int32_t(chroma[x & ~1u]) - 128, v = int32_t(chroma[x | 1u]) - 128;
            o[x * 4] = code(l + kBu * u);
            o[x * 4 + 1] = code(l - kGu * u - kGv * v);
            o[x * 4 + 2] = code(l + kRv * v);
            o[x * 4 + 3] = 255;
        }
    }
}
