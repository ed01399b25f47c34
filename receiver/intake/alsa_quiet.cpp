#include "receiver/intake/alsa_quiet.h"

#include <dlfcn.h>

namespace {

void drop(const char *, int, const char *, int, const char *, ...) {}

using handler_fn = void (*)(const char *, int, const char *, int, const char *, ...);
using set_handler_fn = int (*)(handler_fn);

} // namespace

void mw_alsa_errors_quiet(void) {
    // Found at run time, as SDL finds the library: the same loaded copy, so SDL's opens are
    // quiet too. The handle stays open for the process's life, so the handler stays valid.
    void *lib = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return;
    auto set = reinterpret_cast<set_handler_fn>(dlsym(lib, "snd_lib_error_set_handler"));
    if (set) set(drop);
}
