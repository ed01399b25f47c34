/*
 * Checks the small controls (switch, primary button, pill, tag and icon tile) by what they draw
 * and how they answer input. Most tests put one control in a Stage window, pick an appearance, and
 * compare pixels with the palette colour resolved for it. Input tests send mouse events through
 * the Stage's server or call the control directly, then count actions, notifications and the keys
 * that reach a KeySink superview. The first tile test passes its own stroke function, which
 * records its arguments in a global that the test clears before each drawing.
 */
#include "receiver/uikit/controls.h"

#include "platform/ui/canvas.h"
#include "receiver/uikit/glyphs/glyphs.h"
#include "receiver/uikit/palette.h"
#include "tests/receiver/uikit/stage.h"
#include "tests/support/ui_fonts.h"

#include <gtest/gtest.h>

namespace {

using mw::ui::Appearance;
using mw::ui::Colour;
using mw::ui::ControlState;
using mw::ui::Event;
using mw::ui::Pixel;
using mw::ui::Rect;
using uikittest::near;
using uikittest::px;
using uikittest::Stage;

// In light, and in dark while off, the knob is white; only a dark switch that is on has a dark
// knob. An appearance that is neither light nor dark uses the light colours.
TEST(MVSwitch, TrackAndKnobFollowStateAndAppearance) {
    const struct {
        Appearance appearance;
        bool on;
        Colour track, knob;
    } cases[] = {
        {Appearance::light, false, mw_ui_colour_light(MW_UI_TRACK), {1, 1, 1, 1}},
        {Appearance::light, true, mw_ui_colour_light(MW_UI_ACCENT), {1, 1, 1, 1}},
        {Appearance::dark, false, mw_ui_colour_dark(MW_UI_TRACK), {1, 1, 1, 1}},
        {Appearance::dark, true, mw_ui_colour_dark(MW_UI_ACCENT), Colour::hex(0x1D1B19)},
        {Appearance::other, true, mw_ui_colour_light(MW_UI_ACCENT), {1, 1, 1, 1}},
    };
    for (const auto &c : cases) {
        auto sw = std::make_shared<MVSwitch>();
        sw->setOn(c.on);
        Stage s(sw, c.appearance, {40, 24});
        // The track is 32 by 19, so the knob's centre is 9.5 from the left when off and 32 - 9.5 =
        // 22.5 when on. The track is sampled at the opposite end, where the knob cannot cover it.
        double knobX = c.on ? 22.5 : 9.5, trackX = c.on ? 4 : 28;
        EXPECT_TRUE(near(s.at(knobX, 9.5), px(c.knob))) << c.on;
        EXPECT_TRUE(near(s.at(trackX, 9.5), px(c.track))) << c.on;
        EXPECT_EQ(s.at(0.5, 0.5).a, 0); // outside the rounded track
        EXPECT_EQ(s.at(35, 9.5).a, 0);  // beyond 32 wide
    }
}

TEST(MVSwitch, DisabledFadesTrackAndKnobTogether) {
    for (bool on : {false, true}) {
        auto sw = std::make_shared<MVSwitch>();
        sw->setOn(on);
        sw->setEnabled(false);
        Stage s(sw, Appearance::light, {40, 24});
        double knobX = on ? 22.5 : 9.5, trackX = on ? 4 : 28;
        // Composed once at 40 %: the knob does not let the track under it darken it.
        EXPECT_TRUE(near(s.at(knobX, 9.5), Pixel{255, 255, 255, 102})) << on;
        Colour track = mw_ui_colour_light(on ? MW_UI_ACCENT : MW_UI_TRACK);
        EXPECT_TRUE(near(s.at(trackX, 9.5), px(track.withAlpha(0.4)))) << on;
    }
}

// A superview that records the keys that reach it.
struct KeySink : mw::ui::View {
    int keys = 0;
    // Flipped, so a switch at the origin sits in the top left corner, where InputTable's click at
    // (10, 10) lands.
    KeySink() : View(Rect::make(0, 0, 100, 40), "sink") { setFlipped(true); }
    void keyDown(const Event &) override { ++keys; }
};

Event key(const char *characters, uint16_t code) {
    return Event::key(Event::Type::keyDown, code, characters);
}

// Each row starts with a new switch that is off, so "toggles" is also the state expected at the
// end. Return does not work the switch: enabled, it hands the key to its superview, while
// disabled, it swallows the key and passes nothing on.
TEST(MVSwitch, InputTable) {
    enum Input { click, space, press, perform, returnKey };
    const struct {
        bool enabled;
        Input input;
        bool toggles;
        bool passedOn;
    } cases[] = {
        {true, click, true, false},     {true, space, true, false},
        {true, press, true, false},     {true, perform, true, false},
        {true, returnKey, false, true}, {false, click, false, false},
        {false, space, false, false},   {false, press, false, false},
        {false, perform, false, false}, {false, returnKey, false, false},
    };
    for (const auto &c : cases) {
        auto sink = std::make_shared<KeySink>();
        auto sw = std::make_shared<MVSwitch>();
        sink->addSubview(sw);
        int sent = 0, posted = 0;
        sw->setAction([&](mw::ui::Control &) { ++sent; });
        sw->setValueChangedHandler([&](MVSwitch &) { ++posted; });
        sw->setEnabled(c.enabled);
        Stage s(sink, Appearance::light, {100, 40});
        switch (c.input) {
        case click:
            // A click needs both events at the same point, sent through the server so that the
            // window's own hit testing and focus handling take part.
            s.server.injectMouse(Event::Type::leftMouseDown, s.screen(10, 10));
            s.server.injectMouse(Event::Type::leftMouseUp, s.screen(10, 10));
            break;
        case space:
            sw->keyDown(key(" ", mw::ui::KeyCode::space));
            break;
        case press:
            // The return value tells assistive software whether the press did anything, so a
            // disabled switch must answer false.
            EXPECT_EQ(sw->accessibilityPerformPress(), c.enabled);
            break;
        case perform:
            sw->performClick();
            break;
        case returnKey:
            sw->keyDown(key("\r", mw::ui::KeyCode::returnKey));
            break;
        }
        std::string what = std::to_string(c.enabled) + "/" + std::to_string(int(c.input));
        EXPECT_EQ(sw->isOn(), c.toggles) << what;
        // A user's toggle reaches both listeners, the control's action and the value-changed
        // handler, once each.
        EXPECT_EQ(sent, c.toggles ? 1 : 0) << what;
        EXPECT_EQ(posted, c.toggles ? 1 : 0) << what;
        EXPECT_EQ(sw->accessibilityValue(), c.toggles ? "1" : "0") << what;
        EXPECT_EQ(sink->keys, c.passedOn ? 1 : 0) << what;
        if (c.input == click) {
            // Clicking an enabled switch also gives it the keyboard focus; a disabled one must not
            // take it.
            EXPECT_EQ(s.window.firstResponder() == sw.get(), c.enabled) << what;
        }
    }
}

TEST(MVSwitch, SameValuePostsNothingAndMixedIsOff) {
    auto sw = std::make_shared<MVSwitch>();
    int posted = 0;
    sw->setValueChangedHandler([&](MVSwitch &) { ++posted; });
    Stage s(sw, Appearance::light, {40, 24});
    // Drawing once clears the redraw flag left from putting the view in the window; without this
    // the needsDisplay check below could not tell whether setOn(false) had set it.
    s.window.updateBacking();
    sw->setOn(false);
    sw->setState(ControlState::off);
    EXPECT_EQ(posted, 0);
    EXPECT_FALSE(sw->needsDisplay());
    sw->setState(ControlState::on);
    EXPECT_EQ(posted, 1);
    EXPECT_TRUE(sw->needsDisplay());
    EXPECT_EQ(sw->state(), ControlState::on);
    // A switch has only two states, so mixed is stored as off. Coming from on, that is a real
    // change and posts a second time.
    sw->setState(ControlState::mixed);
    EXPECT_FALSE(sw->isOn());
    EXPECT_EQ(sw->state(), ControlState::off);
    EXPECT_EQ(posted, 2);
}

TEST(MVSwitch, LabelAndSize) {
    MVSwitch sw;
    EXPECT_EQ(sw.intrinsicContentSize(), (mw::ui::Size{32, 19}));
    EXPECT_EQ(sw.accessibilityLabel(), "");
    sw.setAccessibilityLabelString("Keep awake");
    EXPECT_EQ(sw.accessibilityLabel(), "Keep awake");
    EXPECT_TRUE(sw.acceptsFirstResponder());
    sw.setEnabled(false);
    // A disabled switch leaves the keyboard loop.
    EXPECT_FALSE(sw.acceptsFirstResponder());
}

// Sizes 0 to 2 have metrics of their own, and 5, which is outside them, falls back to those of
// size 0. The width is the measured title plus the inset on both sides, rounded up.
TEST(MVPrimaryButton, SizesMeasureAndDraw) {
    mwtest::useAppFonts();
    const struct {
        long size;
        double inset, height, radius;
        double fontSize;
        int weight;
    } cases[] = {
        {0, 10, 22, 6, 13, 400},
        {1, 14, 28, 7, 13, 400},
        {2, 17.7, 30.2, 7.3, 14, 500},
        {5, 10, 22, 6, 13, 400},
    };
    for (const auto &c : cases) {
        auto b = MVPrimaryButton::make("Open", c.size);
        mw::ui::Font f = MVPrimaryButton::metrics(c.size).font;
        EXPECT_EQ(f.size, c.fontSize) << c.size;
        EXPECT_EQ(f.weight, c.weight) << c.size;
        double tw = mw::ui::measureText("Open", f).width;
        EXPECT_EQ(b->intrinsicContentSize(), (mw::ui::Size{std::ceil(2 * c.inset + tw), c.height}))
            << c.size;
        b->setFrame(Rect::make(0, 0, 100, c.height));
        Stage s(b, Appearance::light, {110, 40});
        Colour accent = mw_ui_colour_light(MW_UI_ACCENT);
        // The corner is cut by the size's radius: at 45° the curve passes r(1 − 1/√2) in.
        double cut = c.radius * (1 - 1 / std::sqrt(2.0));
        // For size 1 the radius 7 gives a cut of about 2.05, so the diagonal point at 1.3 must be
        // clear and the one at 3.05 filled. A radius that is clearly wrong fails one of the two.
        EXPECT_EQ(s.at(cut - 0.75, cut - 0.75).a, 0) << c.size;
        EXPECT_TRUE(near(s.at(cut + 1, cut + 1), px(accent), 3)) << c.size;
        EXPECT_TRUE(near(s.at(50, c.height - 0.5), px(accent))) << c.size;
        EXPECT_EQ(s.at(50, c.height + 1).a, 0) << c.size;
    }
    // Size 5 draws exactly as size 0.
    auto zero = MVPrimaryButton::make("Open", 0), five = MVPrimaryButton::make("Open", 5);
    zero->setFrame(Rect::make(0, 0, 80, 22));
    five->setFrame(Rect::make(0, 0, 80, 22));
    Stage a(zero, Appearance::dark, {80, 22}), b(five, Appearance::dark, {80, 22});
    // Two samples per point each way, 160 by 44 in all, compared exactly, since both buttons
    // should run the same drawing.
    for (double y = 0.25; y < 22; y += 0.5)
        for (double x = 0.25; x < 80; x += 0.5)
            ASSERT_EQ(a.at(x, y), b.at(x, y)) << x << "," << y;
}

TEST(MVPrimaryButton, TitleInOnAccentAndPressedDarkens) {
    mwtest::useAppFonts();
    auto b = MVPrimaryButton::make("MMMM", 1);
    b->setFrame(Rect::make(0, 0, 120, 28));
    Stage s(b, Appearance::dark, {120, 28});
    // Some title pixel is the dark on-accent colour.
    Pixel onAccent = px(mw_ui_colour_dark(MW_UI_ON_ACCENT));
    // Glyph edges are blended with the fill and their place depends on the font, so the middle of
    // the button is searched for one pixel of full ink instead of testing a fixed point.
    bool found = false;
    for (double x = 30; x < 90 && !found; x += 0.5)
        for (double y = 8; y < 20 && !found; y += 0.5)
            found = near(s.at(x, y), onAccent, 8);
    EXPECT_TRUE(found);
    Colour accent = mw_ui_colour_dark(MW_UI_ACCENT);
    // The point is left of the title, so the bare fill is compared. It is read between press and
    // release, because the darker look, each channel times 0.88, lasts only while the button is
    // down.
    s.server.injectMouse(Event::Type::leftMouseDown, s.screen(4, 14));
    Pixel pressed = s.at(4, 14);
    EXPECT_TRUE(near(pressed, px({accent.r * 0.88, accent.g * 0.88, accent.b * 0.88, 1})));
    s.server.injectMouse(Event::Type::leftMouseUp, s.screen(4, 14));
    EXPECT_TRUE(near(s.at(4, 14), px(accent)));
}

// Return clicks when the button is enabled and is either the default or has "\r" as its key
// equivalent. Other keys go on to the superview, and so does Return on a disabled button, unlike
// with MVSwitch, which swallows it.
TEST(MVPrimaryButton, ReturnRules) {
    enum Kind { defaultButton, equivalentOnly, neither };
    const struct {
        Kind kind;
        bool enabled;
        const char *characters;
        bool clicks;
        bool passedOn;
    } cases[] = {
        {defaultButton, true, "\r", true, false}, {equivalentOnly, true, "\r", true, false},
        {neither, true, "\r", false, true},       {defaultButton, false, "\r", false, true},
        {defaultButton, true, "x", false, true},
    };
    for (const auto &c : cases) {
        auto sink = std::make_shared<KeySink>();
        auto b = MVPrimaryButton::make("Go");
        sink->addSubview(b);
        int sent = 0;
        b->setAction([&](mw::ui::Control &) { ++sent; });
        if (c.kind == defaultButton) b->setIsDefaultButton(true);
        if (c.kind == equivalentOnly) b->setKeyEquivalent("\r");
        b->setEnabled(c.enabled);
        // The key code is 0 in each row, so the characters alone must decide.
        b->keyDown(key(c.characters, 0));
        EXPECT_EQ(sent, c.clicks ? 1 : 0) << int(c.kind) << c.enabled;
        EXPECT_EQ(sink->keys, c.passedOn ? 1 : 0) << int(c.kind) << c.enabled;
    }
    MVPrimaryButton b("Go", 0, nullptr);
    b.setIsDefaultButton(true);
    // Being the default is kept as the key equivalent itself, so clearing the flag also removes
    // the "\r".
    EXPECT_EQ(b.keyEquivalent(), "\r");
    b.setIsDefaultButton(false);
    EXPECT_EQ(b.keyEquivalent(), "");
}

TEST(MVPill, CapsuleOfHalfTheHeightAtAnyWidth) {
    Colour fill = mw_flatten_over_group_in(mw_ui_colour_light(MW_UI_OK_FILL), Appearance::light);
    for (double w : {20.0, 44.0, 160.0}) {
        auto pill = MVPill::okPill("");
        pill->setFrame(Rect::make(0, 0, w, 20));
        Stage s(pill, Appearance::light, {w + 10, 30});
        // Inside the left end's circle about (10, 10), outside a smaller radius's corner.
        EXPECT_TRUE(near(s.at(1.5, 10), px(fill))) << w;
        // The end's circle has radius 10 about (10, 10), and (1.5, 2) is about 11.7 from there, so
        // it is outside. With a radius of 5 about (5, 5) the distance would be 4.6 and the point
        // filled.
        EXPECT_LT(s.at(1.5, 2).a, 40) << w;
        EXPECT_TRUE(near(s.at(w / 2, 0.5), px(fill), 3)) << w;
        EXPECT_LT(s.at(w - 1.5, 18).a, 40) << w;
    }
}

// Styles 0 to 3 are the known ones; the values on either side, and one far out, must pick the
// neutral colours instead of failing. The text is empty, so the sample in the centre meets no ink.
TEST(MVPill, StylesFillFlattenedAndOutsideStylesDrawNeutral) {
    const struct {
        long style;
        int fill, ink;
    } cases[] = {
        {0, MW_UI_OK_FILL, MW_UI_OK},         {1, MW_UI_AMBER_FILL, MW_UI_AMBER},
        {2, MW_UI_BAD_FILL, MW_UI_BAD},       {3, MW_UI_SELECTION, MW_UI_TEXT2},
        {4, MW_UI_SELECTION, MW_UI_TEXT2},    {-1, MW_UI_SELECTION, MW_UI_TEXT2},
        {1000, MW_UI_SELECTION, MW_UI_TEXT2},
    };
    for (Appearance a : {Appearance::light, Appearance::dark})
        for (const auto &c : cases) {
            auto pill = std::make_shared<MVPill>("", c.style);
            EXPECT_EQ(pill->fillColour()->name(), mw_ui_colour_name(c.fill));
            EXPECT_EQ(pill->inkColour()->name(), mw_ui_colour_name(c.ink));
            pill->setFrame(Rect::make(0, 0, 40, 20));
            Stage s(pill, a, {40, 20});
            Pixel got = s.at(20, 10);
            EXPECT_EQ(got.a, 255) << c.style; // opaque even over nothing
            // The palette's fill is flattened over the group's colour for the same appearance
            // before it is painted, so the pill looks the same whatever lies under it.
            EXPECT_TRUE(near(got, px(mw_flatten_over_group_in(mw_ui_colour_resolve(c.fill, a), a))))
                << c.style;
        }
}

TEST(MVPill, SizesFactoriesAndPass) {
    mwtest::useAppFonts();
    auto pill = MVPill::amberPill("Waiting");
    mw::ui::Size t = mw::ui::measureText("Waiting", MVPill::font());
    // The padding is 16 across and 4 down in total, and each sum is rounded up after it is added.
    EXPECT_EQ(pill->intrinsicContentSize(),
              (mw::ui::Size{std::ceil(t.width + 16), std::ceil(t.height + 4)}));
    EXPECT_EQ(MVPill::okPill("a")->style(), 0);
    EXPECT_EQ(MVPill::badPill("a")->style(), 2);
    EXPECT_EQ(MVPill::neutralPill("a")->style(), 3);
    auto pass = MVPass::passWithText("Paired");
    EXPECT_EQ(pass->text(), "✓ Paired");
    EXPECT_EQ(pass->style(), 0);
    // The tick and its space are put in front even when the text is empty.
    EXPECT_EQ(MVPass::passWithText("")->text(), "✓ ");
}

TEST(MVTag, SizeFillAndDefaultText) {
    mwtest::useAppFonts();
    auto tag = std::make_shared<MVTag>();
    EXPECT_EQ(tag->text(), "CorVex");
    mw::ui::Size t = mw::ui::measureText("CorVex", MVTag::font());
    mw::ui::Size want{std::ceil(t.width + 12), std::ceil(t.height + 2)};
    EXPECT_EQ(tag->intrinsicContentSize(), want);
    tag->setFrame(Rect{{0, 0}, want});
    for (Appearance a : {Appearance::light, Appearance::dark}) {
        Stage s(tag, a, {want.width + 4, want.height + 4});
        // The translucent fill over nothing, inside the radius-5 corner; beyond it nothing.
        Colour fill = mw_ui_colour_resolve(MW_UI_CORVEX_TAG_FILL, a);
        // (A faint fill read back from premultiplied pixels is a few steps off.)
        EXPECT_TRUE(near(s.at(3, 3), px(fill), 4)) << int(a);
        EXPECT_EQ(s.at(0.25, 0.25).a, 0);
        // The text is in the tag colour somewhere, drawn over its fill.
        Colour ink = mw_ui_colour_resolve(MW_UI_CORVEX_TAG, a);
        // Starts above 3 × 255 = 765, the largest sum the three channel differences can reach, so
        // the first sample replaces it.
        int best = 999;
        for (double x = 6; x < want.width - 6; x += 0.5)
            for (double y = 1; y < want.height - 1; y += 0.5) {
                Pixel p = s.at(x, y);
                best = std::min(best, std::abs(p.r - px(ink).r) + std::abs(p.g - px(ink).g) +
                                          std::abs(p.b - px(ink).b));
            }
        // About 10 per channel: thin strokes are blended with the fill and may never reach the
        // exact ink.
        EXPECT_LT(best, 30) << int(a);
    }
}

} // namespace

