// The non-modal alert, the scrolling text and the indeterminate bar, offscreen: the buttons'
// order, tags and keys, the accessory under the texts, scrolling that stays in its range, and a
// bar whose animation runs on the application's timers and stops with it.
#include "platform/ui/alert.h"
#include "platform/ui/application.h"
#include "platform/ui/offscreen_server.h"
#include "platform/ui/progress_bar.h"
#include "platform/ui/scroll_text_view.h"
#include "tests/platform/ui/virtual_media_clock.h"
#include "tests/support/ui_fonts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mw::ui {
namespace {

class UiAlert : public VirtualMediaClockTest {
  protected:
    void SetUp() override {
        VirtualMediaClockTest::SetUp();
        mwtest::useAppFonts();
    }
    OffscreenWindowServer server_;
    // Built on server_, so it has to be declared after it: members are constructed in this order
    // and destroyed in reverse.
    Application app_{server_};
};

// The second argument stays 0 for each key, so Return and Escape differ in their characters alone.
Event key(const std::string &characters) {
    return Event::key(Event::Type::keyDown, 0, characters);
}

TEST_F(UiAlert, ButtonsRunRightToLeftWithTheirTagsReturnAndEscape) {
    Alert a(&server_);
    a.setMessageText("Something is available");
    a.setInformativeText("A longer line that explains what happens when the first button goes.");
    a.addButton("Install Update");
    a.addButton("Not Now");
    std::vector<int> pressed;
    a.setHandler([&](int tag) { pressed.push_back(tag); });
    // Comes before the window, frames and key equivalents are read, here and in the other alert
    // tests.
    a.layout();
    ASSERT_NE(a.window(), nullptr);
    ASSERT_EQ(a.buttonCount(), 2u);
    EXPECT_TRUE(a.button(0)->isDefault());
    EXPECT_FALSE(a.button(1)->isDefault());
    // The first button added is the rightmost: its left edge lies beyond the right edge of the
    // second, so the two do not overlap either.
    EXPECT_GT(a.button(0)->frame().minX(), a.button(1)->frame().maxX());
    EXPECT_EQ(a.button(0)->keyEquivalent(), "\r");
    EXPECT_EQ(a.button(1)->keyEquivalent(), "\x1b");

    a.window()->orderFront();
    a.window()->sendEvent(key("\x1b"));
    a.window()->sendEvent(key("\r"));
    a.button(1)->performClick();
    // A tag is the button's place in the order of adding: Escape reaches the second button (1),
    // Return the first (0), and the click the second again (1).
    EXPECT_EQ(pressed, (std::vector<int>{1, 0, 1}));
    EXPECT_TRUE(a.window()->isVisible()); // the owner takes it down, not the press
}

TEST_F(UiAlert, OneButtonKeepsReturnAndHasNoEscape) {
    Alert a(&server_);
    a.setMessageText("Up to date");
    a.addButton("OK");
    a.layout();
    EXPECT_EQ(a.button(0)->keyEquivalent(), "\r");
    // An index past the last button gives null, so callers can probe for a second button without
    // asking for the count.
    EXPECT_EQ(a.button(1), nullptr);
}

TEST_F(UiAlert, TheAccessorySitsBetweenTheTextsAndTheButtons) {
    // The same alert without an accessory, as the baseline for the height compared at the end.
    Alert plain(&server_);
    plain.setMessageText("Title");
    plain.setInformativeText("Body");
    plain.addButton("OK");
    plain.layout();

    Alert with(&server_);
    with.setMessageText("Title");
    with.setInformativeText("Body");
    with.addButton("OK");
    auto notes = std::make_shared<ScrollTextView>(Rect::make(0, 0, 420, 112));
    with.setAccessoryView(notes);
    with.layout();
    EXPECT_EQ(notes->frame().size, (Size{420, 112}));
    // y grows upwards, so a minY above the button's maxY puts the accessory over the buttons.
    EXPECT_GT(notes->frame().minY(), with.button(0)->frame().maxY());
    // The window has to grow by at least the accessory's 112 points; a smaller gain would mean
    // that it took room from the texts or the buttons.
    EXPECT_GE(with.window()->contentRect().height(), plain.window()->contentRect().height() + 112);
}

TEST_F(UiAlert, CentringPutsTheWindowInTheMiddleOfTheMainScreen) {
    Alert a(&server_);
    a.setMessageText("Title");
    a.addButton("OK");
    a.layout();
    centreOnMainScreen(*a.window());
    Screen s = *server_.mainScreen();
    // A screen may report an empty visible frame; its full frame is then the area to centre in.
    // The tolerance of 1 below leaves room for rounding the origin to whole points.
    const Rect area = s.visibleFrame.isEmpty() ? s.frame : s.visibleFrame;
    EXPECT_NEAR(a.window()->frame().midX(), area.midX(), 1);
    EXPECT_NEAR(a.window()->frame().midY(), area.midY(), 1);
}

TEST_F(UiAlert, ScrollTextScrollsOnlyWhenTallerAndStaysInRange) {
    ScrollTextView v(Rect::make(0, 0, 420, 112));
    v.setText("One line.");
    EXPECT_FALSE(v.isScrollable());
    // Text that fits has a range of nothing, so a request for 50 ends at 0.
    v.scrollTo(50);
    EXPECT_EQ(v.scrollOffset(), 0);

    std::string many;
    for (int i = 0; i < 60; i++)
        many += "Line " + std::to_string(i) + " of the release notes\n";
    v.setText(many);
    ASSERT_TRUE(v.isScrollable());
    // The largest offset puts the last line at the bottom edge: the content's height less the 112
    // points of the view.
    const double most = v.contentHeight() - 112;
    Event down = Event::mouse(Event::Type::scrollWheel, {10, 10});
    // A negative delta moves on through the text, so the offset grows from 0.
    down.scrollingDeltaY = -3;
    v.scrollWheel(down);
    EXPECT_GT(v.scrollOffset(), 0);
    v.scrollTo(1e9);
    EXPECT_DOUBLE_EQ(v.scrollOffset(), most);
    v.scrollTo(-5);
    EXPECT_EQ(v.scrollOffset(), 0);
    v.setText("Short again.");
    EXPECT_EQ(v.scrollOffset(), 0);
    EXPECT_FALSE(v.isEditable());
}

TEST_F(UiAlert, TheIndeterminateBarRedrawsOnTimersUntilStopped) {
    auto bar = std::make_shared<ProgressBar>(Rect::make(20, 20, 340, 16));
    bar->setIndeterminate(true);
    bar->startAnimation(app_);
    EXPECT_TRUE(bar->isAnimating());
    // Clears what setting up the bar may have marked, so that the flag found after fireTimers
    // comes from the animation's timer.
    bar->setNeedsDisplay(false);
    advance(0.1);
    app_.fireTimers();
    EXPECT_TRUE(bar->needsDisplay());
    bar->stopAnimation();
    EXPECT_FALSE(bar->isAnimating());
    // No timer is left in the application, not merely one that no longer redraws.
    EXPECT_EQ(app_.timeUntilNextTimer(), std::nullopt);

    // The band sweeps the track once every 1.5 s, from just before it to just past it.
    EXPECT_LT(ProgressBar::bandPlace(0), 0);
    EXPECT_GT(ProgressBar::bandPlace(1.499), 1);
    // 0.75 s is half of the 1.5 s sweep, hence the middle of the track; at 1.5 s the place wraps
    // to where it began.
    EXPECT_NEAR(ProgressBar::bandPlace(0.75), 0.5, 1e-9);
    EXPECT_EQ(ProgressBar::bandPlace(1.5), ProgressBar::bandPlace(0));
}

TEST_F(UiAlert, ABarThatGoesStopsItsTimer) {
    {
        // The inner scope drops the test's reference while the bar is still animating. The timer
        // must not keep the bar alive, and the bar's end must take the timer out of the
        // application.
        auto bar = std::make_shared<ProgressBar>(Rect::make(0, 0, 100, 10));
        bar->startAnimation(app_);
    }
    EXPECT_EQ(app_.timeUntilNextTimer(), std::nullopt);
}

} // namespace
} // namespace mw::ui
