// Colours: sRGB components in 0…1 with straight (not premultiplied) alpha, and dynamic colours
// that take a value for each appearance.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace mw::ui {

struct Colour {
    double r = 0, g = 0, b = 0, a = 1;

    // 0xRRGGBB; bits above the low 24 are ignored.
    static Colour hex(uint32_t rgb, double alpha = 1);
    static Colour grey(double v, double alpha = 1) { return {v, v, v, alpha}; }
    Colour withAlpha(double alpha) const { return {r, g, b, alpha}; }
    friend bool operator==(const Colour &, const Colour &) = default;
};

// The appearance a colour is drawn in. `other` stands for any appearance that is neither the
// light nor the dark family (a high-contrast or vibrant one the apps do not know).
enum class Appearance { light, dark, other };

// Of the light and the dark families, the one an appearance matches best; none for `other`.
enum class AppearanceMatch { none, aqua, darkAqua };
AppearanceMatch bestMatchAquaOrDark(Appearance appearance);

// A named colour whose value depends on the appearance it is resolved in. Made once and
// shared; the provider keeps no state of its own beyond what it captured.
class DynamicColour {
  public:
    using Provider = std::function<Colour(Appearance)>;
    DynamicColour(std::string name, Provider provider)
        : name_(std::move(name)), provider_(std::move(provider)) {}

    const std::string &name() const { return name_; }
    Colour resolve(Appearance appearance) const { return provider_(appearance); }
    // Resolved in the current drawing appearance of this thread.
    Colour resolved() const;

  private:
    std::string name_;
    Provider provider_;
};
using DynamicColourRef = std::shared_ptr<const DynamicColour>;

DynamicColourRef makeDynamicColour(std::string name, DynamicColour::Provider provider);

// --- the appearance in force ---

// The application's appearance: set by tests or the app, else read once from the desktop
// (`MW_UI_APPEARANCE` = "light" or "dark" first, then GNOME's colour scheme).
Appearance appAppearance();
// Changes it and tells every listener when it differs. Main thread.
void setAppAppearance(Appearance appearance);
// Forgets a set appearance; the next read asks the desktop again.
void resetAppAppearance();
// Listeners are called after a change, with the new appearance. Returns an id for removal.
int addAppearanceListener(std::function<void(Appearance)> listener);
void removeAppearanceListener(int id);

// What the desktop asks for, without caching: the environment override, then GNOME's
// "color-scheme" ("prefer-dark" gives dark), else light.
Appearance desktopAppearance();

// The appearance that dynamic colours resolve in on this thread: the app's appearance unless
// a scope below sets another.
Appearance drawingAppearance();

// Makes `appearance` the current drawing appearance of this thread for the life of the object.
class ScopedDrawingAppearance {
  public:
    explicit ScopedDrawingAppearance(Appearance appearance);
    ~ScopedDrawingAppearance();
    ScopedDrawingAppearance(const ScopedDrawingAppearance &) = delete;
    ScopedDrawingAppearance &operator=(const ScopedDrawingAppearance &) = delete;

  private:
    int previous_;
};

} // namespace mw::ui
