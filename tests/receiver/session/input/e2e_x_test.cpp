// Input both ways over a real secure session under a private X server: xdotool's input read by
// the tap reaches the Mac peer as input messages, and the peer's messages are posted here
// through XTest and read back by another X client.
#include "tests/receiver/session/loopback.h"

#include "platform/input/poster.h"
#include "platform/input/tap.h"
#include "receiver/base/packet_types.h"
#include "receiver/input/input_ops.h"
#include "receiver/input/posting.h"
#include "receiver/input/tap_feed.h"
#include "receiver/session/input_forward.h"
#include "tests/support/macpeer/mac_connection.h"
#include "tests/support/xvfb/xvfb_server.h"

#include "x_reader.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <set>
#include <spawn.h>
#include <sys/wait.h>

// POSIX leaves this declaration to the program. It is handed to the child so that xdotool gets
// this process's environment, including the display to connect to.
extern char **environ;

namespace coretest {
namespace {

using macpeer::Identity;
using macpeer::MacSession;
using macpeer::Packet;

// Runs xdotool and waits for it. The result is true only for a normal exit with status 0; a failed
// start, a signal or another status gives false.
bool xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    std::vector<char *> argv;
    // The array points into the strings of args, which therefore must stay unchanged until the
    // child has been spawned.
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Holds both directions of the path. X input goes from the tap into the feed, and drain converts
// it and sends it to the Mac; the Mac's messages reach the receiver, which posts them to X through
// the poster. Tap and poster share the marks, by which the tap can tell the receiver's own posts
// from a person's input.
class InputOverX : public testing::Test {
  protected:
    void SetUp() override {
        // Without an X server the test is skipped. TearDown still runs then, with no receiver made
        // yet, hence its check of rcv.
        if (!x.started()) GTEST_SKIP() << x.error();
        unsetenv("MW_WATCH_ON_IMAC");
        rcv = std::make_unique<Loopback>();
        char err[128];
        poster = mw_x_poster_open(nullptr, &marks, err, sizeof err);
        ASSERT_NE(poster, nullptr) << err;
        post.poster = mw_x_poster_as_poster(poster);
        // The real input service takes the place of the rig's fake one, inside the receiver's loop
        // and before any Mac connects.
        rcv->run([&] {
            rcv->rig.r->ops.input = &mw_input_service_ops;
            rcv->rig.r->input = &post;
            fwd.r = rcv->rig.r.get();
        });
        tap = mw_input_tap_start(nullptr, mw_tap_feed_raw, &feed, &marks, err, sizeof err);
        ASSERT_NE(tap, nullptr) << err;
        rcv->add_paired_mac(mac.identity().public_key(), "Studio");
        ASSERT_TRUE(mac.connect("127.0.0.1", rcv->port()));
        ASSERT_TRUE(mac.read_profile());
        ASSERT_TRUE(mac.send_hello(",\"senderName\":\"Studio\""));
        ASSERT_EQ(mac.pair_kk(rcv->public_key()), MW_PAIR_STEP_SECURE);
        ASSERT_TRUE(eventually([&] {
            bool live = false;
            rcv->run([&] { live = rcv->rig.r->session_live; });
            return live;
        }));
    }
    void TearDown() override {
        // The tap stops first, so nothing more is written to the feed while the rest is taken
        // down. The receiver then lets go of the poster and is destroyed before the poster closes.
        mw_input_tap_stop(tap);
        if (rcv) rcv->run([&] {
            rcv->rig.r->input = nullptr;
            rcv->rig.r->ops.input = nullptr;
        });
        rcv.reset();
        mw_x_poster_close(poster);
    }
    // The main loop's drain: every queued event converted and sent.
    void drain() {
        // Draining inside run keeps the sending in the receiver's loop, where the session's other
        // packets are sent.
        rcv->run([&] {
            mw_input_event e;
            while (mw_tap_feed_pop(&feed, &e)) mw_input_forward_event(&fwd, &e, 100000);
        });
    }
    // The next input message the Mac reads that is not a move.
    std::string next_input() {
        Packet p;
        // Each try drains first, since events wait in the feed until someone does. After 200 tries
        // the result is an empty string, which fails the caller's comparison instead of hanging.
        for (int i = 0; i < 200; i++) {
            drain();
            if (!mac.read_inner(p, 50)) continue;
            if (p.type != MW_PKT_INPUT) continue;
            std::string t = p.text();
            if (t.find("\"move\"") != std::string::npos) continue;
            return t;
        }
        return "";
    }
    void from_mac(const std::string &json) { ASSERT_TRUE(mac.send_inner(MW_PKT_INPUT, json)); }

