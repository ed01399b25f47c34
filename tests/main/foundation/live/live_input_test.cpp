// Keys and the mouse as a person gives them: faked in the X server through XTest, read back by
// SDL from X with its own key mapping, and turned by the live window server into Mac events for
// the key window and the window under the pointer.

#include "main/foundation/floating_card.h"
#include "main/foundation/graphite_controls.h"
#include "platform/clock/clock.h"
#include "platform/input/poster.h"
#include "platform/ui/application.h"
#include "platform/ui/sdl_server.h"
#include "tests/main/foundation/live/live_x.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace corvex {
namespace {

using mw::ui::Event;
using mw::ui::Rect;
using Type = mw::ui::Event::Type;
namespace M = mw::ui::Modifier;

// Evdev codes of the keys the tests press.
enum : int {
    kEsc = 1,
    kTab = 15,
    kQ = 16,
    kReturn = 28,
    kLeftCtrl = 29,
    kA = 30,
    kZ = 44,
    kGrave = 41,
    kLeftShift = 42,
    kLeftAlt = 56,
    kIsoExtra = 86, // the key between left Shift and Z on ISO boards
    kKeypadEnter = 96,
    kLeft = 105,
    kNextSong = 163,
    kLeftMeta = 125,
};

class LiveInput : public live::LiveX {
  protected:
    void SetUp() override {
        live::LiveX::SetUp();
        char err[128] = "";
        poster_ = mw_x_poster_open(nullptr, nullptr, err, sizeof err);
        if (!poster_) GTEST_SKIP() << err;
        post_ = mw_x_poster_as_poster(poster_);
    }
    void TearDown() override { mw_x_poster_close(poster_); }

