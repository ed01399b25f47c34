// The ask window drawn offscreen: its width, the column's order and spacings, the centring on a
// screen, and which closure each way out runs.
#include "main/probes/screen_capture_window.h"

#include "platform/ui/offscreen_server.h"
#include "tests/support/ui_fonts.h"

#include <gtest/gtest.h>

namespace corvex {
namespace {

using mw::ui::Rect;
using mw::ui::Screen;

// Drives the ask window on an offscreen server, with no real display. Each test builds a Rig,
// which makes the window from a copy of the texts and counts the calls of its two closures. The
// test then shows the window and reads back frames, visibility and counts. Frames are read only
// after show, and the items are looked up by their place in the column: icon, title, lines,
// buttons.
ScreenCaptureAsk::Copy copyWith(std::vector<std::string> lines) {
    return {"Let CorVex read the screen", std::move(lines), "Not Now", "Open System Settings"};
}

Screen screenAt(double x, double y, double w, double h) {
    return Screen{Rect::make(x, y, w, h), Rect::make(x, y, w, h), 1, "s", 1, true};
}

// The server is declared before the window, so it is destroyed after it. The closures hold this,
// so a rig must stay where it was made.
struct Rig {
    mw::ui::OffscreenWindowServer server;
    std::unique_ptr<ScreenCaptureWindow> window;
    int notNows = 0, opens = 0;

