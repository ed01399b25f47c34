/*
 * Drives the menu panel on an offscreen window server and checks its texts, which parts are
 * visible, its place on the screen and when it closes. The bench supplies a clock that moves only
 * when a test sets it, a fake watch for clicks outside, and callbacks that append to one shared
 * log, so a test can compare the order of closing and acting. Tests feed the panel a state or a
 * mouse event, then read the views, the frame or the log. Clicks and reported presses need a shown
 * panel.
 */
#include "main/app/menu_panel.h"

#include "main/foundation/words.h"
#include "platform/ui/offscreen_server.h"
#include "tests/support/ui_fonts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvex {
namespace {

using mw::ui::Event;
using mw::ui::Rect;
using Status = MenuState::Status;
using Type = mw::ui::Event::Type;

// A stand-in for the raw tap: the test presses where it likes.
struct FakeClicks : OutsideClicks {
    // live refers to the bench's counter: up by one here, down by one in the destructor, so the
    // count tells whether the panel still holds a watch.
    FakeClicks(int &live, Handler h) : live(live), handler(std::move(h)) { ++live; }
    ~FakeClicks() override { --live; }
    int &live;
    Handler handler;
};

// The panel on the offscreen server, on a virtual clock, recording what it asks of the app.
struct Bench {
    // Order matters: the application takes the server, and the panel, declared last, is destroyed
    // first, while the counter and the log its callbacks use still exist.
    mw::ui::OffscreenWindowServer server;
    mw::ui::Application app{server};
    double clock = 100;
    int watches = 0;
    // Points to an object the panel owns and is not cleared when the panel drops it, so use it
    // only while the panel is shown.
    FakeClicks *watch = nullptr;
    std::vector<std::string> log;
    std::unique_ptr<MenuPanel> panel;

