/*
 * Drives the panel's small views with mouse events, accessibility calls and pixel reads. A Stage
 * hosts one view in a window: its screen() turns a point of the view into one for injectMouse, and
 * its at() reads a drawn pixel. Tests of pure geometry need no stage; they set a frame and lay the
 * view out directly. Colour tests resolve the theme's colour for the appearance in use and compare
 * it with the pixel.
 */
#include "main/app/block_view.h"
#include "main/app/glyph_tile.h"
#include "main/app/graphite.h"
#include "main/app/menu_row.h"
#include "main/app/round_toggle.h"
#include "main/app/separator_line.h"
#include "main/app/status_dot.h"
#include "main/foundation/glyphs.h"
#include "main/foundation/theme.h"
#include "platform/ui/layer.h"
#include "platform/ui/resources.h"
#include "tests/main/app/menu/menu_stage.h"
#include "tests/support/ui_fonts.h"

#include <gtest/gtest.h>

#include <vector>

namespace corvex {
namespace {

using menutest::near;
using menutest::pixelOf;
using menutest::Stage;
using mw::ui::Appearance;
using mw::ui::Event;
using mw::ui::Rect;
using Type = mw::ui::Event::Type;

// The pressed state follows the pointer while the button is held, and only the place of the
// release decides whether the toggle flips. Coming back inside before the release counts as an
// ordinary click.
TEST(RoundToggle, APressDraggedOutAndReleasedChangesNothing) {
    auto toggle = std::make_shared<RoundToggle>("Rest");
    Stage s(toggle);
    int sent = 0;
    toggle->setAction([&](mw::ui::Control &) { ++sent; });

    s.server.injectMouse(Type::leftMouseDown, s.screen(15, 15));
    EXPECT_TRUE(toggle->isPressed());
    s.server.injectMouse(Type::leftMouseDragged, s.screen(60, 15));
    EXPECT_FALSE(toggle->isPressed());
    s.server.injectMouse(Type::leftMouseUp, s.screen(60, 15));
    EXPECT_FALSE(toggle->isPressed());
    EXPECT_EQ(sent, 0);
    EXPECT_FALSE(toggle->isOn());

    // Out and back in: released inside it flips and sends once.
    s.server.injectMouse(Type::leftMouseDown, s.screen(15, 15));
    s.server.injectMouse(Type::leftMouseDragged, s.screen(-10, 15));
    EXPECT_FALSE(toggle->isPressed());
    s.server.injectMouse(Type::leftMouseDragged, s.screen(20, 20));
    EXPECT_TRUE(toggle->isPressed());
    s.server.injectMouse(Type::leftMouseUp, s.screen(20, 20));
    EXPECT_EQ(sent, 1);
    EXPECT_TRUE(toggle->isOn());
    EXPECT_EQ(toggle->accessibilityValue(), "1");
}

// Works on a bare toggle with no window, since an accessibility press needs no pointer. The action
// records isOn() at the moment it is called, so the list shows the order of flip and action as
// well as the number of calls.
TEST(RoundToggle, AccessibilityPressFlipsAndReportsTheValue) {
    RoundToggle toggle("Rest the screen");
    std::vector<bool> seen;
    toggle.setAction(
        [&](mw::ui::Control &c) { seen.push_back(static_cast<RoundToggle &>(c).isOn()); });
    EXPECT_EQ(toggle.accessibilityValue(), "0");
    EXPECT_EQ(toggle.accessibilityLabel(), "Rest the screen");
    EXPECT_TRUE(toggle.accessibilityPerformPress());
    EXPECT_EQ(toggle.accessibilityValue(), "1");
    EXPECT_TRUE(toggle.accessibilityPerformPress());
    EXPECT_EQ(toggle.accessibilityValue(), "0");
    EXPECT_EQ(seen, (std::vector<bool>{true, false})); // flipped before the action went
    toggle.setOn(true);                                // the owner's setting sends nothing
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(toggle.accessibilityValue(), "1");
}

TEST(RoundToggle, TheGlyphLandsOnWholePoints) {
    // Half points round away from zero, and the table tells this from other roundings. (33 − 16) /
    // 2 = 8.5 gives 9, where rounding to even would give 8. (16 − 17) / 2 = −0.5 gives −1, where
    // adding a half and taking the floor would give 0. Without whole points the glyph's edges
    // would fall between pixels.
    struct Case {
        double bounds, glyph, origin;
    } cases[] = {{30, 16, 7}, {31, 16, 8}, {30, 17, 7}, {29, 16, 7}, {33, 16, 9}, {16, 17, -1}};
    for (const Case &c : cases) {
        mw::ui::Point p =
            RoundToggle::glyphOrigin(Rect::make(0, 0, c.bounds, c.bounds), {c.glyph, c.glyph});
        EXPECT_EQ(p.x, c.origin) << c.bounds << " " << c.glyph;
        EXPECT_EQ(p.y, c.origin) << c.bounds << " " << c.glyph;
    }
    // Ties the real glyph to the table: drawn at glyphSize it measures 16, the size used in four
    // of the rows.
    EXPECT_EQ(Glyphs::care(RoundToggle::glyphSize, 1.6).size(), (mw::ui::Size{16, 16}));
}

TEST(MenuRow, ChosenOnlyWhenReleasedInsideWithTheHighlightGoneFirst) {
    mwtest::useAppFonts();
    int performed = 0;
    // Starts true so that the check below fails if the action never runs.
    bool highlightedDuringPerform = true;
    // Declared before it is assigned because the action reads row. The capture is by reference, so
    // the row does not own itself through its own action.
    std::shared_ptr<MenuRow> row;
    row = std::make_shared<MenuRow>("Fine-tune…", std::nullopt, [&] {
        ++performed;
        highlightedDuringPerform = row->isHighlighted();
    });
    Stage s(row, {200, MenuRow::height});
    // Hover is fed in by hand: trackPointer takes the content view and a point, and sets the
    // highlight of the row found there.
    MenuRow::trackPointer(*s.window.contentView(), mw::ui::Point{50, 10});
    EXPECT_TRUE(row->isHighlighted());

    s.server.injectMouse(Type::leftMouseDown, s.screen(50, 10));
    EXPECT_EQ(performed, 0); // the press alone does nothing
    // y 40 is below the 22 pt row, so this release is outside and drops the choice.
    s.server.injectMouse(Type::leftMouseDragged, s.screen(50, 40));
    s.server.injectMouse(Type::leftMouseUp, s.screen(50, 40));
    EXPECT_EQ(performed, 0);

    s.server.injectMouse(Type::leftMouseDown, s.screen(50, 10));
    // The release need not be where the press was, only inside the same row.
    s.server.injectMouse(Type::leftMouseUp, s.screen(60, 12));
    EXPECT_EQ(performed, 1);
    EXPECT_FALSE(highlightedDuringPerform);
    EXPECT_FALSE(row->isHighlighted());

    // An accessibility press runs the action without any mouse event, so the count goes to 2.
    EXPECT_TRUE(row->accessibilityPerformPress());
    EXPECT_EQ(performed, 2);
    EXPECT_EQ(row->accessibilityLabel(), "Fine-tune…");
}

TEST(MenuRow, HoverFollowsThePointerAndADisabledRowIsInert) {
    mwtest::useAppFonts();
    int performed = 0;
    auto row = std::make_shared<MenuRow>("Calibrate…", std::nullopt, [&] { ++performed; });
    Stage s(row, {200, MenuRow::height});
    MenuRow::trackPointer(*s.window.contentView(), mw::ui::Point{20, 11});
    EXPECT_TRUE(row->isHighlighted());
    MenuRow::trackPointer(*s.window.contentView(), mw::ui::Point{20, 40}); // beside it
    EXPECT_FALSE(row->isHighlighted());
    // Highlights the row again, so that the missing point on the next call has something to clear.
    MenuRow::trackPointer(*s.window.contentView(), mw::ui::Point{20, 11});
    MenuRow::trackPointer(*s.window.contentView(), std::nullopt); // left the window
    EXPECT_FALSE(row->isHighlighted());

    // Disabling must close every way in: hover, a click and an accessibility press, which reports
    // false. The count staying at 0 covers the last two.
    row->setEnabled(false);
    MenuRow::trackPointer(*s.window.contentView(), mw::ui::Point{20, 11});
    EXPECT_FALSE(row->isHighlighted());
    s.server.injectMouse(Type::leftMouseDown, s.screen(20, 11));
    s.server.injectMouse(Type::leftMouseUp, s.screen(20, 11));
    EXPECT_FALSE(row->accessibilityPerformPress());
    EXPECT_EQ(performed, 0);
}

TEST(MenuRow, TitleOnTheLeftHintOnTheRight) {
    mwtest::useAppFonts();
    MenuRow row("Settings…", "⌘,", [] {});
    row.setFrame(Rect::make(0, 0, 280, MenuRow::height));
    // The title and hint get their frames in layout, so it has to run before they are read.
    row.layoutSubtreeIfNeeded();
    EXPECT_EQ(row.title()->frame().minX(), 8);
    // The hint ends 8 pt inside the row, 280 − 8 = 272. The tiny tolerance allows for adding a
    // fractional text width.
    EXPECT_NEAR(row.hint()->frame().maxX(), 272, 1e-9);
    // At least 8 pt must stay free between the two texts.
    EXPECT_LE(row.title()->frame().maxX() + 8, row.hint()->frame().minX());
    EXPECT_NEAR(row.title()->frame().midY(), 11, 0.5);
    EXPECT_EQ(row.fittingSizeForWidth(280).height, 22);
    // A row with no hint still has a hint label, with empty text, so callers can read it without a
    // check.
    MenuRow bare("Quit CorVex", std::nullopt, [] {});
    EXPECT_TRUE(bare.hint()->text().empty());
}

// Every view, drawn in light and then dark without being rebuilt, shows the theme's colour of
// that appearance at a point of its own.
TEST(PanelViews, FollowLightAndDark) {
    mwtest::useAppFonts();
    // One sample point per view. The colour is kept unresolved, so the same probe serves both
    // appearances.
    struct Probe {
        const char *what;
        mw::ui::ViewRef view;
        mw::ui::Size size;
        double x, y;
        const Theme::Ref &colour;
    };
    auto dot = std::make_shared<StatusDot>();
    auto pausedDot = std::make_shared<StatusDot>();
    pausedDot->setKind(StatusDot::Kind::paused);
    auto onToggle = std::make_shared<RoundToggle>("Rest");
    onToggle->setOn(true);
    auto highlighted = std::make_shared<MenuRow>("Quit", std::nullopt, [] {});
    highlighted->setHighlighted(true);
    auto block = std::make_shared<BlockView>();
    // Each point avoids whatever is drawn on top of the background. In the 30 pt toggle the glyph
    // starts at x 7, so x 4 shows the tile alone; in the row x 190 is well past the short title.
    std::vector<Probe> probes = {
        {"block", block, {120, 60}, 60, 30, Theme::group()},
        {"live dot", dot, {7, 7}, 3.5, 3.5, Theme::dotLive()},
        {"paused dot", pausedDot, {7, 7}, 3.5, 3.5, Theme::dotPaused()},
        {"tile",
         std::make_shared<GlyphTile>(Glyphs::calibrate(18)),
         {24, 24},
         2.5,
         12,
         Theme::tile()},
        {"toggle off", std::make_shared<RoundToggle>("Rest"), {30, 30}, 4, 15, Theme::tile()},
        {"toggle on", onToggle, {30, 30}, 4, 15, Theme::accent()},
        {"highlighted row", highlighted, {200, 22}, 190, 11, Graphite::highlight()},
        {"separator", std::make_shared<SeparatorLine>(), {100, 1}, 50, 0.25, Theme::separator()},
    };
    for (Probe &p : probes) {
        // The stage is made once per view, outside the appearance loop. A view that kept its light
        // colours would then fail on the dark pass.
        Stage s(p.view, p.size);
        for (Appearance a : {Appearance::light, Appearance::dark}) {
            s.window.setAppearance(a);
            mw::ui::Pixel got = s.at(p.x, p.y);
            mw::ui::Pixel want = pixelOf(p.colour->resolve(a));
            // Up to 6 levels of difference are accepted, which leaves room for blending and
            // rounding.
            EXPECT_TRUE(near(got, want, 6))
                << p.what << (a == Appearance::dark ? " dark" : " light") << ": got " << int(got.r)
                << "," << int(got.g) << "," << int(got.b) << "," << int(got.a) << " want "
                << int(want.r) << "," << int(want.g) << "," << int(want.b) << "," << int(want.a);
        }
    }
}

TEST(PanelViews, OffDotIsARingAndTheGlyphsTakeTheirTint) {
    auto dot = std::make_shared<StatusDot>();
    dot->setKind(StatusDot::Kind::off);
    Stage s(dot, {7, 7});
    // Zero alpha at the centre proves that nothing is painted there, not even the background
    // colour.
    EXPECT_EQ(s.at(3.5, 3.5).a, 0); // hollow
    EXPECT_GT(s.at(0.7, 3.5).a, 0); // the ring

    // The care glyph on the toggle: dark on the light tile when off, the on-accent colour when
    // on; somewhere in the middle a pixel carries the tint. The glyph's file is read once from
    // the source tree's resources and kept.
    mw::ui::setAppResourcesFolder(MW_SOURCE_DIR "/resources/corvex/Resources");
    bool found = !KitGlyph::parts("care").empty();
    // The folder is reset before the ASSERT, which leaves the test on failure and would otherwise
    // keep the setting for later tests.
    mw::ui::setAppResourcesFolder(std::nullopt);
    ASSERT_TRUE(found);
    auto toggle = std::make_shared<RoundToggle>("Rest");
    Stage t(toggle, {30, 30});
    // The glyph's lines are thin: their darkest (off: dark on the light tile) or brightest (on:
    // the on-accent colour on the dark accent) pixel tells the tint.
    auto extreme = [&](bool darkest) {
        // Starts from the opposite end of the scale, so the first pixel read always replaces it or
        // equals it.
        int best = darkest ? 255 : 0;
        // The 16 pt glyph in the 30 pt toggle covers 7 up to 23; the added 0.5 samples the middle
        // of each point.
        for (double y = 7; y < 23; ++y)
            for (double x = 7; x < 23; ++x) {
                mw::ui::Pixel p = t.at(x + 0.5, y + 0.5);
                int v = (p.r + p.g + p.b) / 3;
                best = darkest ? std::min(best, v) : std::max(best, v);
            }
        return best;
    };
    int tile = pixelOf(Theme::tile()->resolve(Appearance::light)).r;
    // The margin of 80 levels keeps the tile's own shade from passing as the glyph. With a tile at
    // 240, for example, some pixel must be darker than 160.
    EXPECT_LT(extreme(true), tile - 80);
    // The same stage goes on showing the toggle, so this also checks that setOn leads to a redraw.
    toggle->setOn(true);
    int accent = pixelOf(Theme::accent()->resolve(Appearance::light)).r;
    EXPECT_GT(extreme(false), accent + 80);
}

TEST(BlockView, EmbedsItsContent12PointsInside) {
    BlockView block;
    auto content = mw::ui::View::make(Rect::make(0, 0, 50, 30));
    block.embed(content);
    // The height is the content's 30 plus 12 above and below, 54; the width is the one asked for.
    EXPECT_EQ(block.fittingSizeForWidth(200), (mw::ui::Size{200, 54}));
    block.setFrame(Rect::make(0, 0, 200, 54));
    block.layoutSubtreeIfNeeded();
    // The content is stretched to 200 − 24 = 176, and its own width of 50 is dropped.
    EXPECT_EQ(content->frame(), Rect::make(12, 12, 176, 30));
    // No window draws this block, so the layer's style is applied by calling updateLayer directly.
    block.updateLayer();
    EXPECT_EQ(block.layer()->cornerRadius(), 8);
    EXPECT_EQ(block.layer()->borderWidth(), 0.5);
    EXPECT_TRUE(block.layer()->masksToBounds());
}

} // namespace
} // namespace corvex
