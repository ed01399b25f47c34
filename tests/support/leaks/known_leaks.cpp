#include "tests/support/leaks/known_leaks.h"

#include <dlfcn.h>

extern "C" const char *__lsan_default_suppressions() {
    // Fontconfig keeps the patterns it made for Pango's font choices, with no pointer left.
    return "leak:libfontconfig.so\n"
           "leak:libdbus-1.so\n"
           "leak:libSDL2-2.0.so\n"
           "leak:libGLX_mesa.so\n"
           "leak:swrast_dri.so\n"
           "leak:libLLVM\n"
           "leak:libX11.so\n"
           // libXext's per-display extension records live in one list it changes without a
           // lock of its own; two threads adding records for their own displays at once can drop
           // one from it, which the close of that display then never frees.
           "leak:libXext.so\n"
           // libx265 keeps a few blocks of every encoder it opens until the process ends.
           "leak:libx265.so\n";
}

namespace mwtest {

bool known_leaks_linked() {
    return true;
}

void keep_gl_driver_loaded() {
    static void *driver =
        dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_LAZY | RTLD_NODELETE);
    (void)driver;
}

} // namespace mwtest
