/*
 * Builds the palette's colour objects from the macro table in the header. Each accessor makes its
 * colour on first use around a provider that picks the light or dark value when asked.
 * sidebarBorder is instead computed from two other colours of the palette.
 */
#include "main/foundation/named_colours.h"

namespace corvex {
namespace {

using mw::ui::Appearance;
using mw::ui::AppearanceMatch;
using mw::ui::Colour;

MVColor::Ref fixed(std::string_view member, uint32_t light, double lightAlpha, uint32_t dark,
                   double darkAlpha) {
    // Captures by value because the provider runs after this function has returned.
    return MVColor::named(member, [=](Appearance a) {
        bool isDark = mw::ui::bestMatchAquaOrDark(a) == AppearanceMatch::darkAqua;
        return isDark ? Colour::hex(dark, darkAlpha) : Colour::hex(light, lightAlpha);
    });
}

} // namespace

MVColor::Ref MVColor::named(std::string_view member, mw::ui::DynamicColour::Provider provider) {
    return mw::ui::makeDynamicColour("MVColor." + std::string(member), std::move(provider));
}

MVColor::Ref MVColor::flatten(const Ref &upper, const Ref &lower, Appearance appearance) {
    if (!upper || !lower) return lower;
    // resolved() takes no appearance, so this scope has to be in place before both colours are
    // read.
    mw::ui::ScopedDrawingAppearance scope(appearance);
    Colour u = upper->resolved(), l = lower->resolved();
    double a = u.a;
    // The lower colour's own alpha is ignored. Light separator over sidebar, red channel: 0 × 0.09
    // + 233 × 0.91, about 212.
    Colour out{u.r * a + l.r * (1 - a), u.g * a + l.g * (1 - a), u.b * a + l.b * (1 - a), 1};
    return mw::ui::makeDynamicColour("", [out](Appearance) { return out; });
}

#define CORVEX_MVCOLOR_DEFINE(name, l, la, d, da)                                                  \
    const MVColor::Ref &MVColor::ns::name() {                                                      \
        static const Ref colour = fixed(#name, l, la, d, da);                                      \
        return colour;                                                                             \
    }
CORVEX_MVCOLOR_FIXED(CORVEX_MVCOLOR_DEFINE)
#undef CORVEX_MVCOLOR_DEFINE

const MVColor::Ref &MVColor::ns::sidebarBorder() {
    static const Ref colour = named("sidebarBorder", [](Appearance a) {
        // flatten returns a colour fixed for one appearance, so it is redone on each request to
        // keep the border following light and dark.
        return flatten(separator(), sidebar(), a)->resolve(a);
    });
    return colour;
}

const std::vector<MVColor::Entry> &MVColor::all() {
    // Holds accessor pointers, so building the list creates no colours.
    static const std::vector<Entry> list = {
#define CORVEX_MVCOLOR_ENTRY(name, l, la, d, da) {#name, &ns::name},
        CORVEX_MVCOLOR_FIXED(CORVEX_MVCOLOR_ENTRY)
#undef CORVEX_MVCOLOR_ENTRY
            {"sidebarBorder", &ns::sidebarBorder},
    };
    return list;
}

} // namespace corvex
