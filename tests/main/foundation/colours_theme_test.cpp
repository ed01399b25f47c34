/*
 * Holds the app's colours, fonts and layout values against written-out expectations. The colour
 * tests walk the program's own lists beside the expected tables, index by index, and resolve each
 * colour for light, dark and other appearances; the first table allows for rounding, the second is
 * compared exactly. Further tests check that a colour accessor keeps handing out one shared
 * object, how a translucent colour is flattened onto another, and how fonts, labels and styles are
 * built. The rows must stay in the same order as the program's lists.
 */
#include "main/foundation/design_tokens.h"
#include "main/foundation/named_colours.h"
#include "main/foundation/theme.h"
#include "platform/ui/accessibility.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <thread>

namespace corvex {
namespace {

using mw::ui::Appearance;
using mw::ui::Colour;

// One expected colour: the bare member name, which also forms the end of the colour's full name,
// and its value in each appearance.
struct Row {
    const char *member;
    Colour light, dark;
};

// Light and dark values as sRGB quotients rounded to four places.
const Row kFixed[] = {
    {"window", {0.9569, 0.9490, 0.9373, 1}, {0.1176, 0.1137, 0.1059, 1}},
    {"sidebar", {0.9137, 0.8980, 0.8745, 1}, {0.1490, 0.1412, 0.1333, 1}},
    {"group", {1.0000, 1.0000, 1.0000, 1}, {0.1647, 0.1569, 0.1490, 1}},
    {"tile", {0.8941, 0.8745, 0.8431, 1}, {0.2275, 0.2157, 0.2039, 1}},
    {"accent", {0.1686, 0.1490, 0.1333, 1}, {0.9020, 0.8784, 0.8392, 1}},
    {"text1", {0.1137, 0.1059, 0.0980, 1}, {0.9490, 0.9373, 0.9176, 1}},
    {"text2", {0.4196, 0.4000, 0.3725, 1}, {0.6588, 0.6392, 0.6118, 1}},
    {"text3", {0.6039, 0.5804, 0.5490, 1}, {0.4941, 0.4745, 0.4471, 1}},
    {"ok", {0.1804, 0.5451, 0.2902, 1}, {0.3725, 0.8157, 0.5608, 1}},
    {"amber", {0.6980, 0.4157, 0.0000, 1}, {0.9490, 0.7020, 0.3569, 1}},
    {"bad", {0.7608, 0.2157, 0.1843, 1}, {1.0000, 0.4824, 0.4471, 1}},
    {"setupWindow", {0.9804, 0.9725, 0.9569, 1}, {0.1294, 0.1098, 0.0941, 1}},
    {"separator", {0.0000, 0.0000, 0.0000, 0.09}, {1.0000, 1.0000, 1.0000, 0.08}},
    {"onAccent", {1.0000, 1.0000, 1.0000, 1}, {0.1137, 0.1059, 0.0980, 1}},
    {"control", {1.0000, 1.0000, 1.0000, 1}, {0.2902, 0.2784, 0.2667, 1}},
    {"controlEdge", {0.0000, 0.0000, 0.0000, 0.18}, {0.0000, 0.0000, 0.0000, 0.4}},
    {"track", {0.8549, 0.8392, 0.8157, 1}, {0.2824, 0.2706, 0.2471, 1}},
    {"selection", {0.0000, 0.0000, 0.0000, 0.07}, {1.0000, 1.0000, 1.0000, 0.08}},
    {"okFill", {0.2039, 0.6588, 0.3255, 0.12}, {0.3725, 0.8157, 0.5608, 0.12}},
    {"amberFill", {0.9020, 0.5882, 0.1176, 0.14}, {0.9490, 0.7020, 0.3569, 0.14}},
    {"badFill", {0.7608, 0.2157, 0.1843, 0.1}, {1.0000, 0.4824, 0.4471, 0.12}},
    {"dotOK", {0.2039, 0.6588, 0.3255, 1}, {0.2039, 0.6588, 0.3255, 1}},
    {"dotAmber", {0.9020, 0.5882, 0.1176, 1}, {0.9020, 0.5882, 0.1176, 1}},
    {"dotRed", {0.8980, 0.2824, 0.3020, 1}, {0.8980, 0.2824, 0.3020, 1}},
    {"corvexTag", {0.6588, 0.2000, 0.4196, 1}, {1.0000, 0.7020, 0.8275, 1}},
    {"corvexTagFill", {0.9412, 0.4353, 0.6588, 0.14}, {0.9412, 0.4353, 0.6588, 0.2}},
    {"brand", {1.0000, 0.5412, 0.2392, 1}, {1.0000, 0.5412, 0.2392, 1}},
    {"setupWell", {0.9451, 0.9294, 0.9020, 1}, {0.1647, 0.1412, 0.1255, 1}},
    {"setupText1", {0.1098, 0.0902, 0.0706, 1}, {0.9647, 0.9333, 0.8863, 1}},
    {"setupText2", {0.4196, 0.3804, 0.3412, 1}, {0.7098, 0.6627, 0.6000, 1}},
    {"setupText3", {0.5569, 0.5176, 0.4784, 1}, {0.5608, 0.5176, 0.4706, 1}},
    {"setupSeparator", {0.2353, 0.1569, 0.0784, 0.1}, {1.0000, 1.0000, 1.0000, 0.08}},
    {"setupControl", {1.0000, 1.0000, 1.0000, 1}, {0.2275, 0.2039, 0.1882, 1}},
    {"setupTile", {0.9373, 0.9137, 0.8784, 1}, {0.1804, 0.1569, 0.1373, 1}},
    {"setupOnAccent", {1.0000, 1.0000, 1.0000, 1}, {0.1098, 0.0902, 0.0706, 1}},
    {"sidebarBorder", {0.8315, 0.8172, 0.7958, 1}, {0.2171, 0.2099, 0.2027, 1}},
};

// Rounding to four places can be off by 5e-5, so 6e-5 just covers it. Alpha is written in full and
// gets almost no room.
void expectNear(const Colour &got, const Colour &want) {
    EXPECT_NEAR(got.r, want.r, 6e-5);
    EXPECT_NEAR(got.g, want.g, 6e-5);
    EXPECT_NEAR(got.b, want.b, 6e-5);
    EXPECT_NEAR(got.a, want.a, 1e-12);
}

TEST(MVColorTable, EveryColourInBothAppearances) {
    const auto &all = MVColor::all();
    // Checked first because the loop indexes the expected table by the same i; a new colour needs
    // a row at the same position.
    ASSERT_EQ(all.size(), std::size(kFixed));
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(kFixed[i].member);
        EXPECT_EQ(all[i].member, kFixed[i].member);
        const MVColor::Ref &c = all[i].colour();
        EXPECT_EQ(c->name(), std::string("MVColor.") + kFixed[i].member);
        expectNear(c->resolve(Appearance::light), kFixed[i].light);
        expectNear(c->resolve(Appearance::dark), kFixed[i].dark);
        // Neither light nor dark: the light value.
        expectNear(c->resolve(Appearance::other), kFixed[i].light);
    }
}

TEST(MVColorTable, ExactValuesAndAlphaRules) {
    // Compared by byte, without the table's rounding: 0x1E is 30, and 30 / 255 is about 0.1176.
    Colour w = MVColor::ns::window()->resolve(Appearance::dark);
    EXPECT_DOUBLE_EQ(w.r, 0x1E / 255.0);
    EXPECT_DOUBLE_EQ(w.g, 0x1D / 255.0);
    EXPECT_DOUBLE_EQ(w.b, 0x1B / 255.0);
    auto edgeL = MVColor::ns::controlEdge()->resolve(Appearance::light);
    auto edgeD = MVColor::ns::controlEdge()->resolve(Appearance::dark);
    // Setting both alphas to 1 leaves only red, green and blue to compare: the edge keeps its
    // colour and changes only its alpha.
    EXPECT_EQ(edgeL.withAlpha(1), edgeD.withAlpha(1));
    EXPECT_DOUBLE_EQ(edgeL.a, 0.18);
    EXPECT_DOUBLE_EQ(edgeD.a, 0.4);
    // The opposite case: the colour changes and the alpha stays 0.12.
    EXPECT_NE(MVColor::ns::okFill()->resolve(Appearance::light).r,
              MVColor::ns::okFill()->resolve(Appearance::dark).r);
    EXPECT_EQ(MVColor::ns::okFill()->resolve(Appearance::light).a, 0.12);
    EXPECT_EQ(MVColor::ns::okFill()->resolve(Appearance::dark).a, 0.12);
    auto tagL = MVColor::ns::corvexTagFill()->resolve(Appearance::light);
    auto tagD = MVColor::ns::corvexTagFill()->resolve(Appearance::dark);
    EXPECT_EQ(tagL.withAlpha(0), tagD.withAlpha(0));
    EXPECT_NE(tagL.a, tagD.a);
    // Opaque although it matches a translucent colour over another: in light, separator over
    // sidebar gives red 0 × 0.09 + 0.9137 × 0.91 ≈ 0.8315, the table's value.
    EXPECT_EQ(MVColor::ns::sidebarBorder()->resolve(Appearance::light).a, 1);
    EXPECT_EQ(MVColor::ns::sidebarBorder()->resolve(Appearance::dark).a, 1);
}

// Flattening worked out by hand from the two colours' bytes.
TEST(MVColorTable, FlattenAgainstItsArithmetic) {
    for (Appearance a : {Appearance::light, Appearance::dark}) {
        bool dark = a == Appearance::dark;
        // The separator's own alpha; its colour is white in dark and black in light.
        double alpha = dark ? 0.08 : 0.09;
        double top = dark ? 1.0 : 0.0;
        double lower[3] = {dark ? 0x26 / 255.0 : 0xE9 / 255.0, dark ? 0x24 / 255.0 : 0xE5 / 255.0,
                           dark ? 0x22 / 255.0 : 0xDF / 255.0};
        Colour got =
            MVColor::flatten(MVColor::ns::separator(), MVColor::ns::sidebar(), a)->resolve(a);
        // The usual mix, top × alpha + lower × (1 − alpha). In dark, red is 0.08 + 0.1490 × 0.92 ≈
        // 0.2171.
        EXPECT_DOUBLE_EQ(got.r, top * alpha + lower[0] * (1 - alpha));
        EXPECT_DOUBLE_EQ(got.g, top * alpha + lower[1] * (1 - alpha));
        EXPECT_DOUBLE_EQ(got.b, top * alpha + lower[2] * (1 - alpha));
        EXPECT_EQ(got.a, 1);
    }
    // A missing colour: the lower colour as it was given.
    EXPECT_EQ(MVColor::flatten(nullptr, MVColor::ns::sidebar(), Appearance::dark),
              MVColor::ns::sidebar());
}

TEST(MVColorTable, OneObjectPerMemberAcrossThreads) {
    // Each thread writes only its own slot and the slots are read after the joins, so no lock is
    // needed.
    const MVColor::Ref *seen[4] = {};
    std::thread threads[4];
    for (int i = 0; i < 4; ++i)
        threads[i] = std::thread([&seen, i] { seen[i] = &MVColor::ns::brand(); });
    for (auto &t : threads)
        t.join();
    for (auto *p : seen)
        EXPECT_EQ(p->get(), MVColor::ns::brand().get());
}

// Colours are 0xRRGGBB with the alpha kept apart, since it can differ between light and dark.
struct ThemeRow {
    const char *member;
    uint32_t light, dark;
    double alpha, darkAlpha;
};

const ThemeRow kTheme[] = {
    {"separator", 0x000000, 0xFFFFFF, 0.09, 0.08},
    {"panelOutline", 0x000000, 0xFFFFFF, 0.22, 0.16},
    {"onAccent", 0xFFFFFF, 0x1D1B19, 1, 1},
    {"control", 0xFFFFFF, 0x4A4744, 1, 1},
    {"switchTrack", 0xDAD6D0, 0x48453F, 1, 1},
    {"selection", 0x000000, 0xFFFFFF, 0.07, 0.08},
    {"okBackground", 0x34A853, 0x5FD08F, 0.12, 0.12},
    {"amberBackground", 0xE6961E, 0xF2B35B, 0.14, 0.14},
    {"badBackground", 0xC2372F, 0xFF7B72, 0.1, 0.12},
    {"dotLive", 0x34A853, 0x34A853, 1, 1},
    {"dotPaused", 0xE6961E, 0xE6961E, 1, 1},
    {"dotFault", 0xE5484D, 0xE5484D, 1, 1},
    {"knob", 0xFFFFFF, 0xFFFFFF, 1, 1},
    {"knobOnDark", 0xFFFFFF, 0x1D1B19, 1, 1},
    {"setupCard", 0xF1EDE6, 0x2A2420, 1, 1},
    {"setupText", 0x1C1712, 0xF6EEE2, 1, 1},
    {"setupText2", 0x6B6157, 0xB5A999, 1, 1},
    {"setupText3", 0x8E847A, 0x8F8478, 1, 1},
    {"setupSeparator", 0x3C2814, 0xFFFFFF, 0.1, 0.08},
    {"setupTile", 0xEFE9E0, 0x2E2823, 1, 1},
    {"setupOnAccent", 0xFFFFFF, 0x1C1712, 1, 1},
    {"artPink", 0xF06FA8, 0xF06FA8, 1, 1},
};

// Splits 0xRRGGBB into quotients of 255: 0xF06FA8 gives 240, 111 and 168 over 255. The masks drop
// higher bits.
Colour bytes(uint32_t rgb, double alpha) {
    return {((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, alpha};
}

TEST(ThemeColours, OwnColoursInBothAppearances) {
    const auto &own = Theme::own();
    ASSERT_EQ(own.size(), std::size(kTheme));
    for (size_t i = 0; i < own.size(); ++i) {
        SCOPED_TRACE(kTheme[i].member);
        EXPECT_EQ(own[i].member, kTheme[i].member);
        const Theme::Ref &c = own[i].colour();
        EXPECT_EQ(c->name(), std::string("corvex.") + kTheme[i].member);
        // Exact equality needs the theme to turn its bytes into quotients just as the helper above
        // does.
        EXPECT_EQ(c->resolve(Appearance::light), bytes(kTheme[i].light, kTheme[i].alpha));
        EXPECT_EQ(c->resolve(Appearance::dark), bytes(kTheme[i].dark, kTheme[i].darkAlpha));
        EXPECT_EQ(c->resolve(Appearance::other), bytes(kTheme[i].light, kTheme[i].alpha));
        // Addresses are compared: a second call must return the same stored reference, not a fresh
        // one.
        EXPECT_EQ(&c, &own[i].colour());
    }
}

TEST(ThemeColours, AliasesAreTheNamedColoursThemselves) {
    // Pointers are compared, so an equal copy would fail. Being the same object, an alias also
    // keeps its MVColor name instead of a corvex one.
    EXPECT_EQ(Theme::window().get(), MVColor::ns::window().get());
    EXPECT_EQ(Theme::setupWindow().get(), MVColor::ns::setupWindow().get());
    EXPECT_EQ(Theme::text3()->name(), "MVColor.text3");
}

TEST(ThemeColours, NamedMakesANewColourEachCall) {
    auto a = Theme::named("card", 0x111111, 0x222222);
    auto b = Theme::named("card", 0x111111, 0x222222);
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(a->name(), "corvex.card");
    EXPECT_EQ(a->resolve(Appearance::dark).a, 1);
    auto c = Theme::named("card", 0x111111, 0x222222, 0.5, 0.25);
    EXPECT_EQ(c->resolve(Appearance::light).a, 0.5);
    EXPECT_EQ(c->resolve(Appearance::dark).a, 0.25);
    // With one alpha given, dark takes the light one; with none, both are 1.
    auto d = Theme::named("card", 0x111111, 0x222222, 0.5);
    EXPECT_EQ(d->resolve(Appearance::dark).a, 0.5);
    // Bits above the low 24 are ignored.
    EXPECT_EQ(Theme::named("x", 0x1FF0000, 0)->resolve(Appearance::light), bytes(0xFF0000, 1));
}

TEST(ThemeFonts, NumericWeightsPickTheNamedWeight) {
    using namespace mw::ui::FontWeight;
    struct Case {
        double in;
        int out;
    };
    // Each limit, 350, 450, 550 and 650, belongs to the heavier weight: 349.9 is light and 350
    // regular. NaN is below no limit and ends up bold.
    for (Case c : {Case{100, light}, Case{349.9, light}, Case{350, regular}, Case{449.9, regular},
                   Case{450, medium}, Case{549, medium}, Case{550, semibold}, Case{650, bold},
                   Case{900, bold}, Case{NAN, bold}}) {
        EXPECT_EQ(Fonts::weightFor(c.in), c.out) << c.in;
    }
    EXPECT_EQ(Fonts::system(13).weight, regular);
    EXPECT_EQ(Fonts::regular11_5().size, 11.5);
    EXPECT_TRUE(Fonts::digits11().tabularDigits);
    EXPECT_EQ(Fonts::semibold24().weight, semibold);
}

TEST(ThemeText, LabelsAndCaptions) {
    Label wrapping = TextStyle::label("Hello", Fonts::regular13(), Theme::text1(), true);
    // Only a wrapping label gets a wrap width and its own compression resistance; a plain one
    // keeps 0 and the default.
    EXPECT_EQ(wrapping.preferredMaxLayoutWidth, 260);
    EXPECT_EQ(wrapping.horizontalCompressionResistance, 250);
    EXPECT_FALSE(wrapping.editable);
    EXPECT_FALSE(wrapping.autoresizingConstraints);
    Label plain = TextStyle::label("Hello", Fonts::regular13(), Theme::text1(), false);
    EXPECT_EQ(plain.preferredMaxLayoutWidth, 0);
    EXPECT_EQ(plain.horizontalCompressionResistance, Label::defaultCompressionResistance);

    StyledText caption = TextStyle::captionText("EDGES");
    EXPECT_EQ(caption.font, mw::ui::Font::system(11, mw::ui::FontWeight::semibold));
    EXPECT_EQ(caption.colour.get(), Theme::text3().get());
    Label captionLabel = TextStyle::captionLabel("EDGES");
    // The caption's text lives in the attributed string, so the plain content stays empty.
    EXPECT_EQ(captionLabel.content.text, "");
    ASSERT_TRUE(captionLabel.attributed);
    EXPECT_EQ(captionLabel.attributed->text, "EDGES");
    // Attributed text holds a colour already resolved for one appearance, so a change of
    // appearance needs a new one.
    EXPECT_EQ(caption.attributed(Appearance::dark).colour,
              MVColor::ns::text3()->resolve(Appearance::dark));
}

TEST(ThemeMotion, ReduceMotionIsReadEveryTime) {
    mw::ui::setReduceMotionOverride(true);
    // No reset lies between the two readings, so a cached answer would fail the second.
    EXPECT_TRUE(Theme::reduceMotion());
    mw::ui::setReduceMotionOverride(false);
    EXPECT_FALSE(Theme::reduceMotion());
    // Removes the override, which would otherwise carry over into later tests.
    mw::ui::setReduceMotionOverride(std::nullopt);
}

TEST(DesignTokens, StylesAndScale) {
    EXPECT_EQ(MVType::semibold13.font(), mw::ui::Font::system(13, mw::ui::FontWeight::semibold));
    EXPECT_FALSE(MVType::semibold13 == MVType::regular13);
    MVType::Style nan{NAN, MVType::Weight::bold};
    // Styles compare sizes as floating-point numbers, so a style with a NaN size is not even equal
    // to itself.
    EXPECT_FALSE(nan == nan);
    // Size grows in proportion here: 37 at 800, and twice that, 74, at 1600.
    EXPECT_EQ(MVType::scaled(800), (MVType::Style{37, MVType::Weight::bold}));
    EXPECT_EQ(MVType::scaled(1600).size, 74);
    // These hold at compile time, so a wrong value stops the build instead of failing a run.
    static_assert(MVType::fontWeight(MVType::Weight::bold) == mw::ui::FontWeight::bold);
    static_assert(MVLayout::windowSize.width == 1000 && MVLayout::cardSize.height == 420);
    EXPECT_EQ(MVType::sizePair, (std::pair<double, double>{20, 26}));
}

} // namespace
} // namespace corvex
