#include "window_fixture.h"

#include <dlfcn.h>

// The system libraries behind SDL keep a few allocations for the life of the process (the
// session bus connection, the GL driver's records); they are not ours to free.
extern "C" const char *__lsan_default_suppressions() {
    return "leak:libdbus-1.so\n"
           "leak:libSDL2-2.0.so\n"
           "leak:libGLX_mesa.so\n"
           "leak:swrast_dri.so\n"
           "leak:libLLVM\n"
           "leak:libX11.so\n";
}

namespace mwtest {

XvfbServer &window_server() {
    static XvfbServer server(1280, 720);
    // SDL_Quit unloads the GL driver, and what it kept would be reported from an unknown
    // module; kept loaded, its records are found by the driver's name above.
    static void *driver =
        dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_LAZY | RTLD_NODELETE);
    (void)driver;
    return server;
}

} // namespace mwtest
