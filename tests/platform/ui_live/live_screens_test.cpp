// The live window server's screens and clear windows under a private X server. SDL's video
// stays up for the process once started and keeps its display, so the one server is shared.
#include "platform/ui/sdl_server.h"
#include "platform/ui/selectable_text_view.h"
#include "tests/platform/ui_live/cm_owner.h"
#include "tests/platform/ui_live/wm_close.h"
#include "tests/support/xvfb/xvfb_server.h"

#include <SDL2/SDL.h>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace mw::ui {
namespace {

mwtest::XvfbServer &sharedX() {
    static mwtest::XvfbServer x(640, 480);
    return x;
}

TEST(LiveScreens, XvfbHasOneScreenThatIsNotBuiltIn) {
    ASSERT_TRUE(sharedX().started()) << sharedX().error();
    SdlWindowServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    auto screens = server.screens();
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_EQ(screens[0].frame, Rect::make(0, 0, 640, 480));
    EXPECT_NE(screens[0].displayID, 0u);
    EXPECT_FALSE(screens[0].builtIn);
    EXPECT_EQ(screens[0].bitsPerSample, 8);
    EXPECT_EQ(screens[0].colourSpace, "sRGB");
    EXPECT_TRUE(server.compositor().filters.empty());
    EXPECT_FALSE(server.compositor().backdropLayers);
}

// Clear windows show what is under them only while a compositing manager holds its selection.
TEST(LiveScreens, ClearWindowsAreSeenThroughOnlyUnderACompositingManager) {
    ASSERT_TRUE(sharedX().started()) << sharedX().error();
    SdlWindowServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    EXPECT_FALSE(server.canSeeThroughClearWindows());

    auto manager = std::make_unique<mwtest::CompositingManagerStandIn>(sharedX().display());
    ASSERT_TRUE(manager->holds());
    EXPECT_TRUE(server.canSeeThroughClearWindows());

    manager.reset();
    EXPECT_FALSE(server.canSeeThroughClearWindows());
}

// The window manager's close button: X's WM_DELETE_WINDOW reaches the window as its own close
// button would, through its delegate.
struct Refusing : WindowDelegate {
    int asked = 0, closed = 0;
    bool allow = false;
    bool windowShouldClose(Window &) override {
        ++asked;
        return allow;
    }
    void windowWillClose(Window &) override { ++closed; }
};

bool pumpUntil(SdlWindowServer &server, const std::function<bool()> &done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        server.pump();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(LiveWindowClose, TheWindowManagersCloseAsksThroughPerformClose) {
    ASSERT_TRUE(sharedX().started()) << sharedX().error();
    SdlWindowServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    Window window(Rect::make(100, 100, 200, 120), StyleMask::titled | StyleMask::closable, &server);
    window.setReleasedWhenClosed(false);
    Refusing delegate;
    window.setDelegate(&delegate);
    window.makeKeyAndOrderFront();
    server.pump();
    unsigned long xw = server.xWindow(window);
    ASSERT_NE(xw, 0u);

    ASSERT_TRUE(mwtest::askToClose(sharedX().display(), xw));
    ASSERT_TRUE(pumpUntil(server, [&] { return delegate.asked == 1; }));
    EXPECT_EQ(delegate.closed, 0);
    EXPECT_TRUE(window.isVisible()); // the delegate said no

    delegate.allow = true;
    ASSERT_TRUE(mwtest::askToClose(sharedX().display(), xw));
    ASSERT_TRUE(pumpUntil(server, [&] { return delegate.closed == 1; }));
    EXPECT_FALSE(window.isVisible());
}

// A window without a close control (a card that must be answered) stays up when the window
// manager asks to close it. The second window's close, asked after, shows the first was seen.
TEST(LiveWindowClose, AWindowWithoutACloseControlStays) {
    ASSERT_TRUE(sharedX().started()) << sharedX().error();
    SdlWindowServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    Window card(Rect::make(100, 100, 200, 120), StyleMask::titled, &server);
    Window other(Rect::make(320, 100, 200, 120), StyleMask::titled | StyleMask::closable, &server);
    Refusing cardDelegate, otherDelegate;
    cardDelegate.allow = otherDelegate.allow = true;
    card.setDelegate(&cardDelegate);
    other.setDelegate(&otherDelegate);
    card.makeKeyAndOrderFront();
    other.makeKeyAndOrderFront();
    server.pump();
    unsigned long cardX = server.xWindow(card), otherX = server.xWindow(other);
    ASSERT_NE(cardX, 0u);
    ASSERT_NE(otherX, 0u);

    ASSERT_TRUE(mwtest::askToClose(sharedX().display(), cardX));
    ASSERT_TRUE(mwtest::askToClose(sharedX().display(), otherX));
    ASSERT_TRUE(pumpUntil(server, [&] { return otherDelegate.closed == 1; }));
    EXPECT_EQ(cardDelegate.asked, 0);
    EXPECT_EQ(cardDelegate.closed, 0);
    EXPECT_TRUE(card.isVisible());
}

// Over a link of a selectable text view the pointer becomes the hand, and back again beside it.
TEST(LiveLinkCursor, TheHandOverALinkAndNotBesideIt) {
    ASSERT_TRUE(sharedX().started()) << sharedX().error();
    SdlWindowServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    Window window(Rect::make(50, 50, 240, 120), StyleMask::titled, &server);
    window.setContentView(View::make());
    window.contentView()->setFlipped(true);
    auto text = std::make_shared<SelectableTextView>(Rect::make(0, 0, 240, 40));
    AttributedText linked = AttributedText::plain("terms of service", Font::system(13));
    TextAttributes link;
    link.link = "https://corvex.invalid/terms";
    linked.add({0, 16}, link);
    text->setAttributedText(linked);
    window.contentView()->addSubview(text);
    window.makeKeyAndOrderFront();
    server.pump();
    unsigned long xw = server.xWindow(window);
    ASSERT_NE(xw, 0u);
    SDL_Cursor *standard = SDL_GetCursor();
    ASSERT_TRUE(mwtest::movePointer(sharedX().display(), xw, 20, 8));
    ASSERT_TRUE(pumpUntil(server, [&] { return SDL_GetCursor() != standard; }));
    ASSERT_TRUE(mwtest::movePointer(sharedX().display(), xw, 200, 100));
    ASSERT_TRUE(pumpUntil(server, [&] { return SDL_GetCursor() == standard; }));
}

} // namespace
} // namespace mw::ui