namespace {

struct Stroked {
    // -1 means that no stroke has been recorded, since real glyph numbers start at 0.
    int glyph = -1;
    Colour colour;
    Rect square;
    int count = 0;
};
Stroked g_stroked;

// Fills the whole square instead of drawing a glyph, so a single sample in the middle shows the
// colour that the tile passed in.
void recordStroke(mw::ui::Canvas &canvas, int glyph, Colour colour, const Rect &square) {
    g_stroked = {glyph, colour, square, g_stroked.count + 1};
    canvas.fillRect(square, colour);
}

TEST(MVTile, TileFillAndTheGlyphInTheFirstTextColour) {
    for (Appearance a : {Appearance::light, Appearance::dark}) {
        auto tile = std::make_shared<MVTile>(3, recordStroke);
        EXPECT_EQ(tile->intrinsicContentSize(), (mw::ui::Size{28, 28}));
        g_stroked = {};
        Stage s(tile, a, {30, 30});
        // The square is inset by (28 - 18) / 2 = 5, so x = 2.5 lies in the tile's own margin, and
        // (14, 14) below lies in the square.
        EXPECT_TRUE(near(s.at(2.5, 14), px(mw_ui_colour_resolve(MW_UI_TILE, a))));
        EXPECT_EQ(s.at(0.25, 0.25).a, 0); // the radius-7 corner
        EXPECT_TRUE(near(s.at(14, 14), px(mw_ui_colour_resolve(MW_UI_TEXT1, a))));
        EXPECT_EQ(g_stroked.glyph, 3);
        EXPECT_EQ(g_stroked.square, Rect::make(5, 5, 18, 18));
        tile->setGlyph(6);
        EXPECT_TRUE(tile->needsDisplay());
        // Reading a pixel makes the stage draw again; until then the record still holds glyph 3.
        // The redraw flag has to be checked before this.
        s.at(0, 0);
        EXPECT_EQ(g_stroked.glyph, 6);
    }
    // A null glyph stroke leaves the tile only its background.
    auto bare = std::make_shared<MVTile>(0, nullptr);
    Stage s(bare, Appearance::light, {30, 30});
    EXPECT_TRUE(near(s.at(14, 14), px(mw_ui_colour_light(MW_UI_TILE))));
}

// A plain tile strokes the glyph kit's glyph: first-text ink inside the 18-pt square only, and
// each glyph its own picture.
TEST(MVTile, APlainTileDrawsTheKitsGlyph) {
    for (Appearance a : {Appearance::light, Appearance::dark}) {
        const Pixel ink = px(mw_ui_colour_resolve(MW_UI_TEXT1, a));
        std::vector<std::vector<bool>> masks;
        for (int g = 0; g < MW_GLYPH_COUNT; ++g) {
            SCOPED_TRACE(testing::Message() << "glyph " << g);
            // Each glyph gets a new tile and stage, so no ink from the one before can enter its
            // mask.
            Stage s(std::make_shared<MVTile>(g), a, {28, 28});
            std::vector<bool> mask;
            int inside = 0, outside = 0;
            for (int y = 0; y < 28; ++y)
                for (int x = 0; x < 28; ++x) {
                    // The wide tolerance of 24 counts pixels that are nearly full ink, because
                    // thin lines seldom cover a whole pixel.
                    bool inked = near(s.at(x + 0.5, y + 0.5), ink, 24);
                    mask.push_back(inked);
                    // The round caps reach at most half a line width past the square.
                    bool in = x >= 4 && x < 24 && y >= 4 && y < 24;
                    (in ? inside : outside) += inked;
                }
            EXPECT_GT(inside, 12);
            EXPECT_EQ(outside, 0);
            masks.push_back(mask);
        }
        for (int g = 1; g < MW_GLYPH_COUNT; ++g)
            EXPECT_NE(masks[g], masks[g - 1]) << "glyphs " << g - 1 << " and " << g;
    }
}

TEST(MVPrimaryButton, DisabledDrawsAtFortyPercent) {
    auto b = MVPrimaryButton::make("", 1);
    b->setFrame(Rect::make(0, 0, 60, 28));
    b->setEnabled(false);
    Stage s(b, Appearance::light, {60, 28});
    // The empty title leaves the middle bare, so the sample is the accent fill at 0.4 alone.
    EXPECT_TRUE(near(s.at(30, 14), px(mw_ui_colour_light(MW_UI_ACCENT).withAlpha(0.4)), 3));
}

} // namespace