    void key(int evdev, bool down) { ASSERT_EQ(post_.ops->key(post_.ctx, evdev, down), 0); }
    void button(int b, bool down) { ASSERT_EQ(post_.ops->button(post_.ctx, b, down), 0); }
    void click(int b) {
        button(b, true);
        button(b, false);
    }
    // The pointer to a point of the X screen (y-down pixels).
    void moveTo(double x, double y) {
        double px = 0, py = 0;
        ASSERT_EQ(post_.ops->pointer(post_.ctx, &px, &py), 0);
        ASSERT_EQ(post_.ops->move(post_.ctx, x - px, y - py), 0);
    }
    // The X screen point of a view's centre in a shown window.
    static std::pair<double, double> onScreen(const mw::ui::View &v, const mw::ui::Window &w) {
        Rect b = v.bounds();
        auto p = v.convertPointTo({b.midX(), b.midY()}, nullptr);
        Rect c = w.contentRect();
        return {std::floor(c.minX() + p->x), std::floor(600 - (c.minY() + p->y))};
    }
    // Pumps until `done` or a bound of real time: events cross the X server asynchronously.
    static void pumpUntil(mw::ui::SdlWindowServer &server, const std::function<bool()> &done) {
        passUntil([&] { server.pump(); }, done);
    }
    static void passUntil(const std::function<void()> &pass, const std::function<bool()> &done) {
        int64_t until = mw_clock_monotonic_ns() + 3 * MW_NS_PER_SEC;
        do {
            pass();
            if (done()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } while (mw_clock_monotonic_ns() < until);
    }

    mw_x_poster *poster_ = nullptr;
    mw_poster post_{};
};

TEST_F(LiveInput, XKeysReachTheKeyWindowAsMacKeyCodesWithModifiersAndRepeats) {
    struct Case {
        mw_keyboard_family family;
        std::vector<int> held; // modifiers, pressed first in this order
        int evdev;
        int mac; // -1: dropped
        uint32_t flags;
        const char *chars;
    };
    const Case cases[] = {
        {MW_KEYS_ANSI, {}, kReturn, 36, 0, "\r"},
        {MW_KEYS_ANSI, {}, kKeypadEnter, 76, 0, "\r"},
        {MW_KEYS_ANSI, {}, kEsc, 53, 0, "\x1b"},
        {MW_KEYS_ANSI, {kLeftShift}, kA, 0, M::shift, "A"},
        {MW_KEYS_ANSI, {kLeftMeta, kLeftAlt}, kQ, 12, M::command | M::option, "q"},
        {MW_KEYS_ANSI, {kLeftCtrl}, kTab, 48, M::control, "\t"},
        {MW_KEYS_ANSI, {}, kLeft, 123, 0, ""},
        // The two keys that swap between keyboard families.
        {MW_KEYS_ANSI, {}, kGrave, 50, 0, "`"},
        {MW_KEYS_ISO, {}, kGrave, 10, 0, "`"},
        {MW_KEYS_ISO, {}, kIsoExtra, 50, 0, "<"},
        // SDL knows the key, the table does not: nothing reaches the window.
        {MW_KEYS_ANSI, {}, kNextSong, -1, 0, ""},
    };
    // The Mac codes and flags of the modifiers.
    const std::map<int, std::pair<int, uint32_t>> modifier = {
        {kLeftShift, {56, M::shift}},
        {kLeftCtrl, {59, M::control}},
        {kLeftAlt, {58, M::option}},
        {kLeftMeta, {55, M::command}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("evdev " + std::to_string(c.evdev) + " family " + std::to_string(c.family));
        mw::ui::SdlWindowServer server(c.family);
        ASSERT_TRUE(server.ok()) << server.error();
        std::vector<Event> got;
        server.setEventSink([&](mw::ui::Window &, const Event &e) { got.push_back(e); });
        mw::ui::Window w(Rect::make(10, 10, 120, 80), mw::ui::StyleMask::titled, &server);
        w.makeKeyAndOrderFront();
        server.pump();
        got.clear();

        auto last = [&](Type t, int mac, bool repeat) {
            return !got.empty() && got.back().type == t && got.back().keyCode == mac &&
                   got.back().isARepeat == repeat;
        };
        for (int m : c.held)
            key(m, true);
        key(c.evdev, true);
        // Held until the X server's own repeat comes through.
        if (c.mac >= 0) pumpUntil(server, [&] { return last(Type::keyDown, c.mac, true); });
        key(c.evdev, false);
        for (auto m = c.held.rbegin(); m != c.held.rend(); ++m)
            key(*m, false);
        // Z afterwards marks the end, so a dropped key is known not to be late.
        key(kZ, true);
        key(kZ, false);
        pumpUntil(server, [&] { return last(Type::keyUp, 6, false); });
        ASSERT_TRUE(last(Type::keyUp, 6, false));
        got.resize(got.size() - 2);

        // Each modifier is a flag change carrying the flags after it: all of them once every
        // modifier is down, none once every one is up. (Two pressed together may arrive in
        // either order.)
        std::vector<Event> keys;
        std::vector<int> downCodes, upCodes, wantCodes;
        uint32_t flags = 0, all = 0;
        for (const Event &e : got) {
            if (e.type != Type::flagsChanged) {
                keys.push_back(e);
                continue;
            }
            (keys.empty() ? downCodes : upCodes).push_back(e.keyCode);
            flags = e.modifierFlags;
            if (keys.empty()) all = flags;
        }
        for (int m : c.held) {
            wantCodes.push_back(modifier.at(m).first);
            EXPECT_TRUE(all & modifier.at(m).second);
        }
        std::sort(downCodes.begin(), downCodes.end());
        std::sort(upCodes.begin(), upCodes.end());
        std::sort(wantCodes.begin(), wantCodes.end());
        EXPECT_EQ(downCodes, wantCodes);
        EXPECT_EQ(upCodes, wantCodes);
        EXPECT_EQ(all, c.flags);
        EXPECT_EQ(flags, 0u);

        if (c.mac < 0) {
            EXPECT_TRUE(keys.empty());
            continue;
        }
        // Down, repeats while held (as many as the server's rate gave), up.
        ASSERT_GE(keys.size(), 3u);
        for (size_t i = 0; i < keys.size(); ++i) {
            bool up = i + 1 == keys.size();
            EXPECT_EQ(keys[i].type, up ? Type::keyUp : Type::keyDown);
            EXPECT_EQ(keys[i].isARepeat, i > 0 && !up);
            EXPECT_EQ(keys[i].keyCode, c.mac);
            EXPECT_EQ(keys[i].modifierFlags, c.flags);
            EXPECT_EQ(keys[i].characters, c.chars);
            EXPECT_EQ(keys[i].window, &w);
        }
    }
}

TEST_F(LiveInput, EscapeHeldOnALiveCardRunsItsActionOncePerPress) {
    mw::ui::SdlWindowServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    std::vector<Event> got;
    server.setEventSink([&](mw::ui::Window &w, const Event &e) {
        got.push_back(e);
        w.sendEvent(e);
    });
    auto card = FloatingCard::make(std::make_shared<GraphiteSwitch>(), &server, 200);
    int ran = 0;
    card->onEscape = [&] { ++ran; };
    card->makeKeyAndOrderFront();
    server.pump();
    auto escapeUps = [&] {
        int n = 0;
        for (const Event &e : got)
            n += e.type == Type::keyUp && e.keyCode == 53;
        return n;
    };
    for (int press = 1; press <= 2; ++press) {
        key(kEsc, true);
        pumpUntil(server, [&] { return !got.empty() && got.back().isARepeat; });
        EXPECT_TRUE(!got.empty() && got.back().isARepeat);
        key(kEsc, false);
        pumpUntil(server, [&] { return escapeUps() == press; });
        EXPECT_EQ(ran, press);
    }
}

TEST_F(LiveInput, TheMouseReachesControlsThroughTheApplication) {
    mw::ui::SdlWindowServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    mw::ui::Application app(server);
    std::vector<Event> got;
    app.addLocalMonitor({Type::leftMouseDown, Type::leftMouseUp, Type::leftMouseDragged,
                         Type::mouseMoved, Type::scrollWheel},
                        [&](const Event &e) {
                            got.push_back(e);
                            return std::optional<Event>(e);
                        });

    mw::ui::Window w(Rect::make(100, 100, 300, 200), mw::ui::StyleMask::borderless, &server);
    auto content = mw::ui::View::make();
    w.setContentView(content);
    auto sw = std::make_shared<GraphiteSwitch>(Rect::make(20, 150, 32, 19));
    int pressed = 0;
    auto go = std::make_shared<GraphiteButton>("Go", GraphiteButton::Style::primary,
                                               GraphiteButton::Metrics::regular, std::nullopt,
                                               [&](mw::ui::Control &) { ++pressed; });
    go->setFrame(Rect::make(150, 40, 100, 28));
    content->addSubview(sw);
    content->addSubview(go);
    w.makeKeyAndOrderFront();
    // The application's main-loop pass drives the live server.
    auto pass = [&] { app.runOnce(); };
    pass();

    auto seen = [&](Type t) {
        return [&got, t] {
            for (const Event &e : got)
                if (e.type == t) return true;
            return false;
        };
    };

    // A move over the window without a button: a plain move, in the window's y-up points.
    moveTo(5, 5);
    auto [bx, by] = onScreen(*go, w);
    moveTo(bx, by);
    passUntil(pass, seen(Type::mouseMoved));
    ASSERT_TRUE(seen(Type::mouseMoved)());
    EXPECT_EQ(got.back().window, &w);
    EXPECT_NEAR(got.back().locationInWindow.x, bx - 100, 1);
    EXPECT_NEAR(got.back().locationInWindow.y, 600 - by - 100, 1);

    // A click on the switch toggles it; a second click toggles it back.
    auto [sx, sy] = onScreen(*sw, w);
    for (bool on : {true, false}) {
        got.clear();
        moveTo(sx, sy);
        click(1);
        passUntil(pass, seen(Type::leftMouseUp));
        ASSERT_TRUE(seen(Type::leftMouseUp)());
        EXPECT_EQ(sw->isOn(), on);
    }

    // A click on the button sends its action once.
    got.clear();
    moveTo(bx, by);
    click(1);
    passUntil(pass, seen(Type::leftMouseUp));
    EXPECT_EQ(pressed, 1);
    int downs = 0;
    for (const Event &e : got)
        downs += e.type == Type::leftMouseDown;
    EXPECT_EQ(downs, 1);

    // Pressed on the button, dragged off it and let go there: drags arrive, no action.
    got.clear();
    button(1, true);
    moveTo(bx, by - 60);
    button(1, false);
    passUntil(pass, seen(Type::leftMouseUp));
    EXPECT_TRUE(seen(Type::leftMouseDragged)());
    EXPECT_FALSE(seen(Type::mouseMoved)());
    EXPECT_EQ(pressed, 1);

    // The right button is not the left one: nothing arrives and nothing is pressed. The wheel
    // after it marks the end. Wheel up and down are scrolls at the pointer.
    got.clear();
    moveTo(bx, by);
    click(3);
    click(4);
    click(5);
    passUntil(pass, [&] {
        int n = 0;
        for (const Event &e : got)
            n += e.type == Type::scrollWheel;
        return n == 2;
    });
    std::vector<double> scrolls;
    for (const Event &e : got) {
        EXPECT_NE(e.type, Type::leftMouseDown);
        EXPECT_NE(e.type, Type::leftMouseUp);
        if (e.type != Type::scrollWheel) continue;
        scrolls.push_back(e.scrollingDeltaY);
        EXPECT_NEAR(e.locationInWindow.x, bx - 100, 1);
    }
    EXPECT_EQ(scrolls, (std::vector<double>{1, -1}));
    EXPECT_EQ(pressed, 1);
}

} // namespace
} // namespace corvex