    Bench() {
        mwtest::useAppFonts();
        server.setScreens({{Rect::make(0, 0, 1440, 900), Rect::make(0, 0, 1440, 875), 1, "s"}});
        MenuPanelServices s;
        s.now = [this] { return clock; };
        s.terminate = [this] { log.push_back("terminate"); };
        s.application = &app;
        s.macOS13OrLater = [] { return true; };
        s.outsideClicks = [this](OutsideClicks::Handler h) {
            auto w = std::make_unique<FakeClicks>(watches, std::move(h));
            watch = w.get();
            return w;
        };
        panel = std::make_unique<MenuPanel>(&server, std::move(s));
        panel->onClose = [this] { log.push_back("close"); };
        MenuActions &a = panel->actions;
        a.setEnabled = [this](bool on) { log.push_back(on ? "enabled on" : "enabled off"); };
        a.setCare = [this](bool on) { log.push_back(on ? "care on" : "care off"); };
        a.calibrate = [this] { log.push_back("calibrate"); };
        a.installUpdate = [this] { log.push_back("install"); };
        a.askScreenCapture = [this] { log.push_back("ask capture"); };
        a.openPreferences = [this](std::optional<PreferencesPane> p) {
            log.push_back(!p                                ? "preferences"
                          : *p == PreferencesPane::fineTune ? "fine-tune"
                                                            : "general");
        };
    }
    const MenuPanel::Views &v() const { return panel->views(); }
    void showTopRight() { panel->show({1300, 890}); }
    // A click on a view of the shown panel, at its centre.
    void click(const mw::ui::View &view) {
        // The centre goes from the view's coordinates to the window's (nullptr) and then, by
        // adding the content rectangle's origin, to a screen point for the server. A failed ASSERT
        // leaves only this helper, and the test goes on.
        Rect b = view.bounds();
        auto p = view.convertPointTo({b.midX(), b.midY()}, nullptr);
        ASSERT_TRUE(p);
        Rect c = panel->window()->contentRect();
        mw::ui::Point at{c.minX() + p->x, c.minY() + p->y};
        server.injectMouse(Type::leftMouseDown, at);
        server.injectMouse(Type::leftMouseUp, at);
    }
    // A press the watch reports (the handler may end the watch that holds it).
    void press(mw::ui::Point p) {
        ASSERT_NE(watch, nullptr);
        // A copy, because a press outside closes the panel and destroys the watch; called in
        // place, the function object would be destroyed while it runs.
        auto handler = watch->handler;
        handler(p);
    }
    // Looks at ancestors too, so a view inside a hidden block counts as hidden even if its own
    // flag is not set.
    bool visible(const mw::ui::View &view) const { return !view.isHiddenOrHasHiddenAncestor(); }
};

// A state with the optional parts switched on, from which tests change what they need. The status
// keeps its default.
MenuState everything() {
    MenuState s;
    s.calibrated = true;
    s.calibratedAt = Date::fromUnixSeconds(1797516300);
    s.calibrationDetail = "Within 2% of the middle";
    s.care = true;
    s.updateReady = "2.1";
    s.offersCapture = true;
    return s;
}

TEST(MenuPanel, WindowAndFirstState) {
    Bench b;
    PanelWindow *w = b.panel->window();
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(b.panel->isShown());
    EXPECT_EQ(w->styleMask(), mw::ui::StyleMask::nonactivatingPanel);
    EXPECT_EQ(w->level(), 101);
    EXPECT_EQ(w->collectionBehavior(), 321u);
    EXPECT_FALSE(w->isOpaque());
    EXPECT_TRUE(w->hasShadow());
    // The window is used again after a close: tests read its frame and show it a second time.
    EXPECT_FALSE(w->isReleasedWhenClosed());
    EXPECT_FALSE(w->hidesOnDeactivate());
    EXPECT_EQ(w->animationBehavior(), 2);
    EXPECT_TRUE(w->canBecomeKeyWindow());
    EXPECT_FALSE(w->canBecomeMainWindow());
    EXPECT_FALSE(w->onEscape);
    EXPECT_EQ(b.panel->state(), MenuState{});
    EXPECT_TRUE(b.v().enabledSwitch->isOn());
    EXPECT_EQ(b.v().statusLine->text(), "Correcting the edges");
    EXPECT_EQ(b.v().calibrationTitle->text(), "Not calibrated yet");
    EXPECT_EQ(b.v().roughDetail->text(),
              "A rough correction is on. Three photos of the screen make it exact.");
    EXPECT_EQ(b.v().preferencesRow->title()->text(), "Settings…");
    EXPECT_EQ(b.v().preferencesRow->hint()->text(), "⌘,");
    EXPECT_EQ(b.v().quitRow->hint()->text(), "⌘Q");

    b.showTopRight();
    EXPECT_TRUE(b.panel->isShown());
    EXPECT_TRUE(w->isKeyWindow());
    EXPECT_EQ(w->frame().width(), 300);
    // The right edge is held 8 from the screen's: 1440 - 300 - 8 = 1132. Centred on x = 1300, the
    // panel would reach 1450, off the screen.
    EXPECT_EQ(w->frame().minX(), 1440 - 300 - 8);
    EXPECT_EQ(w->frame().maxY(), 886);
    EXPECT_EQ(b.watches, 1);
}

TEST(MenuPanel, PausedHidesEverythingButTheReceiverNote) {
    Bench b;
    b.showTopRight();
    MenuState s = everything();
    // Without the pause this state would show the tile, the care row, the update and the ask, so
    // their absence below is the pause's doing.
    s.status = Status::paused;
    b.panel->update(s);
    const auto &v = b.v();
    EXPECT_FALSE(b.visible(*v.calibrationTile));
    EXPECT_FALSE(b.visible(*v.calibrateFirst));
    EXPECT_FALSE(b.visible(*v.calibrateAgain));
    EXPECT_FALSE(b.visible(*v.careRow));
    EXPECT_FALSE(b.visible(*v.updateBlock));
    EXPECT_FALSE(b.visible(*v.captureBlock));
    EXPECT_FALSE(b.visible(*v.calibrationDetail));
    EXPECT_EQ(v.calibrationTitle->text(), "Marlowave Display is correcting the edges");
    EXPECT_TRUE(b.visible(*v.roughDetail));
    EXPECT_EQ(v.roughDetail->text(),
              "It uses this calibration while it streams. CorVex takes over again when it stops.");
    EXPECT_EQ(v.statusLine->text(), "Paused while showing your Mac");
    EXPECT_EQ(v.dot->kind(), StatusDot::Kind::paused);

    // The pause ends: the ready update, the ask and the screen rest come back.
    s.status = Status::correcting;
    b.panel->update(s);
    EXPECT_TRUE(b.visible(*v.calibrationTile));
    EXPECT_TRUE(b.visible(*v.careRow));
    EXPECT_TRUE(b.visible(*v.updateBlock));
    EXPECT_EQ(v.updateTitle->text(), "CorVex 2.1 is ready");
    EXPECT_TRUE(b.visible(*v.captureBlock));
    EXPECT_EQ(v.captureTitle->text(), "Let CorVex read the screen");
    EXPECT_EQ(v.captureButton->title(), "Open System Settings");
    EXPECT_TRUE(b.visible(*v.calibrateAgain));
    EXPECT_FALSE(b.visible(*v.calibrateFirst));
    EXPECT_FALSE(b.visible(*v.roughDetail));
}

TEST(MenuPanel, CalibratedTitleWithAndWithoutDate) {
    Bench b;
    MenuState s = everything();
    b.panel->update(s);
    // Asking the app's own formatter keeps the test free of the machine's locale and time zone.
    std::string date = Words::shortDateFormatter().string(*s.calibratedAt);
    ASSERT_FALSE(date.empty());
    EXPECT_EQ(b.v().calibrationTitle->text(), "Calibrated " + date);
    EXPECT_EQ(b.v().calibrationDetail->text(), "Within 2% of the middle");
    EXPECT_TRUE(b.visible(*b.v().calibrationDetail));
    // calibrated stays true, so the title only loses the date, with no space left behind.
    s.calibratedAt.reset();
    s.calibrationDetail.clear();
    b.panel->update(s);
    EXPECT_EQ(b.v().calibrationTitle->text(), "Calibrated");
    EXPECT_FALSE(b.visible(*b.v().calibrationDetail)); // an empty note hides its line
}

TEST(MenuPanel, UpdateWhileShownKeepsTheTopEdge) {
    Bench b;
    b.showTopRight();
    Rect before = b.panel->window()->frame();
    b.panel->update(everything());
    Rect taller = b.panel->window()->frame();
    // With y pointing up, a fixed maxY means that the window grows downwards from its top edge.
    EXPECT_GT(taller.height(), before.height());
    EXPECT_EQ(taller.maxY(), before.maxY());
    EXPECT_EQ(taller.minX(), before.minX());
    MenuState paused = everything();
    paused.status = Status::paused;
    b.panel->update(paused);
    Rect shorter = b.panel->window()->frame();
    EXPECT_LT(shorter.height(), taller.height());
    // Compared with the first frame, not the last one, so a drift over two fits would show.
    EXPECT_EQ(shorter.maxY(), before.maxY());
    // The content fills the window after each fit.
    EXPECT_EQ(b.panel->window()->contentView()->frame().size, shorter.size);
    // A hidden panel is not refitted.
    b.panel->close();
    Rect closed = b.panel->window()->frame();
    b.panel->update(MenuState{});
    EXPECT_EQ(b.panel->window()->frame(), closed);
}

TEST(MenuPanel, AToggleSoonAfterACloseDoesNothing) {
    Bench b;
    b.panel->toggle({700, 890}); // the first toggle always opens
    ASSERT_TRUE(b.panel->isShown());
    b.clock = 200;
    b.panel->toggle({700, 890}); // a second toggle closes, onClose once
    EXPECT_FALSE(b.panel->isShown());
    EXPECT_EQ(b.log, (std::vector<std::string>{"close"}));
    EXPECT_EQ(b.panel->closedAt(), 200);

    // The panel closed at 200. Toggles 0.2 and 0.28 s later are ignored and one 0.32 s later opens
    // it, so the limit lies between 0.28 and 0.32 s. It is counted from the close: the ignored
    // toggle at 200.28 does not start it again, or 200.32 would be too early.
    b.clock = 200.2;
    b.panel->toggle({700, 890});
    EXPECT_FALSE(b.panel->isShown());
    b.clock = 200.28;
    b.panel->toggle({700, 890});
    EXPECT_FALSE(b.panel->isShown());
    b.clock = 200.32;
    b.panel->toggle({700, 890});
    EXPECT_TRUE(b.panel->isShown());

    // An outside click closes; the tray click it came with, a moment later, leaves it closed.
    b.clock = 300;
    b.press({700, 895});
    EXPECT_FALSE(b.panel->isShown());
    EXPECT_EQ(b.watches, 0); // the watch ends with the panel
    b.clock = 300.1;
    b.panel->toggle({700, 890});
    EXPECT_FALSE(b.panel->isShown());
    b.clock = 301;
    b.panel->toggle({700, 890});
    EXPECT_TRUE(b.panel->isShown());
}

TEST(MenuPanel, PressesInsideDoNotCloseItAndClosingTwiceTellsOnce) {
    Bench b;
    b.showTopRight();
    Rect f = b.panel->window()->frame();
    // The watch hands on the press wherever it lands; the panel itself tells inside from outside.
    b.press({f.midX(), f.midY()});
    EXPECT_TRUE(b.panel->isShown());
    b.panel->close();
    b.panel->close();
    EXPECT_EQ(b.log, (std::vector<std::string>{"close"}));
}

TEST(MenuPanel, LosingTheFocusOrAClickOnAnotherWindowCloses) {
    Bench b;
    b.app.activate();
    b.showTopRight();
    // The window does not hide on deactivation by itself (see the first test), so the panel has to
    // close itself here, and onClose is called, as the log shows.
    b.app.deactivate();
    EXPECT_FALSE(b.panel->isShown());

    b.clock += 1;
    b.showTopRight();
    mw::ui::Window other(Rect::make(10, 10, 200, 200), mw::ui::StyleMask::titled, &b.server);
    other.setContentView(mw::ui::View::make());
    other.orderFront();
    // The point lies in the other window, which covers x and y from 10 to 210, far left of the
    // panel. It goes through the server and not through the fake watch, so this is a separate way
    // to close.
    b.server.injectMouse(Type::leftMouseDown, {50, 50});
    EXPECT_FALSE(b.panel->isShown());
    EXPECT_EQ(b.log, (std::vector<std::string>{"close", "close"}));
}

TEST(MenuPanel, ControlsAnswerThroughTheActions) {
    Bench b;
    b.showTopRight();
    // In the default state the main switch is on and care is off, so one click on each gives "off"
    // and "on".
    b.click(*b.v().enabledSwitch);
    b.click(*b.v().careToggle);
    EXPECT_TRUE(b.panel->isShown()); // switches leave it open
    EXPECT_EQ(b.log, (std::vector<std::string>{"enabled off", "care on"}));
    b.log.clear();

    b.click(*b.v().calibrateFirst);
    EXPECT_FALSE(b.panel->isShown());
    // The order is part of the check: the panel closes before the action runs.
    EXPECT_EQ(b.log, (std::vector<std::string>{"close", "calibrate"}));
    b.log.clear();

    b.clock += 1;
    b.panel->update(everything());
    b.showTopRight();
    b.click(*b.v().installUpdate);
    EXPECT_TRUE(b.panel->isShown());
    b.click(*b.v().fineTuneRow);
    EXPECT_EQ(b.log, (std::vector<std::string>{"install", "close", "fine-tune"}));
    b.log.clear();

    b.clock += 1;
    b.showTopRight();
    b.click(*b.v().preferencesRow);
    b.clock += 1;
    b.showTopRight();
    b.click(*b.v().quitRow);
    EXPECT_TRUE(b.panel->isShown()); // quitting does not close first
    EXPECT_EQ(b.log, (std::vector<std::string>{"close", "preferences", "terminate"}));
}

TEST(MenuPanel, TheCaptureButtonDoesNothingUnlessOffered) {
    Bench b;
    b.panel->update(everything());
    b.showTopRight();
    MenuState s = everything();
    s.offersCapture = false;
    b.panel->update(s);
    // The offer was withdrawn with the panel open. A hidden button cannot be clicked, so the
    // handler is called directly to show that it checks the state itself.
    b.panel->capturePressed();
    EXPECT_TRUE(b.panel->isShown());
    EXPECT_TRUE(b.log.empty());
    // Hidden, its texts stay as they were.
    EXPECT_EQ(b.v().captureTitle->text(), "Let CorVex read the screen");

    b.panel->update(everything());
    b.click(*b.v().captureButton);
    EXPECT_FALSE(b.panel->isShown());
    EXPECT_EQ(b.log, (std::vector<std::string>{"close", "ask capture"}));
}

TEST(MenuPanel, RowsHighlightUnderThePointer) {
    Bench b;
    b.showTopRight();
    const MenuRow &row = *b.v().quitRow;
    Rect bounds = row.bounds();
    auto p = row.convertPointTo({bounds.midX(), bounds.midY()}, nullptr);
    ASSERT_TRUE(p);
    Rect c = b.panel->window()->contentRect();
    b.server.injectMouse(Type::mouseMoved, {c.minX() + p->x, c.minY() + p->y});
    EXPECT_TRUE(row.isHighlighted());
    EXPECT_FALSE(b.v().fineTuneRow->isHighlighted());
    // 22 pt up from the row's centre is past its edge, and the highlight goes as the pointer
    // leaves.
    b.server.injectMouse(Type::mouseMoved, {c.minX() + p->x, c.minY() + p->y + 22});
    EXPECT_FALSE(row.isHighlighted());
}

TEST(MenuPanel, LaysOutItsRowsInsideThePanel) {
    Bench b;
    b.panel->update(everything());
    b.showTopRight();
    Rect content = b.panel->window()->contentView()->bounds();
    const auto &v = b.v();
    std::vector<const mw::ui::View *> rows{v.calibrationBlock.get(), v.careRow.get(),
                                           v.updateBlock.get(), v.quitRow.get()};
    for (const mw::ui::View *view : rows) {
        auto r = view->convertRectTo(view->bounds(), nullptr);
        ASSERT_TRUE(r);
        // A margin of 10 on both sides of the 300 wide panel leaves 280 for a row.
        EXPECT_NEAR(r->minX(), 10, 1e-6) << view->name();
        EXPECT_NEAR(r->width(), 280, 1e-6) << view->name();
        EXPECT_GE(r->minY(), 0) << view->name();
        EXPECT_LE(r->maxY(), content.height()) << view->name();
    }
    // The quit row ends the panel, 10 pt above its bottom edge (y-up).
    auto quit = v.quitRow->convertRectTo(v.quitRow->bounds(), nullptr);
    EXPECT_NEAR(quit->minY(), 10, 1e-6);
}

} // namespace
} // namespace corvex
