/*
 * Checks where a panel lands for an anchor point and which items the status menu holds in several
 * app states. The placement tests pass a point, written out or made by trayClickAnchor, to
 * frameFor with a 300 × 200 panel and compare the whole frame. Panel coordinates run upwards, so a
 * panel below its anchor has the smaller y. The menu test compares the built list item by item.
 */
#include "main/app/panel_placement.h"
#include "main/app/status_menu.h"
#include "platform/tray/click_anchor.h"

#include <gtest/gtest.h>

namespace corvex {
namespace {

using mw::ui::Rect;
using mw::ui::Screen;
namespace P = PanelPlacement;

// A 1440 × 900 screen with a 25 pt bar along its top, and a 1920 × 1080 one to its right.
const std::vector<Screen> kScreens = {
    {Rect::make(0, 0, 1440, 900), Rect::make(0, 0, 1440, 875), 1, "main"},
    {Rect::make(1440, 0, 1920, 1080), Rect::make(1440, 0, 1920, 1050), 1, "right"},
};

// In the first case x is 700 − 150 = 550 and the bottom is 890 − 4 − 200 = 686. The right limit on
// the main screen is 1440 − 8 − 300 = 1132. On the 250 pt screen that limit is −58, left of the
// left limit 8, and still wins. A point on no screen is not clamped: −500 − 150 = −650.
TEST(PanelPlacement, CentredKeptInsideAndBelowOrAbove) {
    struct Case {
        const char *what;
        std::vector<Screen> screens;
        mw::ui::Point anchor;
        Rect frame;
    } cases[] = {
        {"middle", kScreens, {700, 890}, Rect::make(550, 686, 300, 200)},
        {"far left: 8 pt inside", kScreens, {10, 890}, Rect::make(8, 686, 300, 200)},
        {"exactly at the left limit", kScreens, {158, 890}, Rect::make(8, 686, 300, 200)},
        {"far right: ends 8 pt inside", kScreens, {1435, 890}, Rect::make(1132, 686, 300, 200)},
        {"second screen's right edge", kScreens, {3350, 1070}, Rect::make(3052, 866, 300, 200)},
        {"narrow screen: the right limit wins",
         {{Rect::make(0, 0, 250, 900), Rect::make(0, 0, 250, 875), 1, "narrow"}},
         {125, 890},
         Rect::make(-58, 686, 300, 200)},
        {"bottom tray: above the point", kScreens, {700, 20}, Rect::make(550, 24, 300, 200)},
        {"just above the middle: below", kScreens, {700, 450}, Rect::make(550, 246, 300, 200)},
        {"on the top edge, far right", kScreens, {1439, 900}, Rect::make(1132, 696, 300, 200)},
        {"on the second screen's right edge",
         kScreens,
         {3360, 700},
         Rect::make(3052, 496, 300, 200)},
        {"no screen holds the point", kScreens, {-500, 890}, Rect::make(-650, 686, 300, 200)},
        {"no screens at all", {}, {5, 5}, Rect::make(-145, -199, 300, 200)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(P::frameFor(c.anchor, {300, 200}, c.screens), c.frame) << c.what;
}

TEST(PanelPlacement, TheTrayCornerStandInDropsFromTheTopRight) {
    // A host that gives no point: 8 pt inside the top-right corner, the panel 8 pt inside too.
    std::optional<mw::TrayAnchor> a = mw::trayClickAnchor(0, 0, kScreens);
    // The point is (1432, 867), so the bottom is 867 − 204 = 663, and the centred x of 1282 gives
    // way to 1132.
    ASSERT_TRUE(a);
    EXPECT_EQ(P::frameFor(a->point, {300, 200}, kScreens), Rect::make(1132, 663, 300, 200));
}

// The tray clamps a click at the screen's very top or right into the visible frame, onto its edge;
// the panel still ends 8 pt inside.
TEST(PanelPlacement, TrayAnchorOnTheScreensEdgeStaysInside) {
    // The visible frame fills the screen here, so the anchor can sit at y 900: 900 − 204 = 696.
    const std::vector<Screen> one = {
        {Rect::make(0, 0, 1440, 900), Rect::make(0, 0, 1440, 900), 1, "main"}};
    // Just inside the right edge, on it, and far beyond it: each must give the same frame.
    for (int x : {1439, 1440, 5000}) {
        std::optional<mw::TrayAnchor> a = mw::trayClickAnchor(x, 0, one);
        ASSERT_TRUE(a);
        EXPECT_EQ(P::frameFor(a->point, {300, 200}, one), Rect::make(1132, 696, 300, 200)) << x;
    }
}

TEST(StatusMenu, ItemsFollowTheSwitchAndTheReceiver) {
    struct Case {
        bool enabled, covers, thirteen;
        const char *first;
        bool calibrate;
        const char *settings;
    } cases[] = {
        {true, false, true, "Turn CorVex Off", true, "Settings…"},
        {false, false, true, "Turn CorVex On", true, "Settings…"},
        {true, true, false, "Turn CorVex Off", false, "Preferences…"},
        {false, true, false, "Turn CorVex On", false, "Preferences…"},
    };
    namespace A = StatusMenuAction;
    for (const Case &c : cases) {
        // A true covers disables only Calibrate…, and thirteen picks Settings… over Preferences….
        std::vector<StatusMenuItem> items = makeStatusMenu(c.enabled, c.covers, c.thirteen);
        // A wrong count must stop the test, because the checks below index items up to 6.
        ASSERT_EQ(items.size(), 7u);
        std::vector<StatusMenuItem> want = {
            {false, c.enabled ? Words::Key::turnOff : Words::Key::turnOn, c.first,
             std::string(A::toggleEnabled), "", true},
            StatusMenuItem::makeSeparator(),
            {false, Words::Key::calibrateMenu, "Calibrate…", std::string(A::calibrateFromMenu), "",
             c.calibrate},
            {false, std::nullopt, c.settings, std::string(A::preferencesFromMenu), ",", true},
            StatusMenuItem::makeSeparator(),
            {false, Words::Key::about, "About CorVex", std::string(A::showAbout), "", true},
            {false, Words::Key::quit, "Quit CorVex", std::string(A::terminate), "q", true},
        };
        for (size_t i = 0; i < want.size(); ++i)
            EXPECT_EQ(items[i], want[i]) << c.first << " item " << i;
        // The hint puts ⌘ before the key in upper case, so q gives ⌘Q, and no key gives no hint.
        EXPECT_EQ(items[3].hint(), "⌘,");
        EXPECT_EQ(items[6].hint(), "⌘Q");
        EXPECT_EQ(items[0].hint(), "");
    }
}

} // namespace
} // namespace corvex
