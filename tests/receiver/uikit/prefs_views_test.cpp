/*
 * Checks the layout arithmetic of the preferences pane and its rows, a few drawn pixels, and what
 * happens when a tab is selected. Text is measured by a fixed-width function where exact frames
 * matter, so the expected numbers can be worked out by hand. For the tabs, a policy function and a
 * fade function are passed in that report through globals, and an owner writes down the calls it
 * gets. A selection runs from the policy to the owner and the fade, so the tests set or clear the
 * globals they compare just before selecting.
 */
#include "receiver/uikit/motion/motion_policy.h"
#include "receiver/uikit/prefs_views.h"

#include "receiver/uikit/controls.h"
#include "receiver/uikit/motion/motion_policy.h"
#include "receiver/uikit/palette.h"
#include "receiver/uikit/rows.h"
#include "tests/receiver/uikit/stage.h"
#include "tests/support/ui_fonts.h"

#include <gtest/gtest.h>

namespace {

using mw::ui::Appearance;
using mw::ui::Rect;
using mw::ui::Size;
using mw::ui::ViewRef;

// Lines are "\n"-separated parts, 7 pt a character; a line is `line` high, else 16 for a
// 14-pt font and 14 below.
Size measure(const std::string &text, const mw::ui::Font &font, double, double line) {
    // Asking for a line height of 1 makes the height come back as the number of lines, which is
    // then multiplied by the real height. The width limit is ignored, so text does not wrap and
    // only a newline adds a line.
    Size s = uikittest::fixedLines(text, font, 0, 1);
    double h = line > 0 ? line : font.size >= 14 ? 16 : 14;
    return {s.width, s.height * h};
}

// A view with sizes chosen by the test. A stated height of -1 means it has no intrinsic height,
// and the fitting height of 33.2 is fractional on purpose, so that rounding up to 34 can be seen.
struct Box : mw::ui::View {
    Size stated;
    explicit Box(Size s, Size frame = {}) : View(Rect{{0, 0}, frame}, "box"), stated(s) {}
    Size intrinsicContentSize() const override { return stated; }
    Size fittingSizeForWidth(double) override { return {572, 33.2}; }
};

// The pill's size is fixed so that the header's numbers do not depend on a font.
struct FixedPill : MVPill {
    FixedPill() : MVPill("Paired", MVPill::ok) {}
    Size intrinsicContentSize() const override { return {60, 20}; }
};

TEST(PrefsPane, ArrangesAtTheContentWidthAndReportsItsHeight) {
    PrefsPane empty;
    // With no items just the margins remain, 20 above and 24 below.
    EXPECT_EQ(empty.arrange(), 44);

    auto one = std::make_shared<Box>(Size{-1, 40});
    PrefsPane single;
    single.setItems({one});
    single.setGaps({0});
    EXPECT_EQ(single.arrange(), 84); // ceil(20 + 40 + 24)
    EXPECT_EQ(one->frame(), Rect::make(24, 20, 572, 40));

    // Gaps before each item; a view without an intrinsic height takes its fitting height,
    // rounded up; a gap that is missing or not finite counts as 0.
    auto a = std::make_shared<Box>(Size{-1, 18});
    auto b = std::make_shared<Box>(Size{-1, -1});
    auto c = std::make_shared<Box>(Size{-1, 16});
    auto d = std::make_shared<Box>(Size{-1, 10});
    PrefsPane pane;
    pane.setItems({a, b, c, d});
    pane.setGaps({0, 8, NAN});
    // The items follow one another from 20: a ends at 38, the gap of 8 puts b at 46, its 34 ends
    // at 80, c starts there as its NaN gap counts as 0, and d has no gap given and starts at 96.
    // It ends at 106, and 24 more make 130.
    EXPECT_EQ(pane.arrange(), std::ceil(20 + 18 + 8 + 34 + 16 + 10 + 24.0));
    EXPECT_EQ(b->frame(), Rect::make(24, 46, 572, 34));
    EXPECT_EQ(c->frame(), Rect::make(24, 80, 572, 16));
    EXPECT_EQ(d->frame(), Rect::make(24, 96, 572, 10));
    EXPECT_EQ(a->superview(), &pane);
}

TEST(PrefsPane, RelaysOutTheKitsRowsInsideItsItems) {
    mwtest::useAppFonts();
    auto sw = std::make_shared<MVSwitch>();
    auto row = MVRowView::make("Title", sw);
    row->setMeasure(measure);
    auto group = std::make_shared<MVGroupView>(std::vector<ViewRef>{row});
    auto plain = mw::ui::View::make(Rect::make(0, 0, 10, 10));
    auto inner = MVRowView::make("Inner", std::make_shared<MVSwitch>());
    plain->addSubview(inner);
    auto pane = std::make_shared<PrefsPane>();
    pane->setItems({group, std::make_shared<Box>(Size{-1, 20})});
    pane->setGaps({0, 10});
    EXPECT_EQ(pane->arrange(), 20 + 40 + 10 + 20 + 24);
    EXPECT_EQ(row->frame(), Rect::make(0, 0, 572, 40));
    // The switch sits 14 from the right edge and is centred in the row: (40 - 19) / 2 = 10.5,
    // rounded to 11.
    EXPECT_EQ(sw->frame(), Rect::make(572 - 14 - 32, 11, 32, 19));
    // Another kind of view is left alone, and its subviews too.
    Rect before = inner->titleField()->frame();
    // The inner row gets a new frame without being laid out. Had the relayout gone down into the
    // plain view, its title field would have moved.
    inner->setFrame(Rect::make(0, 0, 300, 40));
    mw_prefs_relayout(plain.get());
    EXPECT_EQ(inner->titleField()->frame(), before);
}

TEST(PrefsPane, DrawsAHairlineAtTheTop) {
    auto pane = std::make_shared<PrefsPane>();
    pane->setFrame(Rect::make(0, 0, 100, 20));
    for (Appearance a : {Appearance::light, Appearance::dark}) {
        uikittest::Stage s(pane, a, {100, 20});
        // The two samples bound the line's thickness: at 0.25 from the top it is drawn, and at 1
        // the pane is already clear.
        EXPECT_TRUE(uikittest::near(s.at(50, 0.25),
                                    uikittest::px(mw_ui_colour_resolve(MW_UI_SEPARATOR, a)), 4));
        EXPECT_EQ(s.at(50, 1).a, 0);
    }
}

std::shared_ptr<PrefsHeaderRow> header(std::shared_ptr<MVPill> pill, std::string line = "line") {
    auto h = std::make_shared<PrefsHeaderRow>("iMac", std::move(line), std::move(pill));
    h->setMeasure(measure);
    // The width has to be set before the row is asked for its height, since the text column and so
    // the height follow from it. The height of 10 is not used for that.
    h->setFrame(Rect::make(0, 0, 572, 10));
    return h;
}

TEST(PrefsHeaderRow, ColumnPillAndHeight) {
    auto plain = header(nullptr);
    // The column starts at 112 and ends 14 before the right edge: 572 - 112 - 14 = 446. A pill
    // takes its own 60 and another 14 off that, leaving 372.
    EXPECT_EQ(plain->textWidth(), 446);
    auto pill = std::make_shared<FixedPill>();
    auto withPill = header(pill);
    EXPECT_EQ(withPill->textWidth(), 372);
    // 16 + 2 + 14 = 32 under the thumbnail's 47.25: ceil(47.25 + 24).
    EXPECT_EQ(withPill->intrinsicContentSize().height, 72);
    // Four lines of 14 with the name and its gap make 74, more than the thumbnail's 47.25, so here
    // the text decides the height: 74 + 24 = 98.
    EXPECT_EQ(header(nullptr, "a\nb\nc\nd")->intrinsicContentSize().height,
              std::ceil(16 + 2 + 56 + 24.0));
    withPill->setFrame(Rect::make(0, 0, 572, 72));
    withPill->layout();
    // The pill is at 572 - 14 - 60 = 498 and centred at (72 - 20) / 2 = 26. The text block of 32
    // is centred too, so the name starts at 20 and the line at 20 + 16 + 2 = 38.
    EXPECT_EQ(pill->frame(), Rect::make(498, 26, 60, 20));
    EXPECT_EQ(withPill->thumb()->frame(), Rect::make(11.5, 9.5, 89, 52.25));
    // The name is as wide as its text, 4 * 7 = 28, while the line below takes the whole column.
    EXPECT_EQ(withPill->name()->frame(), Rect::make(112, 20, 28, 16));
    EXPECT_EQ(withPill->line()->frame(), Rect::make(112, 38, 372, 14));
    // A name wider than the column is cut at it.
    auto longName = std::make_shared<PrefsHeaderRow>(std::string(100, 'x'), "", nullptr);
    longName->setMeasure(measure);
    longName->setFrame(Rect::make(0, 0, 572, 72));
    longName->layout();
    // At 7 a character the name would need 700.
    EXPECT_EQ(longName->name()->frame().width(), 446);
    EXPECT_EQ(longName->name()->textColour()->name(), "MVColor.text1");
    EXPECT_EQ(longName->line()->textColour()->name(), "MVColor.text2");
}

TEST(PrefsLineRow, MinimumHeightButtonAndLayout) {
    const struct {
        // The height is the taller of text and button plus 16, but at least 40: 14 + 16 = 30
        // becomes 40, the button gives 28 + 16 = 44, and three lines give 42 + 16 = 58. A button
        // of 80 takes a further 12 as its gap, so 572 - 28 - 80 - 12 = 452 is left for the line.
        const char *line;
        std::optional<Size> button;
        double height;
        double lineWidth;
    } cases[] = {
        {"one line", std::nullopt, 40, 544},
        {"one line", Size{80, 28}, 44, 452},
        {"a\nb\nc", std::nullopt, 42 + 16, 544},
    };
    for (const auto &c : cases) {
        ViewRef button = c.button ? std::make_shared<Box>(*c.button) : nullptr;
        auto row = std::make_shared<PrefsLineRow>(c.line, button);
        row->setMeasure(measure);
        row->setFrame(Rect::make(0, 0, 572, 10));
        EXPECT_EQ(row->intrinsicContentSize().height, c.height) << c.line;
        EXPECT_EQ(row->lineWidth(), c.lineWidth) << c.line;
        // The row is given the height it asked for before it is laid out, as line and button are
        // centred in the frame. In the second case that puts the line at (44 - 14) / 2 = 15 and
        // the button at 8.
        row->setFrame(Rect::make(0, 0, 572, c.height));
        row->layout();
        double lh = row->lineHeight();
        EXPECT_EQ(row->line()->frame(),
                  Rect::make(14, std::round((c.height - lh) / 2), c.lineWidth, lh))
            << c.line;
        if (button) {
            EXPECT_EQ(button->frame(), Rect::make(572 - 14 - c.button->width,
                                                  std::round((c.height - c.button->height) / 2),
                                                  c.button->width, c.button->height));
        }
    }
}

TEST(PrefsThumb, BezelDarkScreenAndWarmGlowFromBelow) {
    auto thumb = std::make_shared<PrefsThumb>();
    EXPECT_EQ(thumb->intrinsicContentSize(), (Size{89, 52.25}));
    for (Appearance a : {Appearance::light, Appearance::dark}) {
        uikittest::Stage s(thumb, a, {89, 53});
        EXPECT_TRUE(uikittest::near(s.at(1.25, 26), {26, 23, 20, 255})) << "bezel";
        EXPECT_EQ(s.at(0.25, 0.25).a, 0) << "rounded corner";
        EXPECT_TRUE(uikittest::near(s.at(44.5, 4), {10, 8, 6, 255})) << "top of the screen";
        auto low = s.at(44.5, 48.5);
        // The glow is checked by its order, red over green over blue, and a minimum of red, not by
        // an exact colour, so its gradient can be tuned a little without changing the test.
        EXPECT_GT(low.r, 150) << "warm at the bottom";
        EXPECT_GT(low.r, low.g);
        EXPECT_GT(low.g, low.b);
    }
}

// --- tabs ---

struct Recorder : PrefsTabsOwner {
    // Whether the window shows decides if the policy is asked at all. The calls go into one list,
    // so their order is checked as well as their number.
    bool visible = true;
    std::vector<std::string> calls;
    bool isWindowVisible() const override { return visible; }
    void setFitMode(int p) override { calls.push_back("mode " + std::to_string(p)); }
    void setFitAnimates(bool on) override { calls.push_back(on ? "animates" : "still"); }
    void fitWindowToSelectedTab() override { calls.push_back("fit"); }
};

int g_policy = 0;
int g_policyAsked = 0;
std::vector<int> g_fades;

int policy() {
    ++g_policyAsked;
    return g_policy;
}
void fade(mw::ui::View *, int p) {
    g_fades.push_back(p);
}

TEST(PrefsTabs, SwitchPolicyTable) {
    // The first entry is only a place to be filled, and is replaced for each case by the mode
    // expected there. A change of tab asks for the fit twice, while selecting the same tab again
    // asks for it once; in both, animation is turned on before the fit and off after it.
    const std::vector<std::string> switched = {"mode P", "animates", "fit", "fit", "still"};
    const std::vector<std::string> same = {"mode 2", "animates", "fit", "still"};
    const struct {
        const char *what;
        int to;
        bool visible;
        int motion;
        // In the last two cases the policy is 2 although the motion setting is 0: without a
        // visible window or a change of tab the setting is not asked for.
        int policy; // handed to the fade and the fit
        bool asked;
        bool changes;
    } cases[] = {
        {"visible, full motion", 1, true, 0, 0, true, true},
        {"visible, reduce motion", 1, true, 1, 1, true, true},
        {"visible, motion off", 1, true, 2, 2, true, true},
        {"hidden window", 1, false, 0, 2, false, true},
        {"the selected tab again", 0, true, 0, 2, false, false},
    };
    for (const auto &c : cases) {
        auto owner = std::make_shared<Recorder>();
        owner->visible = c.visible;
        PrefsTabs tabs(policy, fade);
        auto first = mw::ui::View::make(), second = mw::ui::View::make();
        // The first item is selected from the start, which is what makes a selection of index 0
        // count as the same tab.
        tabs.setItems({{"General", {}, first}, {"Display", {}, second}});
        tabs.setOwner(owner);
        // The globals are reset after the items and the owner are set, so the counts cover the
        // selection alone.
        g_policy = c.motion;
        g_policyAsked = 0;
        g_fades.clear();
        tabs.setSelectedIndex(c.to);
        EXPECT_EQ(tabs.selectedIndex(), c.to) << c.what;
        EXPECT_EQ(tabs.tabView()->subviews().front().get(), (c.to ? second : first).get());
        EXPECT_EQ(g_policyAsked, c.asked ? 1 : 0) << c.what;
        // The fade runs once even when nothing is to move; the policy it is handed tells it so.
        EXPECT_EQ(g_fades, std::vector<int>{c.policy}) << c.what;
        std::vector<std::string> want = c.changes ? switched : same;
        want[0] = "mode " + std::to_string(c.policy);
        EXPECT_EQ(owner->calls, want) << c.what;
    }
}

int pictureShown() {
    return 1;
}

// Plain tabs ask the motion kit: its off test first, then Reduce Motion.
TEST(PrefsTabs, PlainTabsTakeTheMotionKitsPolicy) {
    // The last row is the one that shows the order: with both on, the off test wins and gives 2,
    // not 1.
    const struct {
        bool pictureOn;
        int reduce;
        int policy;
    } cases[] = {{false, 0, 0}, {false, 1, 1}, {true, 0, 2}, {true, 1, 2}};
    for (const auto &c : cases) {
        mw_imac_motion_set_off_test(c.pictureOn ? pictureShown : nullptr);
        mw_imac_motion_set_reduce(c.reduce);
        PrefsTabs tabs;
        tabs.setItems(
            {{"General", {}, mw::ui::View::make()}, {"Display", {}, mw::ui::View::make()}});
        auto owner = std::make_shared<Recorder>();
        tabs.setOwner(owner);
        tabs.setSelectedIndex(1);
        EXPECT_EQ(tabs.selectedIndex(), 1);
        // Stops here if the owner was not called, since front() on an empty vector is undefined.
        ASSERT_FALSE(owner->calls.empty());
        EXPECT_EQ(owner->calls.front(), "mode " + std::to_string(c.policy))
            << c.pictureOn << " " << c.reduce;
    }
    // Both settings belong to the whole process, so neither may keep this test's last values for
    // the tests that follow.
    mw_imac_motion_set_off_test(nullptr);
    mw_imac_motion_set_reduce(-1);
}

TEST(PrefsTabs, WithoutAnOwnerStillSwitchesWithoutMotion) {
    PrefsTabs tabs(policy, fade);
    auto first = mw::ui::View::make(), second = mw::ui::View::make();
    tabs.setItems({{"General", {}, first}, {"Display", {}, second}});
    {
        // The owner dies at the end of this block. The tabs must not keep it alive: it says its
        // window is visible, so if it were still there the policy would be asked.
        auto gone = std::make_shared<Recorder>();
        tabs.setOwner(gone);
    }
    g_fades.clear();
    g_policyAsked = 0;
    tabs.setSelectedIndex(1);
    EXPECT_EQ(tabs.selectedIndex(), 1);
    EXPECT_EQ(g_fades, std::vector<int>{2});
    EXPECT_EQ(g_policyAsked, 0);
    tabs.setSelectedIndex(7); // no such tab: nothing changes
    EXPECT_EQ(tabs.selectedIndex(), 1);
}

TEST(PrefsTabs, AToolbarClickSelectsThroughThePolicy) {
    mwtest::useAppFonts();
    PrefsTabs tabs(policy, fade);
    auto first = mw::ui::View::make(), second = mw::ui::View::make();
    tabs.setItems({{"General", {}, first}, {"Display", {}, second}});
    auto owner = std::make_shared<Recorder>();
    tabs.setOwner(owner);
    tabs.view()->setFrame(Rect::make(0, 0, 620, 300));
    tabs.view()->layoutSubtreeIfNeeded();
    // The item bar takes the top 54, which leaves 300 - 54 = 246 for the page, and the page fills
    // that.
    EXPECT_EQ(tabs.tabView()->frame(), Rect::make(0, 54, 620, 246));
    EXPECT_EQ(first->frame(), Rect::make(0, 0, 620, 246));
    uikittest::Stage s(tabs.view(), Appearance::light, {620, 300});
    g_policy = 1;
    g_fades.clear();
    Rect item = tabs.itemFrame(1);
    // A click is a press and a release at the same point, here the middle of the second item; the
    // selection is checked after both.
    s.server.injectMouse(mw::ui::Event::Type::leftMouseDown, s.screen(item.midX(), item.midY()));
    s.server.injectMouse(mw::ui::Event::Type::leftMouseUp, s.screen(item.midX(), item.midY()));
    EXPECT_EQ(tabs.selectedIndex(), 1);
    EXPECT_EQ(g_fades, std::vector<int>{1});
    EXPECT_EQ(owner->calls,
              (std::vector<std::string>{"mode 1", "animates", "fit", "fit", "still"}));
    // The pages are swapped, not stacked: the old one has left the view tree.
    EXPECT_EQ(second->superview(), tabs.tabView().get());
    EXPECT_EQ(first->superview(), nullptr);
    // The selected item is backed in the selection colour (over the clear window), the other
    // is not.
    EXPECT_TRUE(uikittest::near(s.at(item.minX() + 3, item.midY()),
                                uikittest::px(mw_ui_colour_light(MW_UI_SELECTION))));
    // The sample lies 3 inside the item's left edge, the same place as for the selected item, so
    // the two results can be compared directly.
    Rect other = tabs.itemFrame(0);
    EXPECT_EQ(s.at(other.minX() + 3, other.midY()).a, 0);
}

} // namespace