    explicit Rig(std::vector<std::string> lines = {
                     "To correct the edges without greying black, CorVex reads what’s on this "
                     "iMac’s screen.",
                     "Nothing is recorded or saved, and nothing leaves this iMac."}) {
        // The fonts are set before the window exists, because the wrapping and heights checked
        // below depend on them.
        mwtest::useAppFonts();
        server.setScreens({screenAt(0, 0, 1440, 900)});
        window = ScreenCaptureWindow::make(copyWith(std::move(lines)), &server);
        window->onNotNow = [this] { ++notNows; };
        window->onOpen = [this] { ++opens; };
    }
    Rect frameOf(size_t item) const { return window->column()->items().at(item).view->frame(); }
};

TEST(ScreenCaptureWindow, MadeAsAFloatingCardNotShown) {
    Rig r;
    ScreenCaptureWindow &w = *r.window;
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(w.title(), "Let CorVex read the screen");
    EXPECT_EQ(w.titleText, "Let CorVex read the screen");
    EXPECT_EQ(w.lineTexts.size(), 2u);
    EXPECT_EQ(w.styleMask(), 0x8003u);
    EXPECT_EQ(w.level(), 3);
    EXPECT_EQ(w.collectionBehavior(), 0x240u);
    // The window must outlive its closing, since the same object is shown again later.
    EXPECT_FALSE(w.isReleasedWhenClosed());
    EXPECT_EQ(w.animationBehavior(), 2);
    EXPECT_NE(dynamic_cast<CardSurface *>(w.contentView().get()), nullptr);
    EXPECT_EQ(w.notNowButton->title(), "Not Now");
    EXPECT_EQ(w.notNowButton->style(), GraphiteButton::Style::secondary);
    // Escape and Return reach the buttons through these key equivalents.
    EXPECT_EQ(w.notNowButton->keyEquivalent(), "\x1b");
    EXPECT_EQ(w.openButton->title(), "Open System Settings");
    EXPECT_EQ(w.openButton->style(), GraphiteButton::Style::primary);
    EXPECT_EQ(w.openButton->keyEquivalent(), "\r");
}

TEST(ScreenCaptureWindow, TheColumnsOrderAndSpacings) {
    struct Case {
        std::vector<std::string> lines;
        std::vector<double> gaps; // after the icon, the title, each line
    };
    // With two lines the gaps are 12, 10, 8 and 16. With none, the buttons follow the title
    // directly and the gap stays at the title's 10, so the 16 belongs to the last line and not to
    // the buttons.
    const Case cases[] = {
        {{"A first line.", "A second line, long enough to wrap onto a second row of the label "
                           "at the width the window gives its texts."},
         {12, 10, 8, 16}},
        {{}, {12, 10}},
    };
    for (const Case &c : cases) {
        Rig r(c.lines);
        r.window->show(std::nullopt);
        const auto &items = r.window->column()->items();
        // The three extra items are the icon, the title and the row of buttons, so the cases give
        // 5 and 3.
        ASSERT_EQ(items.size(), c.lines.size() + 3);
        EXPECT_EQ(r.window->frame().width(), 420);
        // The column sits 34 below the top, 26 in from the sides, 22 above the bottom.
        const Rect column = r.window->column()->frame();
        const Rect content = r.window->contentView()->bounds();
        EXPECT_EQ(column.minX(), 26);
        // 420 less 26 on both sides leaves 368, and half of that, 184, is the centre used for the
        // icon and the buttons.
        EXPECT_EQ(column.width(), 368);
        EXPECT_EQ(column.minY(), 34);
        EXPECT_EQ(content.height() - column.maxY(), 22);
        EXPECT_EQ(r.frameOf(0).size, (mw::ui::Size{64, 64}));
        EXPECT_EQ(r.frameOf(0).midX(), 184);
        // The title and the lines fill the column; the icon at the start and the buttons at the
        // end keep their own widths and are left out.
        for (size_t i = 1; i + 1 < items.size(); ++i) {
            EXPECT_EQ(r.frameOf(i).width(), 368);
            EXPECT_EQ(r.frameOf(i).minX(), 0);
        }
        for (size_t i = 0; i < c.gaps.size(); ++i)
            EXPECT_EQ(r.frameOf(i + 1).minY() - r.frameOf(i).maxY(), c.gaps[i]) << i;
        // The last item ends exactly where the column does, so no slack hides below the buttons.
        EXPECT_EQ(r.frameOf(items.size() - 1).maxY(), column.height());
        EXPECT_NEAR(r.frameOf(items.size() - 1).midX(), 184, 0.5); // the buttons, centred
    }
    Rig two({"One.", "A second line, long enough to wrap onto a second row of the label at the "
                     "width the window gives its texts."});
    // Item 3 is the second line, after the icon, the title and the first line.
    auto *wrapped = dynamic_cast<CaptureLabel *>(two.window->column()->items()[3].view.get());
    ASSERT_NE(wrapped, nullptr);
    EXPECT_EQ(wrapped->lineCount(), 2);
    EXPECT_EQ(wrapped->frame().height(), 32); // lines exactly 16 apart
}

TEST(ScreenCaptureWindow, CentresOnTheScreenRoundingHalvesAwayFromZero) {
    struct Case {
        Screen screen;
        double x; // the window is 420 wide
    };
    // In the first row 1001 / 2 - 210 = 290.5 gives 291. In the second, -1000 + 500.5 - 210 =
    // -709.5 gives -710, where rounding halves upward would give -709.
    const Case cases[] = {
        {screenAt(0, 0, 1001, 900), 291},       // 290.5
        {screenAt(-1000, 0, 1001, 900), -710},  // -709.5
        {screenAt(-1001, 0, 1000, 900), -711},  // exact
        {screenAt(2560, 300, 1440, 900), 3070}, // a screen beside the first
    };
    for (const Case &c : cases) {
        Rig r;
        r.window->show(c.screen);
        const Rect f = r.window->frame();
        EXPECT_EQ(f.minX(), c.x);
        // The height comes from the laid-out text, so the expected position is worked out from the
        // measured frame instead of being written down.
        EXPECT_EQ(f.minY(), std::round(c.screen.frame.midY() - f.height() / 2));
        EXPECT_EQ(f.minY(), std::floor(f.minY()));
        EXPECT_TRUE(r.window->isVisible());
        EXPECT_TRUE(r.window->isKeyWindow());
    }
}

TEST(ScreenCaptureWindow, EachWayOutRunsItsClosureOnce) {
    using T = mw::ui::Event::Type;
    namespace K = mw::ui::KeyCode;
    struct Case {
        const char *what;
        std::function<void(Rig &)> act;
        int notNows, opens;
    };
    // Escape, cancelling, closing and the button all count as Not Now. A click also hides the
    // window, and the count of 1 shows that this does not run the closure a second time.
    const Case cases[] = {
        {"Escape",
         [](Rig &r) { r.server.injectKey(mw::ui::Event::key(T::keyDown, K::escape, "\x1b")); }, 1,
         0},
        {"cancel", [](Rig &r) { r.window->cancelOperation(); }, 1, 0},
        {"close", [](Rig &r) { r.window->performClose(); }, 1, 0},
        {"Not Now", [](Rig &r) { r.window->notNowButton->performClick(); }, 1, 0},
        {"Return",
         [](Rig &r) { r.server.injectKey(mw::ui::Event::key(T::keyDown, K::returnKey, "\r")); }, 0,
         1},
        {"Open", [](Rig &r) { r.window->openButton->performClick(); }, 0, 1},
    };
    for (const Case &c : cases) {
        // A fresh rig for each case starts both counts at zero.
        Rig r;
        r.window->show(r.server.mainScreen());
        // The injected keys are meant for the key window, so this is checked before the action.
        ASSERT_TRUE(r.window->isKeyWindow()) << c.what;
        c.act(r);
        EXPECT_EQ(r.notNows, c.notNows) << c.what;
        EXPECT_EQ(r.opens, c.opens) << c.what;
        EXPECT_FALSE(r.window->isVisible()) << c.what;
    }
}

TEST(ScreenCaptureWindow, ShownAgainItIsTheSameWindow) {
    Rig r;
    ScreenCaptureWindow *first = r.window.get();
    r.window->show(r.server.mainScreen());
    const Rect frame = r.window->frame();
    // Closing counts as one Not Now, which is the 1 expected below; showing the window again adds
    // nothing.
    r.window->performClose();
    EXPECT_FALSE(r.window->isVisible());
    r.window->show(r.server.mainScreen());
    EXPECT_EQ(r.window.get(), first);
    EXPECT_TRUE(r.window->isVisible());
    // Showing it a second time must not shift or resize the window.
    EXPECT_EQ(r.window->frame(), frame);
    EXPECT_EQ(r.window->openButton->title(), "Open System Settings");
    EXPECT_EQ(r.notNows, 1);
    // It draws: the card's mat shows where the window is.
    auto image = r.server.compose({0, 0, 0, 1});
    // The backdrop is black, so a red value above 100 has to come from the window. Five in from
    // the edge is clear of the column, whose margins are 34 and 22, so the point meets the card
    // and not a text.
    EXPECT_GT(image.pixelAt({frame.midX(), frame.minY() + 5}).r, 100);
}

} // namespace
} // namespace corvex
