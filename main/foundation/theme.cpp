/*
 * Supplies the drawing values for windows: the theme's own colours, fonts and ready-styled labels.
 * An own colour keeps a small record of its light and dark values and resolves it for whichever
 * appearance is asked about. Labels carry the dynamic colour along, and it becomes a concrete one
 * only when attributed() is called with an appearance.
 */
#include "main/foundation/theme.h"

#include "platform/ui/accessibility.h"

#include <cmath>

namespace corvex {

using mw::ui::Appearance;
using mw::ui::Colour;

Colour Theme::resolve(Appearance appearance, const Record &r) {
    // The dark value uses its own alpha if it has one, else the shared alpha.
    if (mw::ui::bestMatchAquaOrDark(appearance) == mw::ui::AppearanceMatch::darkAqua)
        return Colour::hex(r.dark, r.darkAlpha.value_or(r.alpha));
    return Colour::hex(r.light, r.alpha);
}

Theme::Ref Theme::named(std::string_view name, uint32_t light, uint32_t dark, double alpha,
                        std::optional<double> darkAlpha) {
    // The fields go in Record's order, dark before light, the reverse of the parameters. Swapping
    // them would compile and exchange the two appearances.
    Record record{dark, light, darkAlpha, alpha};
    return mw::ui::makeDynamicColour("corvex." + std::string(name),
                                     [record](Appearance a) { return resolve(a, record); });
}

// The table marks "no separate dark alpha" with a negative number, turned into nullopt here. 0
// would be a real, fully transparent alpha.
#define CORVEX_THEME_OWN_DEFINE(name, l, d, a, da)                                                 \
    const Theme::Ref &Theme::name() {                                                              \
        static const Ref colour =                                                                  \
            named(#name, l, d, a, (da) < 0 ? std::nullopt : std::optional<double>(da));            \
        return colour;                                                                             \
    }
CORVEX_THEME_OWN(CORVEX_THEME_OWN_DEFINE)
#undef CORVEX_THEME_OWN_DEFINE

const std::vector<Theme::Entry> &Theme::own() {
    static const std::vector<Entry> list = {
#define CORVEX_THEME_OWN_ENTRY(name, l, d, a, da) {#name, &Theme::name},
        CORVEX_THEME_OWN(CORVEX_THEME_OWN_ENTRY)
#undef CORVEX_THEME_OWN_ENTRY
    };
    return list;
}

bool Theme::reduceMotion() {
    return mw::ui::reduceMotion();
}

// Cuts halfway between the hundreds, each bound belonging to the heavier weight: 400 and 350 are
// regular, 349 is light. NaN and anything from 650 up are bold.
int Fonts::weightFor(double w) {
    using namespace mw::ui::FontWeight;
    if (std::isnan(w)) return bold;
    if (w < 350) return light;
    if (w < 450) return regular;
    if (w < 550) return medium;
    if (w < 650) return semibold;
    return bold;
}

Fonts::Font Fonts::system(double size, double weight) {
    return Font::system(size, weightFor(weight));
}

// Here weight is already a font weight constant and is passed on without going through weightFor.
Fonts::Font Fonts::monospacedDigits(double size, int weight) {
    return Font::monospacedDigits(size, weight);
}

mw::ui::AttributedText StyledText::attributed(Appearance appearance) const {
    // Text without a colour is drawn opaque black. The result is fixed to this appearance, so call
    // again when the appearance changes.
    Colour c = colour ? colour->resolve(appearance) : Colour{0, 0, 0, 1};
    return mw::ui::AttributedText::plain(text, font, c);
}

Label TextStyle::label(std::string text, mw::ui::Font font, mw::ui::DynamicColourRef colour,
                       bool wraps) {
    Label l;
    l.content = {std::move(text), std::move(font), std::move(colour)};
    l.wraps = wraps;
    l.autoresizingConstraints = false;
    // A wrapping label gets a width to break lines at and a resistance below the default 750, so
    // it gives way sideways sooner than a single-line one.
    if (wraps) {
        l.preferredMaxLayoutWidth = 260;
        l.horizontalCompressionResistance = 250;
    }
    return l;
}

StyledText TextStyle::captionText(std::string text) {
    return {std::move(text), mw::ui::Font::system(11, mw::ui::FontWeight::semibold),
            Theme::text3()};
}

Label TextStyle::captionLabel(std::string text) {
    // The content text stays empty: the caption is held in `attributed`, so code reading
    // content.text finds nothing.
    Label l =
        label("", mw::ui::Font::system(11, mw::ui::FontWeight::semibold), Theme::text3(), false);
    l.attributed = captionText(std::move(text));
    return l;
}

} // namespace corvex
