/*
 * Checks that a tab controller shows the selected item's view, reports changes of selection and
 * lays out its strip of items. One test selects through calls alone, with no window. The other
 * puts the controller in a window on an off-screen server, reads pixels back from it and clicks in
 * the strip. Both read the log that `Counting` fills from the `didSelect` hook.
 */
#include "platform/ui/tab_controller.h"

#include "platform/ui/application.h"
#include "platform/ui/canvas.h"
#include "platform/ui/offscreen_server.h"
#include "platform/ui/window.h"
#include "tests/support/ui_fonts.h"

#include <gtest/gtest.h>

namespace {

using mw::ui::Rect;
using mw::ui::TabItem;
using mw::ui::TabViewController;

struct Counting : TabViewController {
    std::vector<int> reported;
    void didSelect(int index) override { reported.push_back(index); }
};

TEST(TabViewController, SelectsSynchronouslyAndReportsOnlyChanges) {
    Counting c;
    EXPECT_EQ(c.selectedIndex(), -1);
    auto a = mw::ui::View::make(), b = mw::ui::View::make(), d = mw::ui::View::make();
    c.setItems({{"One", {}, a}, {"Two", {}, b}, {"Three", {}, d}});
    // Setting the items selects the first one, but this is not reported as a change.
    EXPECT_EQ(c.selectedIndex(), 0);
    EXPECT_TRUE(c.reported.empty());
    EXPECT_EQ(a->superview(), c.tabView().get());
    c.setSelectedIndex(2);
    EXPECT_EQ(c.reported, std::vector<int>{2}); // reported before the call returns
    EXPECT_EQ(d->superview(), c.tabView().get());
    // The view of the item that lost the selection leaves the tree, so one item's view is in the
    // tab view at a time here.
    EXPECT_EQ(a->superview(), nullptr);
    c.setSelectedIndex(2);  // already selected
    c.setSelectedIndex(3);  // no such item
    c.setSelectedIndex(-1); // no such item
    EXPECT_EQ(c.reported, std::vector<int>{2});
    // Removing the items also takes the last shown view out and brings the index back to -1.
    c.setItems({});
    EXPECT_EQ(c.selectedIndex(), -1);
    EXPECT_TRUE(c.tabView()->subviews().empty());
}

TEST(TabViewController, ClicksInTheStripSelectAndTheImageTakesTheInk) {
    mwtest::useAppFonts();
    mw::ui::OffscreenWindowServer server;
    mw::ui::Application app{server};
    Counting c;
    // A 22-pt template image: a solid square.
    mw::ui::Image square =
        mw::ui::Image::drawn({22, 22}, [](mw::ui::Canvas &canvas, const Rect &r) {
            canvas.fillRect(r, {0, 0, 0, 1});
        });
    auto a = mw::ui::View::make(), b = mw::ui::View::make();
    c.setItems({{"General", square, a}, {"Keyboard", square, b}});
    mw::ui::Window w(Rect::make(0, 0, 400, 200), mw::ui::StyleMask::titled, &server);
    // A clear window without a shadow leaves the item's own drawing as the source of the alpha
    // read below.
    w.setOpaque(false);
    w.setBackgroundColour({0, 0, 0, 0});
    w.setHasShadow(false);
    w.setAppearance(mw::ui::Appearance::dark);
    w.setContentView(c.view());
    // The frames checked below are set by layout, so it has to run before they are read.
    c.view()->layoutSubtreeIfNeeded();
    w.makeKeyAndOrderFront();
    EXPECT_EQ(c.toolbar()->frame(), Rect::make(0, 0, 400, TabViewController::toolbarHeight));
    EXPECT_EQ(a->frame(), Rect::make(0, 0, 400, 200 - TabViewController::toolbarHeight));
    Rect first = c.itemFrame(0), second = c.itemFrame(1);
    EXPECT_LT(first.maxX(), second.minX());
    // Equal margins mean that the first item's left edge equals 400 less the second's right edge,
    // so the two edges add up to 400.
    EXPECT_NEAR(first.minX() + second.maxX(), 400, 1); // the items are centred
    // The image, 6 pt below the item's top and centred on it, in the dark ink.
    w.updateBacking();
    // Takes y down from the top of the 200-point content and turns it into the backing's y, which
    // goes up.
    auto at = [&](double x, double y) { return w.backing()->pixelAt({x, 200 - y}); };
    // The gap of 6 plus half of the 22-point image lands on the image's centre. The image is drawn
    // black, so a red value above 200 can only come from the light ink that replaces it.
    mw::ui::Pixel ink = at(second.midX(), 6 + 11);
    EXPECT_GT(ink.r, 200);
    EXPECT_GT(ink.a, 200);
    auto down = [&](Rect r) {
        server.injectMouse(mw::ui::Event::Type::leftMouseDown, {r.midX(), 200 - r.midY()});
        server.injectMouse(mw::ui::Event::Type::leftMouseUp, {r.midX(), 200 - r.midY()});
    };
    down(second);
    EXPECT_EQ(c.selectedIndex(), 1);
    EXPECT_EQ(c.reported, std::vector<int>{1});
    // The click lands at (3, 3) from the top left, inside the strip but left of the centred items,
    // so the selection must stay.
    down(Rect::make(2, 2, 2, 2)); // beside the items
    EXPECT_EQ(c.reported, std::vector<int>{1});
}

} // namespace
