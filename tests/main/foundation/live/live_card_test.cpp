/*
 * Checks the SDL window server against a live X display from both ends. Windows are made and
 * ordered front through SdlWindowServer, then looked at from outside with xprop or through the
 * server's own upload records. Input goes the other way: SDL events are pushed into SDL's queue
 * and one call of pump turns them into Mac-style events for a window. Nothing queued takes effect
 * before that pump, so each test pushes first, pumps, and then compares counts or recorded events.
 */
#include "main/foundation/floating_card.h"
#include "main/foundation/graphite_controls.h"
#include "platform/process/process.h"
#include "platform/ui/sdl_server.h"
#include "tests/main/foundation/live/live_x.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <memory>
#include <unistd.h>
#include <vector>

namespace corvex {
namespace {

using mw::ui::Rect;

// A key as SDL reads it from X, queued where the live server's pump takes it.
void pushKey(bool down, SDL_Scancode code, SDL_Keycode sym, uint16_t mod = KMOD_NONE,
             bool repeat = false) {
    // Zeroed, so windowID stays 0 and the event names no window. The tests that use this make a
    // window key first, and that is where they expect the event.
    SDL_Event ev{};
    ev.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    ev.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    ev.key.repeat = repeat ? 1 : 0;
    ev.key.keysym.scancode = code;
    ev.key.keysym.sym = sym;
    ev.key.keysym.mod = mod;
    // SDL_PushEvent gives 1 when queued, 0 when an event filter drops the event and a negative
    // number on error. A failed ASSERT leaves this helper only; the calling test runs on.
    ASSERT_EQ(SDL_PushEvent(&ev), 1) << SDL_GetError();
}

// Asks xprop for just the two properties the tests look at. A failed run gives back its error text
// in place of the properties, so it shows up in the message of the expectation that prints it.
std::string xprop(unsigned long window) {
    const char *tool = "/usr/bin/xprop";
    std::string id = std::to_string(window);
    const char *argv[] = {tool, "-id", id.c_str(), "_NET_WM_STATE", "_NET_WM_DESKTOP", nullptr};
    mw_process_options o;
    o.path = tool;
    o.argv = argv;
    mw_process_result r;
    if (mw_process_run(&o, 10 * MW_NS_PER_SEC, &r) != 0 || r.exit_code != 0)
        return "xprop failed: " + r.err;
    return r.out;
}

class LiveCard : public live::LiveX {
  protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp at once, so the base fixture is not set up and the test
        // body does not run.
        if (access("/usr/bin/xprop", X_OK) != 0) GTEST_SKIP() << "xprop is not installed";
        live::LiveX::SetUp();
    }
};

TEST_F(LiveCard, ACardIsAnXWindowWithTheHintsForItsLevelAndDesktops) {
    mw::ui::SdlWindowServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    auto screens = server.screens();
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_EQ(screens[0].frame, Rect::make(0, 0, 800, 600));
    EXPECT_EQ(server.mainScreen()->frame, screens[0].frame);

    auto sw = std::make_shared<GraphiteSwitch>();
    auto card = FloatingCard::make(sw, &server, 200);
    card->setFrame(Rect::make(100, 100, 200, 60));
    card->orderFront();
    // An ordinary titled window for comparison: it shows that the hints come from the card's own
    // settings and are not put on each window the server makes.
    mw::ui::Window plain(Rect::make(0, 0, 100, 100), mw::ui::StyleMask::titled, &server);
    plain.orderFront();
    server.pump();

    unsigned long xw = server.xWindow(*card);
    ASSERT_NE(xw, 0u);
    std::string props = xprop(xw);
    EXPECT_NE(props.find("_NET_WM_STATE_ABOVE"), std::string::npos) << props;
    EXPECT_NE(props.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << props;
    // 4294967295 is 0xFFFFFFFF, the desktop number that means all desktops in the window manager
    // hints.
    EXPECT_NE(props.find("_NET_WM_DESKTOP(CARDINAL) = 4294967295"), std::string::npos) << props;
    std::string plainProps = xprop(server.xWindow(plain));
    EXPECT_EQ(plainProps.find("_NET_WM_STATE_ABOVE"), std::string::npos) << plainProps;
    EXPECT_EQ(plainProps.find("4294967295"), std::string::npos) << plainProps;

    // The card's record keeps what X11 cannot show.
    EXPECT_EQ(card->collectionBehavior(), 321u);
    EXPECT_EQ(card->level(), 101);

    card->orderOut();
    // An ordered-out card has no X window, and 0 says so; the same call had to give a nonzero id
    // above.
    EXPECT_EQ(server.xWindow(*card), 0u);
}

TEST_F(LiveCard, PixelsGoUpOnlyWhenSomethingChanged) {
    mw::ui::SdlWindowServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    auto sw = std::make_shared<GraphiteSwitch>();
    auto card = FloatingCard::make(sw, &server, 200);
    card->orderFront();
    EXPECT_EQ(server.pump(), 1);
    int after = server.uploads();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(server.pump(), 0);
    EXPECT_EQ(server.uploads(), after);
    // Kept for the expose at the end, which must send this same full area. It starts at 0, 0
    // because uploads are measured inside the window, not on the screen.
    Rect whole = server.lastUpload();
    EXPECT_EQ(whole, Rect::make(0, 0, card->contentRect().width(), card->contentRect().height()));
    sw->performClick();
    EXPECT_EQ(server.pump(), 1);
    EXPECT_EQ(card->lastRedrawn(), sw->frame()); // only the switch, the card's content
    // Only the switch's pixels go to X, rows counted from the top.
    Rect f = sw->frame();
    // View frames count y from the bottom, uploads from the top, so the upper edge is the height
    // less maxY. In content 60 high, a frame from y 20 to 39 uploads from row 60 - 39 = 21, still
    // 19 high.
    EXPECT_EQ(server.lastUpload(),
              Rect::make(f.minX(), card->contentRect().height() - f.maxY(), f.width(), f.height()));

    // X lost the card's pixels (an expose, as when a window over it goes away on a server
    // that keeps no copy): they go up again, without a redraw.
    uint32_t id = 0;
    // The expose event needs SDL's own window id, which is not the X id that xWindow gives. SDL
    // never uses 0 for a window, so 0 can stand for not found and ends the test below.
    for (uint32_t i = 1; i < 4096 && !id; ++i)
        if (SDL_GetWindowFromID(i)) id = i; // the card is the one window there is
    ASSERT_NE(id, 0u);
    SDL_Event ev{};
    ev.type = SDL_WINDOWEVENT;
    ev.window.event = SDL_WINDOWEVENT_EXPOSED;
    ev.window.windowID = id;
    ASSERT_EQ(SDL_PushEvent(&ev), 1) << SDL_GetError();
    int before = server.uploads();
    EXPECT_EQ(server.pump(), 1);
    EXPECT_EQ(server.uploads(), before + 1);
    // Still the switch's frame from the click, so the card was not drawn again, although the
    // upload below covers the whole card.
    EXPECT_EQ(card->lastRedrawn(), sw->frame());
    EXPECT_EQ(server.lastUpload(), whole);
}

TEST_F(LiveCard, SdlKeysReachTheKeyWindowAsMacKeyCodesWithModifiers) {
    namespace M = mw::ui::Modifier;
    // One key press and what must come of it. The dropped mark is -1 because 0 is a real Mac key
    // code, the one for A.
    struct Case {
        mw_keyboard_family family;
        SDL_Scancode code;
        SDL_Keycode sym;
        uint16_t mod;
        int mac; // -1: the key is dropped
        uint32_t flags;
        const char *chars;
    };
    const Case cases[] = {
        {MW_KEYS_ANSI, SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_NONE, 36, 0, "\r"},
        {MW_KEYS_ANSI, SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, KMOD_NONE, 76, 0, "\r"},
        {MW_KEYS_ANSI, SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, KMOD_NONE, 53, 0, "\x1b"},
        {MW_KEYS_ANSI, SDL_SCANCODE_A, SDLK_a, KMOD_LSHIFT, 0, M::shift, "A"},
        {MW_KEYS_ANSI, SDL_SCANCODE_Q, SDLK_q, KMOD_LGUI | KMOD_LALT, 12, M::command | M::option,
         "q"},
        {MW_KEYS_ANSI, SDL_SCANCODE_TAB, SDLK_TAB, KMOD_RCTRL | KMOD_CAPS, 48,
         M::control | M::capsLock, "\t"},
        {MW_KEYS_ANSI, SDL_SCANCODE_LEFT, SDLK_LEFT, KMOD_NONE, 123, 0, ""},
        // The two keys that swap between keyboard families.
        {MW_KEYS_ANSI, SDL_SCANCODE_GRAVE, SDLK_BACKQUOTE, KMOD_NONE, 50, 0, "`"},
        {MW_KEYS_ISO, SDL_SCANCODE_GRAVE, SDLK_BACKQUOTE, KMOD_NONE, 10, 0, "`"},
        {MW_KEYS_ISO, SDL_SCANCODE_NONUSBACKSLASH, SDLK_LESS, KMOD_NONE, 50, 0, "<"},
        // Keys the table does not know never reach the window.
        {MW_KEYS_ANSI, SDL_SCANCODE_AUDIONEXT, SDLK_AUDIONEXT, KMOD_NONE, -1, 0, ""},
        {MW_KEYS_ANSI, SDL_SCANCODE_UNKNOWN, SDLK_UNKNOWN, KMOD_NONE, -1, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(SDL_GetScancodeName(c.code)) + " family " +
                     std::to_string(c.family));
        // The keyboard family is fixed when the server is made, so each case gets its own server
        // and window.
        mw::ui::SdlWindowServer server(c.family);
        ASSERT_TRUE(server.ok()) << server.error();
        std::vector<mw::ui::Event> got;
        server.setEventSink([&](mw::ui::Window &, const mw::ui::Event &e) { got.push_back(e); });
        mw::ui::Window w(Rect::make(10, 10, 120, 80), mw::ui::StyleMask::titled, &server);
        w.makeKeyAndOrderFront();
        ASSERT_EQ(server.keyWindow(), &w);
        server.pump(); // the window's own map and focus events
        // Without this, events from showing the window would be counted among the three expected
        // below.
        got.clear();
        pushKey(true, c.code, c.sym, c.mod);
        pushKey(true, c.code, c.sym, c.mod, true);
        pushKey(false, c.code, c.sym, c.mod);
        server.pump();
        // The press, the repeat and the release must all be dropped, not just the first of them.
        if (c.mac < 0) {
            EXPECT_TRUE(got.empty());
            continue;
        }
        ASSERT_EQ(got.size(), 3u);
        const mw::ui::Event::Type types[] = {
            mw::ui::Event::Type::keyDown, mw::ui::Event::Type::keyDown, mw::ui::Event::Type::keyUp};
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(got[i].type, types[i]);
            EXPECT_EQ(got[i].keyCode, c.mac);
            EXPECT_EQ(got[i].modifierFlags, c.flags);
            EXPECT_EQ(got[i].characters, c.chars);
            // Only the middle event was pushed as a repeat; it arrives as a second keyDown with
            // the flag set.
            EXPECT_EQ(got[i].isARepeat, i == 1);
            EXPECT_EQ(got[i].window, &w);
        }
    }
}

TEST_F(LiveCard, EscapeOnALiveCardRunsItsActionOncePerPress) {
    mw::ui::SdlWindowServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    // No event sink is set here, so the keys take the server's own way to the card.
    auto card = FloatingCard::make(std::make_shared<GraphiteSwitch>(), &server, 200);
    int ran = 0;
    card->onEscape = [&] { ++ran; };
    card->makeKeyAndOrderFront();
    server.pump();
    pushKey(true, SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
    pushKey(true, SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, KMOD_NONE, true);
    pushKey(true, SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, KMOD_NONE, true);
    server.pump();
    // One press and two repeats have arrived, yet the action ran once.
    EXPECT_EQ(ran, 1);
    // The release ends the first press, so the next key down counts as a new one and brings the
    // count to 2.
    pushKey(false, SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
    pushKey(true, SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
    pushKey(false, SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
    server.pump();
    EXPECT_EQ(ran, 2);
    // Return is not a cancel.
    pushKey(true, SDL_SCANCODE_RETURN, SDLK_RETURN);
    server.pump();
    EXPECT_EQ(ran, 2);
}

} // namespace
} // namespace corvex
