// Where the panel hangs from for a click the tray reports, on two screens side by side.
#include "platform/tray/click_anchor.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

using mw::ui::Rect;
using mw::ui::Screen;

// The primary 1920 × 1080 with a 28-point bar along its top; a 1280 × 1024 one to its right,
// tops aligned on the X root (so its bottom is 56 points above the primary's, y-up).
std::vector<Screen> topBarScreens() {
    Screen primary;
    primary.frame = Rect::make(0, 0, 1920, 1080);
    primary.visibleFrame = Rect::make(0, 0, 1920, 1052);
    Screen right;
    right.frame = Rect::make(1920, 56, 1280, 1024);
    right.visibleFrame = right.frame;
    return {primary, right};
}

// One screen with a 40-point tray along its bottom.
std::vector<Screen> bottomTrayScreen() {
    Screen s;
    s.frame = Rect::make(0, 0, 1920, 1080);
    s.visibleFrame = Rect::make(0, 40, 1920, 1040);
    return {s};
}

struct AnchorCase {
    const char *name;
    std::vector<Screen> screens;
    int x, y;
    double ax, ay;
    size_t screen;
    bool rises, guessed;
};

TEST(TrayClickAnchor, Table) {
    const AnchorCase cases[] = {
        {"no point: inside the primary's visible top-right corner", topBarScreens(), 0, 0, 1912,
         1044, 0, false, true},
        {"no point with a bottom tray still drops from the top", bottomTrayScreen(), 0, 0, 1912,
         1072, 0, false, true},
        {"in the top bar: clamped to the visible top", topBarScreens(), 1800, 10, 1800, 1052, 0,
         false, false},
        {"in a bottom tray: rises", bottomTrayScreen(), 1850, 1060, 1850, 40, 0, true, false},
        {"on the second screen's top", topBarScreens(), 2500, 3, 2500, 1077, 1, false, false},
        {"in the second screen's lower half", topBarScreens(), 3000, 1000, 3000, 80, 1, true,
         false},
        {"far off to the right", topBarScreens(), 100000, 900, 3200, 180, 1, true, false},
        {"in the gap under the second screen: the nearest one", topBarScreens(), 2000, 1070, 2000,
         56, 1, true, false},
        {"far up and to the left", topBarScreens(), -50000, -50000, 0, 1052, 0, false, false},
        {"the largest coordinates", topBarScreens(), INT_MAX, INT_MAX, 3200, 56, 1, true, false},
        {"the smallest coordinates", topBarScreens(), INT_MIN, INT_MIN, 0, 1052, 0, false, false},
    };
    for (const auto &c : cases) {
        const auto a = mw::trayClickAnchor(c.x, c.y, c.screens);
        ASSERT_TRUE(a) << c.name;
        EXPECT_DOUBLE_EQ(a->point.x, c.ax) << c.name;
        EXPECT_DOUBLE_EQ(a->point.y, c.ay) << c.name;
        EXPECT_EQ(a->screen, c.screen) << c.name;
        EXPECT_EQ(a->rises, c.rises) << c.name;
        EXPECT_EQ(a->guessed, c.guessed) << c.name;
        EXPECT_EQ(a->visibleFrame, c.screens[c.screen].visibleFrame) << c.name;
    }
}

TEST(TrayClickAnchor, NoScreensNoAnchor) {
    EXPECT_FALSE(mw::trayClickAnchor(10, 10, {}));
    EXPECT_FALSE(mw::trayClickAnchor(0, 0, {}));
}

TEST(TrayClickAnchor, RootTopGivenTurnsThePointAroundIt) {
    // The root reaches 200 points above the screens' tops: y = 210 lands 10 inside the top.
    const auto a = mw::trayClickAnchor(100, 210, bottomTrayScreen(), 1280.0);
    ASSERT_TRUE(a);
    EXPECT_DOUBLE_EQ(a->point.y, 1070);
    EXPECT_FALSE(a->rises);
}

TEST(TrayClickAnchor, AnEmptyVisibleFrameFallsBackToTheScreen) {
    Screen s;
    s.frame = Rect::make(0, 0, 800, 600);
    const auto a = mw::trayClickAnchor(0, 0, {s});
    ASSERT_TRUE(a);
    EXPECT_DOUBLE_EQ(a->point.x, 792);
    EXPECT_DOUBLE_EQ(a->point.y, 592);
    EXPECT_EQ(a->visibleFrame, s.frame);
}

} // namespace
