/*
 * Decides which appearance dynamic colours resolve in. A thread's own drawing appearance wins,
 * then the appearance set for the app, then the desktop's, which is read at first need and kept
 * until a reset. The app-wide values and the listeners share one mutex, while the drawing
 * appearance is thread-local and needs none.
 */
#include "platform/ui/colour.h"

#include "platform/ui/desktop_settings.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <strings.h>
#include <vector>

namespace mw::ui {
namespace {

struct AppState {
    std::mutex lock;
    std::optional<Appearance> set;
    std::optional<Appearance> desktop; // read once
    int nextId = 1;
    std::map<int, std::function<void(Appearance)>> listeners;
};

AppState &state() {
    static AppState s;
    return s;
}

// -1: follow the app's appearance.
thread_local int tlsDrawing = -1;

} // namespace

Colour Colour::hex(uint32_t rgb, double alpha) {
    // Each byte is divided by 255, so 0xFF8000 gives r 1, g about 0.502 and b 0.
    return {((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, alpha};
}

AppearanceMatch bestMatchAquaOrDark(Appearance appearance) {
    switch (appearance) {
    case Appearance::light:
        return AppearanceMatch::aqua;
    case Appearance::dark:
        return AppearanceMatch::darkAqua;
    case Appearance::other:
        break;
    }
    return AppearanceMatch::none;
}

Colour DynamicColour::resolved() const {
    return resolve(drawingAppearance());
}

DynamicColourRef makeDynamicColour(std::string name, DynamicColour::Provider provider) {
    return std::make_shared<const DynamicColour>(std::move(name), std::move(provider));
}

Appearance desktopAppearance() {
    // The override is compared without regard to case; a value other than these two is passed over
    // and GNOME's setting decides.
    if (const char *env = getenv("MW_UI_APPEARANCE")) {
        if (strcasecmp(env, "dark") == 0) return Appearance::dark;
        if (strcasecmp(env, "light") == 0) return Appearance::light;
    }
    if (auto scheme = detail::gnomeInterfaceString("color-scheme"))
        if (scheme->find("prefer-dark") != std::string::npos) return Appearance::dark;
    return Appearance::light;
}

Appearance appAppearance() {
    AppState &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    if (s.set) return *s.set;
    if (!s.desktop) s.desktop = desktopAppearance();
    return *s.desktop;
}

void setAppAppearance(Appearance appearance) {
    // Listeners are copied under the lock and called after it is released. The mutex is not
    // recursive, so a listener that reads the appearance or adds or removes a listener would
    // otherwise deadlock.
    std::vector<std::function<void(Appearance)>> tell;
    {
        AppState &s = state();
        std::lock_guard<std::mutex> g(s.lock);
        Appearance before = s.set ? *s.set : s.desktop.value_or(Appearance::light);
        // Before anything was set or read there is no old value to compare with, so the first set
        // tells the listeners even when it sets light.
        bool known = s.set || s.desktop;
        s.set = appearance;
        if (known && before == appearance) return;
        for (auto &[id, fn] : s.listeners)
            tell.push_back(fn);
    }
    for (auto &fn : tell)
        fn(appearance);
}

void resetAppAppearance() {
    AppState &s = state();
    // Listeners stay registered and are not told of the reset.
    std::lock_guard<std::mutex> g(s.lock);
    s.set.reset();
    s.desktop.reset();
}

int addAppearanceListener(std::function<void(Appearance)> listener) {
    AppState &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    int id = s.nextId++;
    s.listeners.emplace(id, std::move(listener));
    return id;
}

void removeAppearanceListener(int id) {
    AppState &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    s.listeners.erase(id);
}

Appearance drawingAppearance() {
    // The enumerators count from 0, so -1 cannot be mistaken for an appearance.
    return tlsDrawing < 0 ? appAppearance() : static_cast<Appearance>(tlsDrawing);
}

// Keeps the value it replaces, so scopes nest; they must end in reverse order and on the thread
// that began them.
ScopedDrawingAppearance::ScopedDrawingAppearance(Appearance appearance) : previous_(tlsDrawing) {
    tlsDrawing = static_cast<int>(appearance);
}

ScopedDrawingAppearance::~ScopedDrawingAppearance() {
    tlsDrawing = previous_;
}

} // namespace mw::ui
