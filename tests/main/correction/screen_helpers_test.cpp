/*
 * Picks the built-in screen out of hand-made lists and checks the window made to cover a screen.
 * The Screen values are plain data and the window comes from an offscreen server, so neither test
 * depends on the displays attached.
 */
#include "main/correction/screen_helpers.h"
#include "platform/ui/offscreen_server.h"

#include <gtest/gtest.h>

namespace corvex {
namespace {

using namespace mw::ui;

Screen screenOf(const char *name, uint32_t id, bool builtIn, double x = 0) {
    Screen s{Rect::make(x, 0, 100, 50), Rect::make(x, 0, 100, 50), 1, name, id, builtIn};
    return s;
}

TEST(ScreenHelpers, BuiltInScreenElseTheFirst) {
    struct Case {
        const char *name;
        std::vector<Screen> screens;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"no screens", {}, std::nullopt},
        {"none built in: the first", {screenOf("a", 1, false), screenOf("b", 2, false, 100)}, "a"},
        {"the built-in one",
         {screenOf("a", 1, false), screenOf("b", 2, true, 100), screenOf("c", 3, true, 200)},
         "b"},
        {"built in without a display ID does not count",
         {screenOf("a", 1, false), screenOf("b", 0, true, 100)},
         "a"},
    };
    for (const Case &c : cases) {
        auto got = builtInScreen(c.screens);
        EXPECT_EQ(got ? std::optional(got->name) : std::nullopt, c.want) << c.name;
    }
    // An ID of 0 stands for no display ID. Such a screen does not count as built in even with the
    // flag set, while ID 42 is reported with the flag off.
    EXPECT_EQ(displayID(screenOf("a", 0, true)), std::nullopt);
    EXPECT_FALSE(isBuiltIn(screenOf("a", 0, true)));
    EXPECT_EQ(displayID(screenOf("a", 42, false)), 42u);
}

TEST(ScreenHelpers, ScreenWindowCoversTheScreenAtItsLevel) {
    OffscreenWindowServer server;
    // The screen starts at x = 30, so a window placed at the origin would fail the frame
    // comparison.
    Screen s = screenOf("a", 1, true, 30);
    auto w = makeScreenWindow(server, s, 1000);
    EXPECT_EQ(w->frame(), s.frame);
    EXPECT_EQ(w->level(), 1000);
    EXPECT_EQ(w->styleMask(), StyleMask::borderless);
    EXPECT_EQ(w->collectionBehavior(), 337u);
    EXPECT_FALSE(w->hasShadow());
    EXPECT_FALSE(w->isReleasedWhenClosed());
    EXPECT_FALSE(w->isVisible());
}

} // namespace
} // namespace corvex