    // Declared first, so it is destroyed last, after the members that use the display.
    mwtest::XvfbServer x{1280, 800};
    std::unique_ptr<Loopback> rcv;
    MacSession mac{Identity::random("Studio")};
    mw_post_marks marks;
    mw_x_poster *poster = nullptr;
    mw_input_post post;
    mw_tap_feed feed;
    mw_input_tap *tap = nullptr;
    mw_input_fwd fwd;
};

TEST_F(InputOverX, XdotoolInputReachesTheMacWithModifiersSyncedFirst) {
    ASSERT_TRUE(xdotool({"key", "a"}));
    EXPECT_EQ(next_input(), R"({"kind":"keyDown","keyCode":0})");
    EXPECT_EQ(next_input(), R"({"kind":"keyUp","keyCode":0})");
    ASSERT_TRUE(xdotool({"key", "shift+z"}));
    // Shift is Mac key 56 and z is key 6. Shift must arrive first, or the Mac would type a small
    // z.
    EXPECT_EQ(next_input(), R"({"kind":"keyDown","keyCode":56})");
    EXPECT_EQ(next_input(), R"({"kind":"keyDown","keyCode":6})");
    // xdotool lets Shift go before z or after it; both ups arrive.
    std::set<std::string> ups = {next_input(), next_input()};
    EXPECT_EQ(ups, (std::set<std::string>{R"({"kind":"keyUp","keyCode":6})",
                                          R"({"kind":"keyUp","keyCode":56})"}));
    ASSERT_TRUE(xdotool({"click", "3"}));
    EXPECT_EQ(next_input(), R"({"kind":"rightDown","clickCount":1})");
    EXPECT_EQ(next_input(), R"({"kind":"rightUp","clickCount":1})");
    // Button 5 is one wheel step down in X, which gives a scrollY of -1.
    ASSERT_TRUE(xdotool({"click", "5"}));
    EXPECT_EQ(next_input(),
              R"({"kind":"scroll","scrollX":0,"scrollY":-1,"isNatural":true,"isContinuous":false})");
    EXPECT_GT(feed.presence_events.load(), 0u) << "xdotool is a person";
    // The first call puts the pointer at a known place away from the edges, so the relative step
    // after it has room to move.
    ASSERT_TRUE(xdotool({"mousemove", "100", "100"}));
    ASSERT_TRUE(xdotool({"mousemove_relative", "--", "7", "5"}));
    Packet p;
    bool moved = false;
    for (int i = 0; i < 200 && !moved; i++) {
        drain();
        if (mac.read_inner(p, 50) && p.type == MW_PKT_INPUT)
            moved = p.text().find("\"kind\":\"move\"") != std::string::npos;
    }
    EXPECT_TRUE(moved);
}

TEST_F(InputOverX, TheMacsInputIsPostedAndNotForwardedBack) {
    XReader reader;
    ASSERT_TRUE(reader.open());
    // Kept as a baseline: the count must be the same after all the Mac's input has been posted.
    uint64_t person = feed.presence_events.load();
    from_mac(R"({"kind":"keyDown","keyCode":6})");
    ASSERT_TRUE(eventually([&] { return reader.key_down(44); })) << "evdev 44 is Mac 6";
    from_mac(R"({"kind":"keyUp","keyCode":6})");
    ASSERT_TRUE(eventually([&] { return !reader.key_down(44); }));
    from_mac(R"({"kind":"modifierSync","command":1})");
    ASSERT_TRUE(eventually([&] { return reader.key_down(125); }));
    from_mac(R"({"kind":"modifierSync","command":0})");
    ASSERT_TRUE(eventually([&] { return !reader.key_down(125); }));
    from_mac(R"({"kind":"leftDown"})");
    ASSERT_TRUE(eventually([&] { return reader.left_down(); }));
    from_mac(R"({"kind":"leftUp"})");
    ASSERT_TRUE(eventually([&] { return !reader.left_down(); }));
    auto at = reader.pointer();
    from_mac(R"({"kind":"move","dx":30,"dy":-20,"seq":1})");
    ASSERT_TRUE(eventually([&] {
        auto now = reader.pointer();
        // The target is clamped to the 1280 by 800 screen. From 640,400 the pointer must reach
        // 670,380; from 1270,10 it stops at 1279,0.
        return now.first == std::clamp(at.first + 30, 0, 1279) &&
               now.second == std::clamp(at.second - 20, 0, 799);
    }));
    // Seven messages were sent above: key down and up, command on and off, button down and up, and
    // one move. Waiting for all seven posts makes the checks below cover each of them.
    ASSERT_TRUE(eventually([&] { return feed.own_posts_seen.load() >= 7; }));
    EXPECT_EQ(feed.presence_events.load(), person) << "our own posts are not a person";
    // Anything wrongly queued would be sent to the Mac here, and the loop below would then read it
    // as an input packet. Packets of other types may still arrive and are allowed.
    drain();
    Packet p;
    while (mac.read_inner(p, 100)) EXPECT_NE(p.type, MW_PKT_INPUT) << p.text();
}

} // namespace
} // namespace coretest
