// Include in exactly one source file of a test program that opens SDL windows under Xvfb.
//
// The system libraries behind SDL keep a few allocations for the life of the process (the
// session bus connection, the GL driver's records); they are not ours to free, and the leak
// check must still see every leak of our own code, whatever ASAN_OPTIONS the run sets.
#pragma once

#include <dlfcn.h>

extern "C" const char *__lsan_default_suppressions() {
    return "leak:libdbus-1.so\n"
           "leak:libSDL2-2.0.so\n"
           "leak:libGLX_mesa.so\n"
           "leak:swrast_dri.so\n"
           "leak:libLLVM\n"
           "leak:libX11.so\n";
}

namespace mwtest {

// SDL_Quit unloads the GL driver, and what it kept would then be reported from an unknown
// module; kept loaded, its records are found by the driver's name above.
inline void keep_gl_driver_loaded() {
    static void *driver =
        dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_LAZY | RTLD_NODELETE);
    (void)driver;
}

} // namespace mwtest
