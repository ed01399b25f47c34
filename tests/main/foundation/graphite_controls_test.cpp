/*
 * Tests the switch, button and slider by what they draw and how they answer the mouse. A Stage
 * puts one control in a transparent window on an offscreen server; tests read pixels from that
 * window's backing and inject mouse events through the server. Theme colours are resolved for the
 * tested appearance and compared with a small tolerance. Sizes, content positions and knob
 * geometry are checked without a window. Text is measured with the app's fonts, so tests that
 * depend on titles load those first.
 */
#include "main/foundation/graphite_controls.h"

#include "main/foundation/glyphs.h"
#include "main/foundation/theme.h"
#include "platform/ui/application.h"
#include "platform/ui/canvas.h"
#include "platform/ui/offscreen_server.h"
#include "platform/ui/surface.h"
#include "tests/support/ui_fonts.h"

#include <gtest/gtest.h>

#include <cmath>

namespace corvex {
namespace {

using mw::ui::Appearance;
using mw::ui::Colour;
using mw::ui::Pixel;
using mw::ui::Rect;

Pixel px(Colour c) {
    auto b = [](double v) {
        // Rounds to the nearest step instead of cutting off: black at 12 % has alpha 30.6, which
        // becomes 31.
        return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
    };
    return {b(c.r), b(c.g), b(c.b), b(c.a)};
}

// The tolerance applies to each channel by itself, alpha included, and absorbs the rounding of
// blending.
bool near(Pixel a, Pixel b, int tol = 2) {
    return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol &&
           std::abs(a.a - b.a) <= tol;
}

// One window holding one control at (0, 0), on a white desktop, at scale 2; points are given
// y-down from the control's top left, as the controls draw.
struct Stage {
    // The server comes first because the application and the window are built on it; members are
    // destroyed in reverse order, so it also outlives them.
    mw::ui::OffscreenWindowServer server;
    mw::ui::Application app{server};
    mw::ui::Window window;
    mw::ui::ViewRef control;
    // A size of 0 takes the control's own frame; a larger one leaves room to see drawing outside
    // the control. The window is declared before the control, so the frame is read from c before c
    // is moved away.
    Stage(mw::ui::ViewRef c, Appearance appearance = Appearance::light, mw::ui::Size size = {0, 0})
        : window(Rect::make(0, 0, size.width > 0 ? size.width : c->frame().width(),
                            size.height > 0 ? size.height : c->frame().height()),
                 mw::ui::StyleMask::titled, &server),
          control(std::move(c)) {
        server.setScreens({{Rect::make(0, 0, 200, 100), Rect::make(0, 0, 200, 100), 2, "s"}});
        window.setAppearance(appearance);
        // With a clear background and no shadow, alpha 0 in the backing means that the control
        // drew nothing there.
        window.setOpaque(false);
        window.setBackgroundColour({0, 0, 0, 0});
        window.setHasShadow(false);
        window.setContentView(mw::ui::View::make());
        // Flipping the content view puts the control's (0, 0) at the window's top left, also when
        // the window is larger than the control.
        window.contentView()->setFlipped(true);
        window.contentView()->addSubview(control);
        window.makeKeyAndOrderFront();
    }
    // Of the window's own pixels (transparent where nothing is drawn).
    Pixel at(double x, double y) {
        // Brings the backing up to date first, so each read shows the control's present state.
        window.updateBacking();
        double h = window.contentRect().height();
        // The backing counts y from the bottom, hence the subtraction.
        return window.backing()->pixelAt({x, h - y});
    }
    // The window's origin is the screen's origin, so just y has to be turned over: in a 19 high
    // window, (10, 10) becomes (10, 9).
    mw::ui::Point screen(double x, double y) const {
        return {x, window.contentRect().height() - y};
    }
};

TEST(GraphiteSwitch, KnobAndTrackFollowStateAndAppearance) {
    struct Case {
        Appearance appearance;
        mw::ui::ControlState state;
        // The knob sits half the height, 9.5, from its end: 9.5 when off and 32 - 9.5 = 22.5 when
        // on.
        double knobX; // knob centre
        bool trackAccent;
        // The dark knob belongs to one case, on in the dark appearance, where it lies on the
        // accent track.
        bool knobDark;
    } cases[] = {
        {Appearance::light, mw::ui::ControlState::off, 9.5, false, false},
        {Appearance::light, mw::ui::ControlState::on, 22.5, true, false},
        {Appearance::dark, mw::ui::ControlState::off, 9.5, false, false},
        {Appearance::dark, mw::ui::ControlState::on, 22.5, true, true},
        {Appearance::light, mw::ui::ControlState::mixed, 9.5, false, false}, // mixed draws as off
    };
    for (const Case &c : cases) {
        auto sw = std::make_shared<GraphiteSwitch>(Rect::make(0, 0, 60, 40)); // larger: top left
        sw->setState(c.state);
        Stage s(sw, c.appearance);
        Colour knob = (c.knobDark ? Theme::knobOnDark() : Theme::knob())->resolve(c.appearance);
        Colour track =
            (c.trackAccent ? Theme::accent() : Theme::switchTrack())->resolve(c.appearance);
        EXPECT_TRUE(near(s.at(c.knobX, 9.5), px(knob))) << static_cast<int>(c.state);
        // Picks a point on the bare track. A knob at 9.5 reaches no further than 19, so 27 is
        // clear of it; one at 22.5 starts at 13, so 4 is.
        double otherSide = c.knobX < 16 ? 27 : 4;
        EXPECT_TRUE(near(s.at(otherSide, 9.5), px(track))) << static_cast<int>(c.state);
        EXPECT_EQ(s.at(45, 30).a, 0); // beyond 32 × 19 nothing is drawn
    }
}

TEST(GraphiteSwitch, ClicksToggleAndSendOnce) {
    auto sw = std::make_shared<GraphiteSwitch>();
    int sent = 0;
    sw->setAction([&](mw::ui::Control &) { ++sent; });
    // A click on a mixed switch turns it on, not off; the press after it then turns it off.
    sw->setState(mw::ui::ControlState::mixed);
    sw->performClick();
    EXPECT_TRUE(sw->isOn());
    EXPECT_EQ(sw->accessibilityValue(), "1");
    // The accessibility press takes the same path as a click: it toggles the state and sends the
    // action.
    EXPECT_TRUE(sw->accessibilityPerformPress());
    EXPECT_FALSE(sw->isOn());
    EXPECT_EQ(sw->accessibilityValue(), "0");
    EXPECT_EQ(sw->intrinsicContentSize(), (mw::ui::Size{32, 19}));

    Stage s(sw);
    using T = mw::ui::Event::Type;
    s.server.injectMouse(T::leftMouseDown, s.screen(10, 10));
    EXPECT_FALSE(sw->isHighlighted()); // no pressed look
    s.server.injectMouse(T::leftMouseUp, s.screen(10, 10));
    EXPECT_TRUE(sw->isOn());
    // One each for performClick, the accessibility press and the mouse click. Setting the state in
    // code sent nothing, nor did the mouse down alone.
    EXPECT_EQ(sent, 3);
    // The redraw shows it: the knob is now on the right.
    EXPECT_TRUE(near(s.at(22.5, 9.5), px(Theme::knob()->resolve(Appearance::light))));
}

TEST(GraphiteButton, IntrinsicSizesAndContentPlace) {
    mwtest::useAppFonts();
    using M = GraphiteButton::Metrics;
    mw::ui::Image icon = Glyphs::chevronRight();
    struct Case {
        std::string title;
        M metrics;
        bool image;
        // The image counts as 16 wide although the chevron is 12. In the large metrics 28 is the
        // 14 inset on both sides, so an icon alone makes a button 44 wide.
        double extra; // beside the title width
        double height;
    } cases[] = {
        {"", M::large, true, 16 + 28, 28},   {"", M::regular, false, 20, 22},
        {"Open", M::regular, false, 20, 22}, {"Open", M::panel, true, 22 + 20, 24},
        {"Next", M::setup, false, 36, 30},
    };
    for (const Case &c : cases) {
        GraphiteButton b(c.title, GraphiteButton::Style::primary, c.metrics,
                         c.image ? std::optional(icon) : std::nullopt);
        double tw = c.title.empty()
                        ? 0
                        : mw::ui::measureText(c.title, GraphiteButton::font(c.metrics)).width;
        // The title is measured with the button's own font for these metrics, so the check does
        // not depend on fixed text widths.
        EXPECT_DOUBLE_EQ(b.intrinsicContentSize().width, tw + c.extra) << c.title;
        EXPECT_EQ(b.intrinsicContentSize().height, c.height) << c.title;
        // A new button is 80 wide whatever its title; the metrics set just the height.
        EXPECT_EQ(b.frame(), Rect::make(0, 0, 80, c.height)) << c.title;
    }
    // Narrower than its content: the content starts at the side inset and runs past the edge.
    GraphiteButton narrow("A rather long title", GraphiteButton::Style::primary, M::large);
    narrow.setFrame(Rect::make(0, 0, 40, 28));
    // Centring content wider than the button would give a start left of the inset; the position is
    // held at 14.
    EXPECT_EQ(narrow.contentX(), 14);
    GraphiteButton wide("", GraphiteButton::Style::primary, M::regular, icon);
    // An odd width leaves a half point to round: (101 - 16) / 2 = 42.5.
    wide.setFrame(Rect::make(0, 0, 101, 22));
    EXPECT_EQ(wide.contentX(), 43); // round(42.5) away from zero
}

TEST(GraphiteButton, TextColourByStyleAndSetupLook) {
    using S = GraphiteButton::Style;
    using M = GraphiteButton::Metrics;
    struct Case {
        S style;
        M metrics;
        // Either this flag or the setup metrics is enough to turn a primary button to the setup
        // colour. A secondary button keeps text1 even with both.
        bool insideSetup;
        // Holds the theme's function, not a colour, so one row serves both light and dark.
        const Theme::Ref &(*colour)();
    } cases[] = {
        {S::primary, M::regular, false, &Theme::onAccent},
        {S::primary, M::setup, false, &Theme::setupOnAccent},
        {S::primary, M::regular, true, &Theme::setupOnAccent},
        {S::secondary, M::regular, false, &Theme::text1},
        {S::secondary, M::setup, true, &Theme::text1},
        {S::ghost, M::regular, false, &Theme::text2},
        {S::ghost, M::panel, true, &Theme::setupText2},
    };
    for (Appearance a : {Appearance::light, Appearance::dark})
        for (const Case &c : cases) {
            auto b = std::make_shared<GraphiteButton>("x", c.style, c.metrics);
            b->setInsideSetup(c.insideSetup);
            b->setAppearance(a);
            EXPECT_EQ(b->textColour(), c.colour()->resolve(a));
        }
}

TEST(GraphiteButton, PressedDisabledAndAppearanceChangesShow) {
    mwtest::useAppFonts();
    using S = GraphiteButton::Style;
    // With no title and no image, the sampled pixels show the background alone.
    auto ghost = std::make_shared<GraphiteButton>("", S::ghost, GraphiteButton::Metrics::large);
    Stage s(ghost);
    EXPECT_EQ(s.at(3, 14).a, 0); // no background
    using T = mw::ui::Event::Type;
    s.server.injectMouse(T::leftMouseDown, s.screen(3, 14));
    EXPECT_TRUE(near(s.at(3, 14), Pixel{0, 0, 0, 31})); // black at 12 %
    s.server.injectMouse(T::leftMouseUp, s.screen(3, 14));
    EXPECT_EQ(s.at(3, 14).a, 0);

    auto primary = std::make_shared<GraphiteButton>("", S::primary, GraphiteButton::Metrics::large);
    Stage p(primary);
    Colour accent = Theme::accent()->resolve(Appearance::light);
    EXPECT_TRUE(near(p.at(40, 14), px(accent)));
    primary->setEnabled(false);
    Pixel faded = p.at(40, 14);
    // Disabling fades the whole button to 0.4, so the accent's own alpha is multiplied by it.
    EXPECT_NEAR(faded.a, 0.4 * accent.a * 255, 2);
    // The hue must survive the fading, so alpha is set aside here. The wider tolerance allows for
    // coarser rounding at low alpha.
    EXPECT_TRUE(
        near(Pixel{faded.r, faded.g, faded.b, 255}, px({accent.r, accent.g, accent.b, 1}), 3));

    primary->setEnabled(true);
    // This read draws the enabled button now. Without it, the redraw still due from setEnabled
    // would hide an appearance change that asked for none.
    p.at(40, 14);
    p.window.setAppearance(Appearance::dark); // redraws without being asked
    EXPECT_TRUE(near(p.at(40, 14), px(Theme::accent()->resolve(Appearance::dark))));
}

TEST(GraphiteSlider, KnobAndFillAtTheEnds) {
    struct Case {
        double value, min, max;
        // The knob travels 120 - 18 = 102, so 0.5 gives 51. Values outside the range stop at the
        // ends, and an empty or reversed range puts the knob at 0.
        double knobX;
    } cases[] = {
        {0, 0, 1, 0},  {1, 0, 1, 102}, {0.5, 0, 1, 51}, {5, 0, 1, 102},
        {-3, 0, 1, 0}, {2, 2, 2, 0},   {2, 3, 1, 0},
    };
    for (const Case &c : cases) {
        GraphiteSlider slider(c.value, c.min, c.max);
        EXPECT_EQ(slider.frame(), Rect::make(0, 0, 120, 18));
        Rect knob = GraphiteSliderCell::knobRect(slider.bounds(), slider.fraction());
        EXPECT_DOUBLE_EQ(knob.minX(), c.knobX) << c.value << " " << c.min << " " << c.max;
        EXPECT_EQ(knob.size, (mw::ui::Size{18, 18}));
    }
    // The bar is 4 thick and centred in the height: (18 - 4) / 2 = 7.
    EXPECT_EQ(GraphiteSliderCell::barRect(Rect::make(0, 0, 120, 18)), Rect::make(0, 7, 120, 4));
    // An 18 wide knob in 10 points would have a travel of -8; it stays at 0 instead of moving
    // left.
    EXPECT_EQ(GraphiteSliderCell::knobRect(Rect::make(0, 0, 10, 18), 1).minX(), 0); // no travel

    // Degenerate range: the fill reaches the knob centre 9 pt in, and no further.
    auto slider = std::make_shared<GraphiteSlider>(2, 2, 2);
    Stage s(slider);
    Colour track = Theme::switchTrack()->resolve(Appearance::light);
    EXPECT_TRUE(near(s.at(60, 9), px(track)));
    EXPECT_TRUE(near(s.at(30, 9), px(track))); // no accent beyond the knob
    slider->setEnabled(false);
    EXPECT_NEAR(s.at(60, 9).a, 0.4 * 255, 2);
}

// The knob fills the control's height; its shadow falls below and beside it, past the bounds,
// and still shows there: softly, fading with the distance.
TEST(GraphiteSlider, KnobShadowShowsPastTheBounds) {
    auto slider = std::make_shared<GraphiteSlider>(0, 0, 1);
    // Leaves 10 points free on the left, the shadow's room, in a window larger than the slider.
    slider->setFrame(Rect::make(10, 10, 120, 18));
    Stage s(slider, Appearance::light, {160, 40});
    // Knob: 10 … 28 across and down; the shadow lies 1 pt down.
    uint8_t below = s.at(19, 29).a, further = s.at(19, 31.5).a, left = s.at(9, 20).a;
    EXPECT_GT(below, 8) << "shadow under the knob";
    EXPECT_GT(left, 3) << "shadow beside the knob";
    EXPECT_LT(further, below);
    // An upper limit as well, about 64 of 255, so a hard dark shadow fails too.
    EXPECT_LT(below, 0.25 * 255);
    EXPECT_EQ(s.at(19, 38).a, 0) << "the shadow ends";
    // The track itself ends at the bounds.
    EXPECT_EQ(s.at(140, 19).a, 0);
    // A knob that moves takes its shadow along: none is left behind.
    slider->setValue(1);
    // The old shadow lay outside the slider's bounds, so redrawing the bounds alone would leave it
    // behind.
    EXPECT_EQ(s.at(19, 29).a, 0);
    // At the right end the knob spans 112 … 130, with its centre at 10 + 102 + 9 = 121.
    EXPECT_GT(s.at(121, 29).a, 8);
}

TEST(GraphiteSlider, DraggingSetsTheValueContinuously) {
    std::vector<double> sent;
    auto slider = std::make_shared<GraphiteSlider>(0, 0, 100, [&](mw::ui::Control &c) {
        sent.push_back(static_cast<mw::ui::Slider &>(c).value());
    });
    Stage s(slider);
    using T = mw::ui::Event::Type;
    s.server.injectMouse(T::leftMouseDown, s.screen(9, 9)); // the left end's knob centre
    // Positions count from the knob's centre at the left end: (60 - 9) / 102 = 0.5, which is 50 in
    // a range of 0 to 100.
    s.server.injectMouse(T::leftMouseDragged, s.screen(60, 9));
    // Far outside the window: the drag still belongs to the slider, and its value stops at the
    // maximum.
    s.server.injectMouse(T::leftMouseDragged, s.screen(500, 9));
    s.server.injectMouse(T::leftMouseUp, s.screen(500, 9));
    // Mouse down, two drags and mouse up send one action each, even though the last two happen at
    // the same place.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_DOUBLE_EQ(sent[0], 0);
    EXPECT_DOUBLE_EQ(sent[1], 50);
    EXPECT_DOUBLE_EQ(sent[3], 100);
    Colour accent = Theme::accent()->resolve(Appearance::light);
    // The knob now covers 102 … 120, so x 90 shows the fill and not the knob.
    EXPECT_TRUE(near(s.at(90, 9), px(accent))); // filled up to the knob at the right end
}

} // namespace
} // namespace corvex
