// Captured events turned into input messages, read back from a recording send.
#include "receiver/session/input_forward.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

struct Sent {
    std::vector<std::string> texts;
    int fail = 0;
};

// Checks the framing of each packet before keeping its text: a four-byte big-endian length, the
// type byte 0x33, then the JSON. The length counts the type byte and the JSON but not itself, so
// 20 bytes of JSON make size 25 and a length of 21.
int record(void *ctx, const uint8_t *pkt, size_t size) {
    auto *s = static_cast<Sent *>(ctx);
    if (s->fail) return -1;
    EXPECT_GE(size, 5u);
    EXPECT_EQ(pkt[4], 0x33);
    uint32_t n = (uint32_t(pkt[0]) << 24) | (uint32_t(pkt[1]) << 16) | (uint32_t(pkt[2]) << 8) | pkt[3];
    EXPECT_EQ(n, size - 4);
    s->texts.emplace_back(reinterpret_cast<const char *>(pkt + 5), size - 5);
    return 0;
}

// A forwarder wired to its own recorder. send_ctx points at the sibling member sent, so a Fwd has
// to stay where it was built; a copy would still record into the first one.
struct Fwd {
    Sent sent;
    mw_input_fwd f;
    Fwd() {
        f.send = record;
        f.send_ctx = &sent;
    }
    // Fills the whole-number and the precise deltas alike, so a test gets the same movement
    // whichever pair the forwarder reads. Calls without a time all happen at 10000.
    void ev(uint32_t type, uint64_t flags, int code = 0, int dx = 0, int dy = 0,
            uint64_t now = 10000) {
        mw_input_event e{};
        e.type = type;
        e.flags = flags;
        e.key_code = code;
        e.dx = dx;
        e.dy = dy;
        e.precise_dx = dx;
        e.precise_dy = dy;
        e.click_state = 1;
        mw_input_forward_event(&f, &e, now);
    }
    std::vector<std::string> take() {
        auto t = sent.texts;
        sent.texts.clear();
        return t;
    }
};

using V = std::vector<std::string>;

TEST(Forward, CapsLockIsSyncedBeforeTheFirstMoveOnly) {
    Fwd w;
    w.ev(MW_EV_MOVED, MW_FLAG_CAPS, 0, 3, -2);
    w.ev(MW_EV_MOVED, MW_FLAG_CAPS, 0, 1, 0);
    EXPECT_EQ(w.take(), (V{R"({"kind":"keyDown","keyCode":57})", R"({"kind":"move","dx":3,"dy":-2})",
                           R"({"kind":"move","dx":1,"dy":0})"}));
}

TEST(Forward, CombinationsThatMeanSomethingToTheMac) {
    Fwd w;
    uint64_t all = MW_FLAG_COMMAND | MW_FLAG_OPTION | MW_FLAG_CONTROL;
    w.ev(MW_EV_FLAGS, all);
    w.take();
    w.ev(MW_EV_KEY_DOWN, all, 40);
    w.ev(MW_EV_KEY_UP, all, 40);
    // The combination replaces its key: neither the down nor the up of 40 reaches the Mac.
    EXPECT_EQ(w.take(), (V{R"({"kind":"deactivateInputControl"})"}));
    // Option leaves the flags, which sends the keyUp for 58 that heads the next take; 124 with the
    // two left becomes the switch and is not sent as a key.
    w.ev(MW_EV_FLAGS, MW_FLAG_COMMAND | MW_FLAG_CONTROL);
    w.ev(MW_EV_KEY_DOWN, MW_FLAG_COMMAND | MW_FLAG_CONTROL, 124);
    EXPECT_EQ(w.take(), (V{R"({"kind":"keyUp","keyCode":58})", R"({"kind":"switchNextTarget"})"}));
}

TEST(Forward, HeldKeysAndButtonsReleasedInOrder) {
    Fwd w;
    w.ev(MW_EV_KEY_DOWN, 0, 38);
    w.ev(MW_EV_KEY_DOWN, 0, 2);
    w.ev(MW_EV_RIGHT_DOWN, 0);
    w.take();
    mw_input_release_all_to_mac(&w.f);
    // 38 went down first, yet 2 comes up first: the order is not that of the presses, and the keys
    // come before the button.
    EXPECT_EQ(w.take(), (V{R"({"kind":"keyUp","keyCode":2})", R"({"kind":"keyUp","keyCode":38})",
                           R"({"kind":"rightUp","clickCount":1})"}));
    mw_input_release_all_to_mac(&w.f);
    EXPECT_TRUE(w.take().empty());
}

TEST(Forward, OutOfRangeDeltasAndOtherModesSendNothing) {
    Fwd w;
    w.f.precise = true;
    mw_input_event e{};
    e.type = MW_EV_MOVED;
    // 3e9 is past the largest 32-bit int, 2147483647, so the move is dropped instead of being sent
    // with a cut or wrapped delta.
    e.precise_dx = 3e9;
    mw_input_forward_event(&w.f, &e, 1);
    EXPECT_TRUE(w.take().empty());
    snprintf(w.f.mode, sizeof w.f.mode, "senderMaster");
    w.ev(MW_EV_KEY_DOWN, 0, 0);
    EXPECT_TRUE(w.take().empty());
}

