// What the correction app's windows draw with: the palette (aliases of the named colours and
// colours of its own), system fonts by size and weight, ready-styled labels, and the Reduce
// Motion switch.
#pragma once

#include "main/foundation/named_colours.h"
#include "platform/ui/font.h"
#include "platform/ui/text.h"

#include <cstdint>
#include <optional>
#include <string>

namespace corvex {

// Name, light 0xRRGGBB, dark 0xRRGGBB, alpha, dark alpha (negative: the same as alpha).
#define CORVEX_THEME_OWN(X)                                                                        \
    X(separator, 0x000000, 0xFFFFFF, 0.09, 0.08)                                                   \
    X(panelOutline, 0x000000, 0xFFFFFF, 0.22, 0.16)                                                \
    X(onAccent, 0xFFFFFF, 0x1D1B19, 1, -1)                                                         \
    X(control, 0xFFFFFF, 0x4A4744, 1, -1)                                                          \
    X(switchTrack, 0xDAD6D0, 0x48453F, 1, -1)                                                      \
    X(selection, 0x000000, 0xFFFFFF, 0.07, 0.08)                                                   \
    X(okBackground, 0x34A853, 0x5FD08F, 0.12, -1)                                                  \
    X(amberBackground, 0xE6961E, 0xF2B35B, 0.14, -1)                                               \
    X(badBackground, 0xC2372F, 0xFF7B72, 0.1, 0.12)                                                \
    X(dotLive, 0x34A853, 0x34A853, 1, -1)                                                          \
    X(dotPaused, 0xE6961E, 0xE6961E, 1, -1)                                                        \
    X(dotFault, 0xE5484D, 0xE5484D, 1, -1)                                                         \
    X(knob, 0xFFFFFF, 0xFFFFFF, 1, -1)                                                             \
    X(knobOnDark, 0xFFFFFF, 0x1D1B19, 1, -1)                                                       \
    X(setupCard, 0xF1EDE6, 0x2A2420, 1, -1)                                                        \
    X(setupText, 0x1C1712, 0xF6EEE2, 1, -1)                                                        \
    X(setupText2, 0x6B6157, 0xB5A999, 1, -1)                                                       \
    X(setupText3, 0x8E847A, 0x8F8478, 1, -1)                                                       \
    X(setupSeparator, 0x3C2814, 0xFFFFFF, 0.1, 0.08)                                               \
    X(setupTile, 0xEFE9E0, 0x2E2823, 1, -1)                                                        \
    X(setupOnAccent, 0xFFFFFF, 0x1C1712, 1, -1)                                                    \
    X(artPink, 0xF06FA8, 0xF06FA8, 1, -1)

#define CORVEX_THEME_ALIASES(X)                                                                    \
    X(window)                                                                                      \
    X(group) X(tile) X(accent) X(text1) X(text2) X(text3) X(ok) X(amber) X(bad) X(setupWindow)

struct Theme {
    Theme() = delete;
    using Ref = mw::ui::DynamicColourRef;

    // What an own colour's provider keeps.
    struct Record {
        uint32_t dark = 0;
        uint32_t light = 0;
        std::optional<double> darkAlpha;
        double alpha = 1;
    };

#define CORVEX_THEME_ALIAS_DECLARE(name)                                                           \
    static const Ref &name() {                                                                     \
        return MVColor::ns::name();                                                                \
    }
    CORVEX_THEME_ALIASES(CORVEX_THEME_ALIAS_DECLARE)
#undef CORVEX_THEME_ALIAS_DECLARE
#define CORVEX_THEME_OWN_DECLARE(name, l, d, a, da) static const Ref &name();
    CORVEX_THEME_OWN(CORVEX_THEME_OWN_DECLARE)
#undef CORVEX_THEME_OWN_DECLARE

    // A new colour named "corvex." + name; every call makes a new object.
    static Ref named(std::string_view name, uint32_t light, uint32_t dark, double alpha = 1,
                     std::optional<double> darkAlpha = std::nullopt);
    // The provider of every own colour.
    static mw::ui::Colour resolve(mw::ui::Appearance appearance, const Record &record);
    // Read afresh on every call.
    static bool reduceMotion();

    struct Entry {
        std::string_view member;
        const Ref &(*colour)();
    };
    // The own colours in order of declaration.
    static const std::vector<Entry> &own();
};

struct Fonts {
    Fonts() = delete;
    using Font = mw::ui::Font;

    // The system font; the numeric weight picks light, regular, medium, semibold or bold.
    static Font system(double size, double weight = 400);
    static int weightFor(double numericWeight);
    static Font monospacedDigits(double size, int weight = mw::ui::FontWeight::regular);
    static Font sized(int weight, double size) { return Font::system(size, weight); }

    static Font bold15() { return sized(mw::ui::FontWeight::bold, 15); }
    static Font semibold13() { return sized(mw::ui::FontWeight::semibold, 13); }
    static Font regular13() { return sized(mw::ui::FontWeight::regular, 13); }
    static Font regular11_5() { return sized(mw::ui::FontWeight::regular, 11.5); }
    static Font regular12() { return sized(mw::ui::FontWeight::regular, 12); }
    static Font semibold11() { return sized(mw::ui::FontWeight::semibold, 11); }
    static Font digits11() { return monospacedDigits(11); }
    static Font semibold24() { return sized(mw::ui::FontWeight::semibold, 24); }
};

// Text with its font and a colour that follows the appearance.
struct StyledText {
    std::string text;
    mw::ui::Font font;
    mw::ui::DynamicColourRef colour;
    // Resolved in an appearance, ready to lay out.
    mw::ui::AttributedText attributed(mw::ui::Appearance appearance) const;
};

// What a label shows and how it sizes itself; the views of the app take it as it is.
struct Label {
    static constexpr double defaultCompressionResistance = 750;

    StyledText content;
    bool editable = false;
    bool wraps = false;
    bool autoresizingConstraints = false;
    double preferredMaxLayoutWidth = 0; // 0: none
    double horizontalCompressionResistance = defaultCompressionResistance;
    // Set when the label shows attributed text rather than its font and colour.
    std::optional<StyledText> attributed;
};

struct TextStyle {
    TextStyle() = delete;
    static Label label(std::string text, mw::ui::Font font, mw::ui::DynamicColourRef colour,
                       bool wraps);
    // 11-point semibold in the third text colour: exactly a font and a colour.
    static StyledText captionText(std::string text);
    static Label captionLabel(std::string text);
};

} // namespace corvex
