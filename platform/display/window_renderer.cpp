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