TEST(Forward, HorizontalTrackpadScrollSwitchesSpacesOnce) {
    Fwd w;
    // Three events 50 ms apart, 20 pixels each, count as one gesture: one switch and no scroll
    // messages.
    for (int i = 0; i < 3; i++) {
        mw_input_event e{};
        e.type = MW_EV_SCROLL;
        e.scroll_continuous = 1;
        e.scroll_pixel_x = 20;
        mw_input_forward_event(&w.f, &e, 10000 + 50 * static_cast<uint64_t>(i));
    }
    EXPECT_EQ(w.take(), (V{R"({"kind":"switchNextSpace"})"}));
    mw_input_event e{};
    e.type = MW_EV_SCROLL;
    e.scroll_line_y = -1;
    mw_input_forward_event(&w.f, &e, 20000);
    EXPECT_EQ(w.take(),
              (V{R"({"kind":"scroll","scrollX":0,"scrollY":-1,"isNatural":true,"isContinuous":false})"}));
}

// With smooth scroll the same trackpad scroll is no space switch: each event goes on as a
// scroll with its pixels and phases. A wheel's line scroll gets no phases either way.
TEST(Forward, WithSmoothScrollATrackpadScrollGoesOnWithItsPhases) {
    Fwd w;
    w.f.smooth_scroll = true;
    const int phases[3][2] = {{1, 0}, {2, 0}, {4, 0}}; // began, changed, ended; no momentum
    for (int i = 0; i < 3; i++) {
        mw_input_event e{};
        e.type = MW_EV_SCROLL;
        e.scroll_continuous = 1;
        e.scroll_pixel_x = 20;
        e.scroll_phase = phases[i][0];
        e.momentum_phase = phases[i][1];
        mw_input_forward_event(&w.f, &e, 10000 + 50 * static_cast<uint64_t>(i));
    }
    const std::string head = R"({"kind":"scroll","scrollX":0,"scrollY":0,"isNatural":true,)"
                             R"("isContinuous":true,"pointX":20,"pointY":0,)";
    EXPECT_EQ(w.take(), (V{head + R"("phase":1,"momentum":0})", head + R"("phase":2,"momentum":0})",
                           head + R"("phase":4,"momentum":0})"}));
    mw_input_event e{};
    e.type = MW_EV_SCROLL;
    e.scroll_line_y = -1;
    mw_input_forward_event(&w.f, &e, 20000);
    EXPECT_EQ(w.take(),
              (V{R"({"kind":"scroll","scrollX":0,"scrollY":-1,"isNatural":true,"isContinuous":false})"}));
}

TEST(Forward, SendFailureMarksTheConnectionBroken) {
    Fwd w;
    w.sent.fail = 1;
    w.ev(MW_EV_KEY_DOWN, 0, 1);
    EXPECT_TRUE(w.f.broken);
    // The counter takes in only messages that went out, so a refused one leaves it at 0.
    EXPECT_EQ(w.f.sent, 0u);
}

} // namespace

namespace {

// A move at a location, for the edge switches.
void move_at(Fwd &w, double x, int dx, uint64_t now) {
    mw_input_event e{};
    e.type = MW_EV_MOVED;
    e.x = x;
    e.y = 500;
    e.dx = dx;
    e.precise_dx = dx;
    mw_input_forward_event(&w.f, &e, now);
}

TEST(Forward, EdgeSwitchesNeedTwoReceiversAndAreSpacedBy450ms) {
    // Both ways of tracking the pointer must give the same messages; a new Fwd each round keeps
    // the last switch time from carrying over.
    for (bool virtual_pointer : {false, true}) {
        SCOPED_TRACE(virtual_pointer ? "virtual pointer" : "event location");
        Fwd w;
        w.f.receivers = 2;
        w.f.virtual_pointer = virtual_pointer;
        w.f.bounds[2] = 1920;
        w.f.bounds[3] = 1080;
        // 1919 is the last column of a 1920 wide screen and dx points outward: the switch is sent
        // in place of the move.
        move_at(w, 1919, 5, 10000);
        EXPECT_EQ(w.take(), (V{R"({"kind":"switchNextTarget"})"}));
        move_at(w, 2, -1920, 10400); // into the left edge 400 ms later: a plain move
        EXPECT_EQ(w.take(), (V{R"({"kind":"move","dx":-1920,"dy":0})"}));
        // 460 ms after the switch at 10000, so past the 450; the plain move at 10400 did not start
        // the wait again.
        move_at(w, 0, -5, 10460);
        EXPECT_EQ(w.take(), (V{R"({"kind":"switchPrevTarget"})"}));
        // One receiver: never a switch.
        w.f.receivers = 1;
        move_at(w, 1919, 5, 20000);
        EXPECT_EQ(w.take(), (V{R"({"kind":"move","dx":5,"dy":0})"}));
    }
}

TEST(Forward, TheGainShapesMovesAndKeepsItsCarry) {
    Fwd w;
    // Each step of 1 becomes 1.5 and the fraction is kept: 1.5 sends 1 and keeps 0.5, 0.5 + 1.5
    // sends 2 and keeps 0, then 1.5 sends 1 again.
    mw_input_gain_set(&w.f.gain, 1.5);
    for (int i = 0; i < 3; i++)
        w.ev(MW_EV_MOVED, 0, 0, 1, 0);
    EXPECT_EQ(w.take(), (V{R"({"kind":"move","dx":1,"dy":0})", R"({"kind":"move","dx":2,"dy":0})",
                           R"({"kind":"move","dx":1,"dy":0})"}));
    // Smoothing at rest holds a small step back entirely.
    mw_input_gain_set(&w.f.gain, 1);
    mw_pointer_smooth_setup(&w.f.smoother, true, 0, 0);
    w.ev(MW_EV_MOVED, 0, 0, 0, 0);
    EXPECT_EQ(w.take(), V{});
}

} // namespace
