/*
 * Finds the machine's own panel among the screens, with display ID 0 standing for no display, and
 * builds the bare window that is laid over a screen.
 */
#include "main/correction/screen_helpers.h"

namespace corvex {

using namespace mw::ui;

bool isBuiltIn(const Screen &screen) {
    return screen.displayID != 0 && screen.builtIn;
}

std::optional<std::uint32_t> displayID(const Screen &screen) {
    if (screen.displayID == 0) return std::nullopt;
    return screen.displayID;
}

std::optional<Screen> builtInScreen(std::span<const Screen> screens) {
    // An external and a built-in screen give the built-in one. An external screen alone is
    // returned by the fallback below, so callers that need the real panel must still ask
    // isBuiltIn.
    for (const Screen &s : screens)
        if (isBuiltIn(s)) return s;
    if (screens.empty()) return std::nullopt;
    return screens.front();
}

std::unique_ptr<Window> makeScreenWindow(WindowServer &server, const Screen &screen, int level) {
    auto window = std::make_unique<Window>(screen.frame, StyleMask::borderless, &server);
    window->setFrame(screen.frame, false);
    window->setLevel(level);
    window->setCollectionBehavior(
        CollectionBehavior::canJoinAllSpaces | CollectionBehavior::stationary |
        CollectionBehavior::ignoresCycle | CollectionBehavior::fullScreenAuxiliary);
    // The returned unique_ptr owns the window, so closing it must not release it too.
    window->setReleasedWhenClosed(false);
    window->setHasShadow(false);
    return window;
}

} // namespace corvex
