/*
 * Hands out one function-local static server, constructed on the first call.
 */
#include "window_fixture.h"

#include "tests/support/leaks/known_leaks.h"

namespace mwtest {

XvfbServer &window_server() {
    static XvfbServer server(1280, 720);
    keep_gl_driver_loaded();
    return server;
}

} // namespace mwtest
