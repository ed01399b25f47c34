/*
 * Checks colours made from hex codes and the appearance that dynamic colours resolve against. That
 * appearance is shared by the whole process, and a drawing scope can replace it for a while. Tests
 * that change it therefore finish with resetAppAppearance.
 */
#include "platform/ui/colour.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

namespace mw::ui {
namespace {

TEST(UiColour, HexIgnoresHighBits) {
    // The bits above the low 24 are dropped rather than read as alpha; opacity is the second
    // argument, as in the 0.5 below.
    EXPECT_EQ(Colour::hex(0x1E1D1B), Colour::hex(0x011E1D1B));
    Colour c = Colour::hex(0xFF8000, 0.5);
    EXPECT_DOUBLE_EQ(c.r, 1);
    EXPECT_DOUBLE_EQ(c.g, 128 / 255.0);
    EXPECT_DOUBLE_EQ(c.a, 0.5);
}

TEST(UiColour, AppearanceMatchesAndDrawingScope) {
    EXPECT_EQ(bestMatchAquaOrDark(Appearance::light), AppearanceMatch::aqua);
    EXPECT_EQ(bestMatchAquaOrDark(Appearance::dark), AppearanceMatch::darkAqua);
    EXPECT_EQ(bestMatchAquaOrDark(Appearance::other), AppearanceMatch::none);
    auto c = makeDynamicColour("x", [](Appearance a) {
        return a == Appearance::dark ? Colour{1, 1, 1, 1} : Colour{0, 0, 0, 1};
    });
    setAppAppearance(Appearance::light);
    EXPECT_EQ(c->resolved().r, 0);
    {
        ScopedDrawingAppearance dark(Appearance::dark);
        // The colour runs its function again for each appearance, so one object gives white inside
        // the scope and black after it.
        EXPECT_EQ(c->resolved().r, 1);
    }
    EXPECT_EQ(c->resolved().r, 0);
    resetAppAppearance();
}

TEST(UiColour, AppearanceChangesAreAnnouncedOnce) {
    setAppAppearance(Appearance::light);
    int heard = 0;
    Appearance last = Appearance::light;
    int id = addAppearanceListener([&](Appearance a) {
        ++heard;
        last = a;
    });
    setAppAppearance(Appearance::dark);
    // Setting the value already in force is no change, so the listener stays at one call.
    setAppAppearance(Appearance::dark);
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(last, Appearance::dark);
    removeAppearanceListener(id);
    setAppAppearance(Appearance::light);
    EXPECT_EQ(heard, 1);
    resetAppAppearance();
}

TEST(UiColour, EnvironmentOverridesTheDesktop) {
    mwtest::ScopedEnv env("MW_UI_APPEARANCE", "dark");
    // Comes after the variable is set, so that the appearance is worked out anew with it in place.
    resetAppAppearance();
    EXPECT_EQ(desktopAppearance(), Appearance::dark);
    EXPECT_EQ(appAppearance(), Appearance::dark);
    resetAppAppearance();
}

} // namespace
} // namespace mw::ui
