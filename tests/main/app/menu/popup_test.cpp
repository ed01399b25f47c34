/*
 * Runs the status menu popup against an offscreen window server, with no real display. Each test
 * opens the popup through PopupBench, injects mouse or key events into the server, then checks
 * whether the popup is still shown and which action names reached the callback.
 */
#include "main/app/status_menu.h"

#include "platform/ui/offscreen_server.h"
#include "tests/support/ui_fonts.h"

#include <gtest/gtest.h>

namespace corvex {
namespace {

using mw::ui::Rect;
using Type = mw::ui::Event::Type;

// The order of the members matters: the application is built on the server, and the popup takes
// pointers to both, so they must be constructed before it and destroyed after it.
struct PopupBench {
    mw::ui::OffscreenWindowServer server;
    mw::ui::Application app{server};
    StatusMenuPopup popup{&server, &app};
    std::vector<std::string> chosen;

    PopupBench() {
        mwtest::useAppFonts();
        server.setScreens({{Rect::make(0, 0, 1440, 900), Rect::make(0, 0, 1440, 875), 1, "s"}});
    }
    void open(bool covers) {
        popup.popUp(makeStatusMenu(true, covers, true), {700, 890},
                    [this](const std::string &a) { chosen.push_back(a); });
    }
    void click(const MenuRow &row) {
        // A null target gives window coordinates; adding the content rect's origin turns them into
        // the screen point that injectMouse takes.
        auto p = row.convertPointTo({row.bounds().midX(), row.bounds().midY()}, nullptr);
        Rect c = popup.window()->contentRect();
        mw::ui::Point at{c.minX() + p->x, c.minY() + p->y};
        server.injectMouse(Type::leftMouseDown, at);
        server.injectMouse(Type::leftMouseUp, at);
    }
};

TEST(StatusMenuPopup, ShowsTheItemsAsRowsAndReportsTheChoice) {
    PopupBench b;
    b.open(false);
    ASSERT_TRUE(b.popup.isShown());
    EXPECT_TRUE(b.popup.window()->isKeyWindow());
    // Seven items less two separators leave five rows, so Settings… is item 3 but row 2.
    ASSERT_EQ(b.popup.rows().size(), 5u);
    EXPECT_EQ(b.popup.rows()[0]->title()->text(), "Turn CorVex Off");
    EXPECT_EQ(b.popup.rows()[2]->hint()->text(), "⌘,");
    Rect f = b.popup.window()->frame();
    EXPECT_EQ(f.width(), StatusMenuPopup::width);
    EXPECT_EQ(f.maxY(), 886); // 4 pt under the click
    EXPECT_EQ(f.midX(), 700);
    EXPECT_EQ(b.popup.window()->level(), 101);
    b.popup.setLevel(1001); // over a test screen
    EXPECT_EQ(b.popup.window()->level(), 1001);
    b.click(*b.popup.rows()[3]);
    EXPECT_FALSE(b.popup.isShown());
    EXPECT_EQ(b.chosen, (std::vector<std::string>{"showAbout"}));
}

TEST(StatusMenuPopup, DisabledRowsAreInert) {
    PopupBench b;
    b.open(true);
    const MenuRow &calibrate = *b.popup.rows()[1];
    EXPECT_EQ(calibrate.title()->text(), "Calibrate…");
    EXPECT_FALSE(calibrate.isEnabled());
    // A click on a disabled row neither chooses nor closes.
    b.click(calibrate);
    EXPECT_TRUE(b.popup.isShown());
    EXPECT_TRUE(b.chosen.empty());
}

TEST(StatusMenuPopup, EscapeOrLosingTheFocusClosesWithoutAChoice) {
    PopupBench b;
    b.open(false);
    b.server.injectKey(mw::ui::Event::key(Type::keyDown, mw::ui::KeyCode::escape));
    EXPECT_FALSE(b.popup.isShown());
    // The app has to be active first, so that deactivate is a real change.
    b.app.activate();
    b.open(false);
    b.app.deactivate();
    EXPECT_FALSE(b.popup.isShown());
    EXPECT_TRUE(b.chosen.empty());

    // A choice that opens the menu again from its own callback.
    b.open(false);
    // Replaces the menu that is already open. Its row 0 reads Turn CorVex On, while the one opened
    // from the callback reads Turn CorVex Off, so the title checked below tells which menu is
    // showing. The reopened menu must survive the closing of the first.
    b.popup.popUp(makeStatusMenu(false, false, false), {700, 890}, [&](const std::string &a) {
        b.chosen.push_back(a);
        b.open(false);
    });
    b.click(*b.popup.rows()[0]);
    EXPECT_EQ(b.chosen, (std::vector<std::string>{"toggleEnabled"}));
    EXPECT_TRUE(b.popup.isShown());
    EXPECT_EQ(b.popup.rows()[0]->title()->text(), "Turn CorVex Off");
    EXPECT_EQ(b.popup.window()->level(), 101);
}

} // namespace
} // namespace corvex
