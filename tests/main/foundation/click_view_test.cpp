/*
 * Sends mouse events through an offscreen window server to check that a click view runs its
 * callback on the press, even in a window that is not key. The test screen holds two windows on
 * one server, with the view filling the first. The callback may be empty, and may drop the
 * window's hold on the view while it runs.
 */
#include "main/foundation/click_view.h"

#include "platform/ui/offscreen_server.h"

#include <gtest/gtest.h>

namespace corvex {
namespace {

using mw::ui::Event;
using mw::ui::Rect;

// The server is declared first because both windows point to it: members are destroyed in reverse
// order, so it outlasts them.
struct TestScreen {
    mw::ui::OffscreenWindowServer server;
    mw::ui::Window window{Rect::make(0, 0, 1440, 900), mw::ui::StyleMask::borderless, &server};
    mw::ui::Window other{Rect::make(100, 100, 200, 200), mw::ui::StyleMask::titled, &server};
    std::shared_ptr<ClickView> view = std::make_shared<ClickView>(Rect::make(0, 0, 1440, 900));

    TestScreen() {
        window.setContentView(view);
        window.orderFront();
    }
};

TEST(ClickView, TheFirstClickCountsWhileAnotherWindowIsKey) {
    TestScreen t;
    t.other.makeKeyAndOrderFront();
    t.window.orderFront(); // in front, not key
    ASSERT_FALSE(t.window.isKeyWindow());
    int clicks = 0;
    t.view->onClick = [&] { ++clicks; };
    t.server.injectMouse(Event::Type::leftMouseDown, {700, 400});
    EXPECT_EQ(clicks, 1); // at once, not only bringing the window forward
    t.server.injectMouse(Event::Type::leftMouseUp, {700, 400});
    EXPECT_EQ(clicks, 1); // the release is not a second click
    EXPECT_TRUE(t.view->acceptsFirstMouse(Event{}));
}

TEST(ClickView, WithoutACallbackAClickDoesNothing) {
    TestScreen t;
    t.server.injectMouse(Event::Type::leftMouseDown, {10, 10});
    t.server.injectMouse(Event::Type::leftMouseUp, {10, 10});
    t.view->onClick = nullptr; // an emptied callback is as safe
    t.server.injectMouse(Event::Type::leftMouseDown, {10, 10});
    SUCCEED();
}

TEST(ClickView, TheCallbackMayCloseTheWindowThatHoldsIt) {
    TestScreen t;
    int clicks = 0;
    // Runs during the press itself, so the view must cope with its window letting go of it before
    // the callback returns.
    t.view->onClick = [&] {
        ++clicks;
        t.window.setContentView(nullptr); // the view's last owner outside this test
        t.window.orderOut();
    };
    t.server.injectMouse(Event::Type::leftMouseDown, {5, 5});
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(t.window.isVisible());
}

} // namespace
} // namespace corvex
