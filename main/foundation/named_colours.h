// The correction app's base palette: thirty-six named colours, each with a light and a dark
// value, resolved in whatever appearance they are drawn in.
#pragma once

#include "platform/ui/colour.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvex {

// Member name, light 0xRRGGBB and alpha, dark 0xRRGGBB and alpha, in order of declaration.
#define CORVEX_MVCOLOR_FIXED(X)                                                                    \
    X(window, 0xF4F2EF, 1, 0x1E1D1B, 1)                                                            \
    X(sidebar, 0xE9E5DF, 1, 0x262422, 1)                                                           \
    X(group, 0xFFFFFF, 1, 0x2A2826, 1)                                                             \
    X(tile, 0xE4DFD7, 1, 0x3A3734, 1)                                                              \
    X(accent, 0x2B2622, 1, 0xE6E0D6, 1)                                                            \
    X(text1, 0x1D1B19, 1, 0xF2EFEA, 1)                                                             \
    X(text2, 0x6B665F, 1, 0xA8A39C, 1)                                                             \
    X(text3, 0x9A948C, 1, 0x7E7972, 1)                                                             \
    X(ok, 0x2E8B4A, 1, 0x5FD08F, 1)                                                                \
    X(amber, 0xB26A00, 1, 0xF2B35B, 1)                                                             \
    X(bad, 0xC2372F, 1, 0xFF7B72, 1)                                                               \
    X(setupWindow, 0xFAF8F4, 1, 0x211C18, 1)                                                       \
    X(separator, 0x000000, 0.09, 0xFFFFFF, 0.08)                                                   \
    X(onAccent, 0xFFFFFF, 1, 0x1D1B19, 1)                                                          \
    X(control, 0xFFFFFF, 1, 0x4A4744, 1)                                                           \
    X(controlEdge, 0x000000, 0.18, 0x000000, 0.4)                                                  \
    X(track, 0xDAD6D0, 1, 0x48453F, 1)                                                             \
    X(selection, 0x000000, 0.07, 0xFFFFFF, 0.08)                                                   \
    X(okFill, 0x34A853, 0.12, 0x5FD08F, 0.12)                                                      \
    X(amberFill, 0xE6961E, 0.14, 0xF2B35B, 0.14)                                                   \
    X(badFill, 0xC2372F, 0.1, 0xFF7B72, 0.12)                                                      \
    X(dotOK, 0x34A853, 1, 0x34A853, 1)                                                             \
    X(dotAmber, 0xE6961E, 1, 0xE6961E, 1)                                                          \
    X(dotRed, 0xE5484D, 1, 0xE5484D, 1)                                                            \
    X(corvexTag, 0xA8336B, 1, 0xFFB3D3, 1)                                                         \
    X(corvexTagFill, 0xF06FA8, 0.14, 0xF06FA8, 0.2)                                                \
    X(brand, 0xFF8A3D, 1, 0xFF8A3D, 1)                                                             \
    X(setupWell, 0xF1EDE6, 1, 0x2A2420, 1)                                                         \
    X(setupText1, 0x1C1712, 1, 0xF6EEE2, 1)                                                        \
    X(setupText2, 0x6B6157, 1, 0xB5A999, 1)                                                        \
    X(setupText3, 0x8E847A, 1, 0x8F8478, 1)                                                        \
    X(setupSeparator, 0x3C2814, 0.1, 0xFFFFFF, 0.08)                                               \
    X(setupControl, 0xFFFFFF, 1, 0x3A3430, 1)                                                      \
    X(setupTile, 0xEFE9E0, 1, 0x2E2823, 1)                                                         \
    X(setupOnAccent, 0xFFFFFF, 1, 0x1C1712, 1)

struct MVColor {
    MVColor() = delete;
    using Ref = mw::ui::DynamicColourRef;

    // The colours, each made once on first access (from any thread) and the same object after.
    struct ns {
        ns() = delete;
#define CORVEX_MVCOLOR_DECLARE(name, l, la, d, da) static const Ref &name();
        CORVEX_MVCOLOR_FIXED(CORVEX_MVCOLOR_DECLARE)
#undef CORVEX_MVCOLOR_DECLARE
        // `separator` laid over `sidebar`, flattened to an opaque colour.
        static const Ref &sidebarBorder();
    };

    // A dynamic colour named "MVColor." + member.
    static Ref named(std::string_view member, mw::ui::DynamicColour::Provider provider);
    // The opaque colour `upper` gives over `lower` in `appearance`; the lower colour as given
    // when either is missing.
    static Ref flatten(const Ref &upper, const Ref &lower, mw::ui::Appearance appearance);

    // Every colour with its member name, in order of declaration (sidebarBorder last).
    struct Entry {
        std::string_view member;
        const Ref &(*colour)();
    };
    static const std::vector<Entry> &all();
};

} // namespace corvex
