// The capture path of the running receiver on the recording neighbours: when this machine's
// input is forwarded and by which path, the loop's drain of the tap's ring and of the picture
// window's keys, an overflow handing control back, and a closed connection forgetting what the
// Mac was told is held; the Mac's pane request and the permission watch that ends it, and the
// permission poll's own thread; watching on the iMac through the dispatcher and the loop.
#include "platform/clock/clock.h"
#include "platform/power/console.h"
#include "platform/workspace/workspace.h"
#include "receiver/base/input_log.h"
#include "receiver/base/packet_types.h"
#include "receiver/input/input_kinds.h"
#include "receiver/input/input_ops.h"
#include "receiver/input/watch_codec.h"
#include "receiver/program/input_capture.h"
#include "receiver/program/wire_launcher.h"
#include "receiver/session/receiver.h"
#include "tests/receiver/session/rig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using coretest::Rig;

// Models the platform calls behind the capture: switches decide what may be read or opened,
// counters and the holds list record what was asked. Everything is static so that the plain
// functions SetUp hands over can reach it without a context. Statics outlive a test, so SetUp
// calls reset() before a capture exists; without that, a row that denied listening would leak into
// the next test.
struct Platform {
    static inline bool listen = true, post = true, tap_ok = true;
    static inline int taps_started = 0, taps_stopped = 0;
    static inline int token = 0;
    // Atomic because access() also runs on the permission poll's own thread while the test thread
    // reads the count.
    static inline std::atomic<int> reads{0};
    static inline mw_raw_input_fn fn = nullptr; // the last tap's callback
    static inline void *fn_ctx = nullptr;
    static mw_input_access access() {
        reads++;
        return {listen, post};
    }
    // Either refuses, writing the reason into err and returning null without counting, or counts a
    // started tap and keeps the callback. Since a refused start is not counted, taps_started and
    // taps_stopped can be compared directly. The kept callback lets a test deliver raw input
    // through the very function and context that the capture registered.
    static mw_input_tap *start(mw_raw_input_fn f, void *ctx, mw_post_marks *, char *err,
                               size_t size) {
        if (!tap_ok) {
            snprintf(err, size, "no XInput");
            return nullptr;
        }
        taps_started++;
        fn = f;
        fn_ctx = ctx;
        // The address of token is just a handle that is not null. stop() and hold() ignore it, so
        // nothing here reads through it.
        return reinterpret_cast<mw_input_tap *>(&token);
    }
    static void stop(mw_input_tap *) { taps_stopped++; }
    // Grows by one pair per hold call, so back() is the hold now in force and an empty list means
    // the tap was not asked since the last clear.
    static inline std::vector<std::pair<bool, bool>> holds; // swallow, detach
    static void hold(mw_input_tap *, mw_input_hold h) { holds.emplace_back(h.swallow, h.detach); }
    // Puts back the permissive defaults: both permissions granted and the tap able to start. token
    // is left out because its address matters and not its value. The functions already handed to a
    // capture stay valid, so a test may call this between rows.
    static void reset() {
        listen = post = tap_ok = true;
        taps_started = taps_stopped = 0;
        reads = 0;
        fn = nullptr;
        fn_ctx = nullptr;
        holds.clear();
    }
};

// A capture wired to the rig's receiver and the modelled platform, with its outgoing messages
// collected in sent. Tests drive it by hand: they change receiver state, push events and then call
// mw_input_loop_step with a time of their choosing, so no main loop runs behind them.
class Capture : public testing::Test {
  protected:
    // The Mac asks to watch service 2 and gives the go; the loop runs until the state leaves
    // the ask.
    void ask_to_watch();
    void SetUp() override {
        Platform::reset();
        // Several tests set this variable and clear it on their last line. A failed ASSERT returns
        // before that line, so it is cleared here as well.
        unsetenv("MW_WATCH_ON_IMAC");
        setenv("MW_RECEIVER_TEST_NO_POST", "1", 1);
        // The platform functions go in before setup and before the first loop step, so no step can
        // reach a real tap or a real permission check.
        c.platform = {Platform::access, Platform::start, Platform::stop, Platform::hold};
        mw_input_capture_setup(&c, rig.r.get(), -1);
        c.fwd.send = [](void *ctx, const uint8_t *p, size_t n) {
            // Skips the five bytes in front of the payload and keeps the JSON text. A 35-byte
            // packet, for example, leaves the 30 characters of {"kind":"keyDown","keyCode":0}. The
            // length is unsigned, so a packet must have at least five bytes.
            static_cast<std::vector<std::string> *>(ctx)->emplace_back(
                reinterpret_cast<const char *>(p) + 5, n - 5);
            return 0;
        };
        c.fwd.send_ctx = &sent;
    }
    // Runs after a failed ASSERT too, and while rig and sent still exist, which the capture points
    // to. One trackpad test tears the capture down itself, so the teardown has to stand being
    // called twice.
    void TearDown() override {
        mw_input_capture_teardown(&c);
        unsetenv("MW_RECEIVER_TEST_NO_POST");
    }
    // Opens the connection first and writes the sealed state last, so it replaces whatever state
    // opening left. The other conditions for forwarding are then as the rig sets them up, and the
    // next loop step starts the capture.
    void secure_session() {
        rig.open(true);
        __atomic_store_n(&rig.r->session.state, MW_SESSION_SECURE, __ATOMIC_RELEASE);
    }
    // Puts an event straight into the ring, past mw_tap_feed_raw. The check of the loop's
    // heartbeat therefore plays no part, and movement fields stay zero; tests that need those
    // build their own event.
    void push(uint32_t type, int key = 0, uint64_t flags = 0) {
        mw_input_event e{};
        e.type = type;
        e.key_code = key;
        e.flags = flags;
        e.capture_active = 1;
        // The ring belongs to both the tap and the loop, so a push holds the feed's lock just as
        // the other writers in these tests do.
        std::lock_guard<std::mutex> hold(c.feed.lock);
        mw_input_ring_push(&c.feed.ring, &e);
    }
    // Modifier syncs depend on when a pass runs and would make exact comparisons brittle, so this
    // returns the other messages in their order. It works on a copy: sent keeps the syncs for the
    // test that counts them.
    std::vector<std::string> without_syncs() const {
        std::vector<std::string> out;
        for (const auto &m : sent)
            if (m.find("modifierSync") == std::string::npos) out.push_back(m);
        return out;
    }

    // Declared before the capture, so it is built first and destroyed last; the capture keeps a
    // pointer to the rig's receiver.
    Rig rig;
    mw_input_capture c;
    std::vector<std::string> sent;
};

// The first row meets the conditions and the later ones spoil them, mostly one at a time, so a
// wrong answer names the condition that was missed. The decision is asked for directly through
// mw_input_capture_wanted; no loop step runs and no tap starts.
TEST_F(Capture, OnlyASealedLiveSessionInReceiverMasterIsForwarded) {
    struct Case {
        const char *name;
        bool open, live, secure;
        const char *mode;
        uint32_t pane_bits;
        bool not_full_screen, watch_and_sender_drives;
        bool wanted;
        bool share_off = false; // the user keeps this machine's keyboard and mouse
    };
    const Case cases[] = {
        {"sealed live session", true, true, true, "receiverMaster", 0, false, false, true},
        {"no connection", false, false, false, "receiverMaster", 0, false, false, false},
        {"connected, not yet live", true, false, true, "receiverMaster", 0, false, false, false},
        {"live but not sealed", true, true, false, "receiverMaster", 0, false, false, false},
        {"the Mac drives", true, true, true, "senderMaster", 0, false, false, false},
        {"mode off", true, true, true, "off", 0, false, false, false},
        {"a pane is open for the Mac", true, true, true, "receiverMaster", 2, false, false, false},
        {"window not full screen", true, true, true, "receiverMaster", 0, true, false, false},
        {"watching with a lease", true, true, true, "receiverMaster", 0, false, true, false},
        {"sharing turned off", true, true, true, "receiverMaster", 0, false, false, false, true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        mw_receiver *r = rig.r.get();
        r->sock = k.open ? 0 : -1; // only compared, never used
        r->session_live = k.live;
        __atomic_store_n(&r->session.state, k.secure ? MW_SESSION_SECURE : MW_SESSION_WAIT_HELLO,
                         __ATOMIC_RELEASE);
        snprintf(r->control_mode, sizeof r->control_mode, "%s", k.mode);
        r->permission_bits = k.pane_bits;
        r->forwarding_blocked = k.not_full_screen;
        rig.fakes.watch_lease = k.watch_and_sender_drives;
        rig.fakes.share_input = !k.share_off;
        // The lease is tried together with the switch that allows watching. This row keeps the
        // mode at receiverMaster, so its refusal comes from the lease and not from the mode.
        if (k.watch_and_sender_drives) setenv("MW_WATCH_ON_IMAC", "1", 1);
        EXPECT_EQ(mw_input_capture_wanted(r, &c), k.wanted);
        unsetenv("MW_WATCH_ON_IMAC");
        rig.fakes.watch_lease = false;
        rig.fakes.share_input = true;
        // Descriptor 0 belongs to the test process. Setting -1 again keeps the next row and the
        // teardown from taking it for the connection.
        r->sock = -1;
    }
}

// Shows the choice between the two paths: the tap needs both the permission to listen and a
// successful start, and if either is missing the picture window's keys are used. The display is
// told which one it is, with 0 for the tap and 1 for the window's keys.
TEST_F(Capture, TheTapPathWhenInputMayBeReadElseTheWindowsKeys) {
    struct Case {
        const char *name;
        bool listen, tap_ok;
        mw_capture_path path;
        const char *forwarding;
    };
    const Case cases[] = {
        {"tap", true, true, MW_CAPTURE_TAP, "display.set_window_forwarding 0"},
        {"no listening", false, true, MW_CAPTURE_WINDOW_KEYS, "display.set_window_forwarding 1"},
        {"tap fails", true, false, MW_CAPTURE_WINDOW_KEYS, "display.set_window_forwarding 1"},
    };
    secure_session();
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Platform::listen = k.listen;
        Platform::tap_ok = k.tap_ok;
        // Cleared for each row, or the calls of an earlier row would satisfy the searches below.
        rig.fakes.clear();
        mw_input_loop_step(rig.r.get(), 1000);
        EXPECT_EQ(c.path, k.path);
        // find gives the position of a call in the trace and a negative number when it is absent,
        // so position 0 still counts as found.
        EXPECT_GE(rig.fakes.find("display.set_input_capture 1"), 0);
        EXPECT_GE(rig.fakes.find(k.forwarding), 0);
        // The connection goes: capture ends with it.
        mw_input_capture_stop(&c);
        // With the mode still receiverMaster the next step would find capture wanted and start it
        // again. Switching the mode off makes that step confirm the stop instead.
        snprintf(rig.r->control_mode, sizeof rig.r->control_mode, "off");
        mw_input_loop_step(rig.r.get(), 1100);
        EXPECT_EQ(c.path, MW_CAPTURE_OFF);
        EXPECT_EQ(c.tap, nullptr);
        snprintf(rig.r->control_mode, sizeof rig.r->control_mode, "receiverMaster");
    }
    // The row whose tap fails is not counted as a start, so equal numbers mean that what was
    // opened was closed exactly once, although both the explicit stop and the later step had a
    // chance to do it.
    EXPECT_EQ(Platform::taps_started, Platform::taps_stopped);
}

// Two sources, one order. The first four events are pushed before the capture runs and must
// vanish, so of the seven pushed only the last three come out. A modifier arrives as a flags event
// but leaves as a key press: code 56 with the Shift flag becomes keyDown 56.
TEST_F(Capture, TheLoopForwardsTheRingAndTheWindowsKeysInOrder) {
    secure_session();
    push(MW_EV_KEY_DOWN, 0);
    push(MW_EV_KEY_UP, 0);
    push(MW_EV_FLAGS, 56, MW_FLAG_SHIFT);
    push(MW_EV_KEY_DOWN, 11, MW_FLAG_SHIFT);
    mw_input_loop_step(rig.r.get(), 1000);
    ASSERT_EQ(c.path, MW_CAPTURE_TAP);
    // The ring pushed before capture started was emptied by the start; these come after it.
    push(MW_EV_KEY_DOWN, 0);
    push(MW_EV_FLAGS, 56, MW_FLAG_SHIFT);
    push(MW_EV_KEY_DOWN, 11, MW_FLAG_SHIFT);
    mw_input_loop_step(rig.r.get(), 1001);
    EXPECT_EQ(without_syncs(), (std::vector<std::string>{R"({"kind":"keyDown","keyCode":0})",
                                                         R"({"kind":"keyDown","keyCode":56})",
                                                         R"({"kind":"keyDown","keyCode":11})"}));
    // Within 200 ms the modifier state goes once; Shift is still down here, so it stays.
    int syncs = 0;
    // Compares the whole text, with the four modifiers at 0, so a sync that reports a held
    // modifier would not be counted here. It reads sent itself because without_syncs would have
    // dropped these.
    for (const auto &m : sent)
        syncs += m == R"({"kind":"modifierSync","shift":0,"control":0,"option":0,"command":0})";
    EXPECT_EQ(syncs, 1);

    // Without listening, the picture window's keys and shortcuts go instead.
    sent.clear();
    Platform::listen = false;
    // Applies the changed permission at once, without a loop step, so the path can be checked
    // before the window's keys are drained.
    mw_main_apply_input_capture(rig.r.get());
    ASSERT_EQ(c.path, MW_CAPTURE_WINDOW_KEYS);
    // Presses, releases and shortcuts share one list, so the expected messages also prove that a
    // shortcut does not overtake the keys typed before it. Shortcuts carry no key and leave as a
    // bare kind.
    rig.fakes.window_input = {{MW_INPUT_KEY_DOWN, {0, 0, 0, 0, 12, 0}},
                              {MW_INPUT_KEY_UP, {0, 0, 0, 0, 12, 0}},
                              {MW_INPUT_SWITCH_NEXT_TARGET, {}},
                              {MW_INPUT_DEACTIVATE, {}}};
    mw_input_loop_step(rig.r.get(), 1100);
    EXPECT_EQ(without_syncs(), (std::vector<std::string>{R"({"kind":"keyDown","keyCode":12})",
                                                         R"({"kind":"keyUp","keyCode":12})",
                                                         R"({"kind":"switchNextTarget"})",
                                                         R"({"kind":"deactivateInputControl"})"}));
}

// Sharing turned off mid-session: the next pass stops the capture, and neither the tap's
// events nor the picture window's keys reach the Mac until it is on again.
TEST_F(Capture, TurningSharingOffKeepsThisMachinesInputHere) {
    // Walks through on, off and on again with one session. While sharing is off both sources are
    // fed, so neither the tap's ring nor the window's keys can slip through unnoticed.
    secure_session();
    mw_input_loop_step(rig.r.get(), 1000);
    ASSERT_EQ(c.path, MW_CAPTURE_TAP);
    rig.fakes.share_input = false;
    testing::internal::CaptureStderr();
    mw_input_loop_step(rig.r.get(), 1001);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.path, MW_CAPTURE_OFF);
    EXPECT_NE(err.find("[input] input capture disabled"), std::string::npos) << err;
    push(MW_EV_KEY_DOWN, 0);
    rig.fakes.window_input = {{MW_INPUT_KEY_DOWN, {0, 0, 0, 0, 12, 0}}};
    mw_input_loop_step(rig.r.get(), 1002);
    // Drains the ring by hand as well. Even a direct call, outside the loop's own decision, must
    // send nothing while the capture is off.
    mw_input_drain_tap_queue(rig.r.get());
    EXPECT_EQ(without_syncs(), std::vector<std::string>{});
    rig.fakes.window_input.clear();
    rig.fakes.share_input = true;
    mw_input_loop_step(rig.r.get(), 1003);
    EXPECT_EQ(c.path, MW_CAPTURE_TAP);
    push(MW_EV_KEY_DOWN, 11);
    mw_input_loop_step(rig.r.get(), 1004);
    // Just the new key: key 0, pushed while sharing was off, must not arrive late once the capture
    // starts again.
    EXPECT_EQ(without_syncs(), std::vector<std::string>{R"({"kind":"keyDown","keyCode":11})"});
}

// Key 3 is forwarded first, so the Mac holds it when the ring overflows. Events are lost in an
// overflow and its release could be among them, so the capture must send that release itself
// before it gives up control.
TEST_F(Capture, AFullRingHandsControlBackAndReleasesWhatTheMacHolds) {
    secure_session();
    mw_input_loop_step(rig.r.get(), 1000);
    ASSERT_EQ(c.path, MW_CAPTURE_TAP);
    push(MW_EV_KEY_DOWN, 3);
    mw_input_loop_step(rig.r.get(), 1001);
    // 129 movements without a pass in between are enough to overflow the ring. The loop must then
    // stop the capture rather than go on with a stream that has gaps.
    for (int i = 0; i < 129; i++)
        push(MW_EV_MOVED);
    sent.clear();
    testing::internal::CaptureStderr();
    mw_input_loop_step(rig.r.get(), 1002);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[input] tap queue overflow: capture stopped"), std::string::npos) << err;
    EXPECT_EQ(c.tap, nullptr);
    auto msgs = without_syncs();
    // The size is unsigned, so size() - 2 below would wrap round on a shorter list. The ASSERT
    // ends the test before that.
    ASSERT_GE(msgs.size(), 2u);
    // Looks at the last two messages alone, since others may come before them. Their order
    // matters: the key is released while the Mac still takes input from here, and control is given
    // up after that.
    EXPECT_EQ(msgs[msgs.size() - 2], R"({"kind":"keyUp","keyCode":3})");
    EXPECT_EQ(msgs.back(), R"({"kind":"deactivateInputControl"})");
}

TEST_F(Capture, TheTapSwallowsWhenTrustedAndDetachesUnlessKeptAttached) {
    secure_session();
    struct Case {
        const char *name;
        bool post;
        const char *keep_attached; // written before the step; null: none
        std::pair<bool, bool> hold;
        const char *line; // the detach line, or null for none
    };
    // The rows depend on their order. The first detaches the mouse, so the second has something to
    // attach again and says so. The third finds it already attached and therefore must log nothing
    // about the mouse.
    const Case cases[] = {
        {"trusted", true, nullptr, {true, true}, "[input] iMac mouse detached from the iMac's"},
        {"kept attached",
         true,
         "input-keep-attached",
         {true, false},
         "[input] iMac mouse attached to the iMac's pointer again"},
        {"no Accessibility: only listens", false, nullptr, {false, false}, nullptr},
    };
    uint64_t now = 1000;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Platform::post = k.post;
        // A fresh watch forgets what the previous row learned about the permissions. Value
        // initialisation also clears its poll pointer, which has to be set again before the next
        // step.
        c.perm = mw_permission_watch{};
        c.perm.poll = &c.perm_poll;
        if (k.keep_attached)
            rig.write_support(k.keep_attached, "");
        else
            std::filesystem::remove(rig.support("input-keep-attached"));
        testing::internal::CaptureStderr();
        // Each row moves on by a full second because the loop reads the switch files again once a
        // second; a shorter step could miss the file written or removed just above.
        mw_input_loop_step(rig.r.get(), now += 1000);
        std::string err = testing::internal::GetCapturedStderr();
        ASSERT_EQ(c.path, MW_CAPTURE_TAP);
        ASSERT_FALSE(Platform::holds.empty());
        EXPECT_EQ(Platform::holds.back(), k.hold);
        // Without an expected line, the row looks for the shared beginning of both messages, so
        // either an attach or a detach line would fail it.
        if (k.line)
            EXPECT_NE(err.find(k.line), std::string::npos) << err;
        else
            EXPECT_EQ(err.find("[input] iMac mouse"), std::string::npos) << err;
    }
    // Ending capture lets go with the tap; a detached mouse is said to be back.
    Platform::post = true;
    c.perm = mw_permission_watch{};
    c.perm.poll = &c.perm_poll;
    mw_input_loop_step(rig.r.get(), now += 1000);
    // The end of the capture can report the mouse as returned only if it was detached, so that has
    // to hold first.
    ASSERT_TRUE(c.hold.detach);
    testing::internal::CaptureStderr();
    snprintf(rig.r->control_mode, sizeof rig.r->control_mode, "off");
    mw_input_loop_step(rig.r.get(), now += 1000);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.tap, nullptr);
    EXPECT_NE(err.find("[input] iMac mouse attached to the iMac's pointer again"),
              std::string::npos);
}

// The tap compares the loop's heartbeat with the clock on each event. The test sets the heartbeat
// by hand: a fresh one queues the key, one that is 1500 ms old lets it through to this machine.
// This keeps the keyboard and mouse usable when the loop hangs while the tap is swallowing input.
TEST_F(Capture, AStalledLoopLetsThisMachinesInputThroughThenHoldsAgain) {
    secure_session();
    mw_input_loop_step(rig.r.get(), 1000);
    ASSERT_EQ(c.path, MW_CAPTURE_TAP);
    // Forgets the hold from the start, so the one checked at the end must come from the pass after
    // the stall.
    Platform::holds.clear();
    mw_raw_input key{};
    key.kind = MW_RAW_KEY;
    key.down = true;
    key.code = 30; // a
    // A live loop: the key is queued for the Mac (the beat is fresh however slow the host).
    c.feed.heartbeat_ms = static_cast<uint64_t>(mw_clock_monotonic_ns()) / 1000000u;
    mw_tap_feed_raw(&c.feed, &key);
    EXPECT_EQ(c.feed.ring.count, 1u);
    // The loop's last pass is 1.5 s old: the key passes, nothing is queued.
    c.feed.heartbeat_ms = static_cast<uint64_t>(mw_clock_monotonic_ns()) / 1000000u - 1500;
    // The same key goes up during the stall. The ring keeps its one press and gains nothing;
    // making up for the missing release is the loop's work, which
    // AReleaseLetThroughDuringAStallStillReachesTheMac covers.
    key.down = false;
    mw_tap_feed_raw(&c.feed, &key);
    EXPECT_EQ(c.feed.ring.count, 1u);
    // The tap leaves two flags for the loop, since it cannot log or take hold again by itself
    // here: input went past, and the hold must be renewed. The next pass acts on them and clears
    // the second.
    EXPECT_TRUE(c.feed.passed_through.load());
    EXPECT_TRUE(c.feed.reattach.load());
    // The next pass logs the stall and asks the tap to hold again.
    testing::internal::CaptureStderr();
    mw_input_loop_step(rig.r.get(), 1001);
    std::string err = testing::internal::GetCapturedStderr();
    // At least 1.5 s, and more on a slow host.
    EXPECT_NE(err.find("main loop stalled "), std::string::npos) << err;
    EXPECT_NE(err.find("the iMac's own mouse was passed through meanwhile"), std::string::npos);
    ASSERT_FALSE(Platform::holds.empty());
    EXPECT_EQ(Platform::holds.back(), std::make_pair(true, true));
    EXPECT_FALSE(c.feed.reattach.load());
}

// The record's clock runs on while the machine sleeps; the loop's stops with it. A key that
// wakes the machine before the loop's next pass is no sign of a stalled loop.
TEST(CaptureClock, TheTapJudgesTheLoopByTheLoopsClockNotTheRecords) {
    Rig rig;
    // Both clocks start at the same five seconds, so only the later advance can tell them apart.
    // Measured on the loop's clock the heartbeat is 0 s old when the key comes; measured on the
    // record's it would be 3600 s old and the key would be let through.
    mw_vclock *record_vc = mw_vclock_create(5 * MW_NS_PER_SEC);
    mw_vclock *loop_vc = mw_vclock_create(5 * MW_NS_PER_SEC);
    mw_clock record_clock = mw_vclock_source(record_vc);
    mw_clock loop_clock = mw_vclock_source(loop_vc);
    rig.r->clock = &record_clock;
    setenv("MW_RECEIVER_TEST_NO_POST", "1", 1);
    mw_input_capture c;
    c.platform.access = [] { return mw_input_access{true, true}; };
    // Set before setup and before the heartbeat is written. The beat and the later comparison must
    // use the same clock, or their difference means nothing.
    c.feed.clock = &loop_clock;
    mw_input_capture_setup(&c, rig.r.get(), -1);
    mw_input_pass_start(rig.r.get());                   // the heartbeat
    mw_vclock_advance(record_vc, 3600 * MW_NS_PER_SEC); // an hour's nap
    mw_raw_input key{};
    key.kind = MW_RAW_KEY;
    key.down = true;
    key.code = 30; // a
    mw_tap_feed_raw(&c.feed, &key);
    EXPECT_FALSE(c.feed.passed_through.load());
    EXPECT_EQ(c.feed.ring.count, 1u);
    mw_input_capture_teardown(&c);
    unsetenv("MW_RECEIVER_TEST_NO_POST");
    mw_vclock_destroy(loop_vc);
    mw_vclock_destroy(record_vc);
}

// If the release passes by while the tap lets input through, the Mac would be left with a key held
// down. In both rows the loop has to supply the missing keyUp: in the first the Mac already holds
// the key, in the second the press is still queued and must go out before its release.
TEST_F(Capture, AReleaseLetThroughDuringAStallStillReachesTheMac) {
    struct Case {
        const char *name;
        bool press_forwarded_before_stall; // else still queued when the loop stalled
    };
    const Case cases[] = {{"press already forwarded", true}, {"press still queued", false}};
    secure_session();
    uint64_t t = 1000;
    mw_input_loop_step(rig.r.get(), t);
    ASSERT_EQ(c.path, MW_CAPTURE_TAP);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        sent.clear();
        mw_raw_input key{};
        key.kind = MW_RAW_KEY;
        key.down = true;
        key.code = 30; // a
        c.feed.heartbeat_ms = static_cast<uint64_t>(mw_clock_monotonic_ns()) / 1000000u;
        mw_tap_feed_raw(&c.feed, &key);
        // Only the first row runs a pass here, which sends the press. In the second the press
        // waits in the ring until after the stall.
        if (k.press_forwarded_before_stall) mw_input_loop_step(rig.r.get(), ++t);
        c.feed.heartbeat_ms = static_cast<uint64_t>(mw_clock_monotonic_ns()) / 1000000u - 1500;
        key.down = false;
        mw_tap_feed_raw(&c.feed, &key);
        ASSERT_TRUE(c.feed.passed_through.load());
        testing::internal::CaptureStderr();
        mw_input_loop_step(rig.r.get(), ++t);
        mw_input_loop_step(rig.r.get(), ++t);
        testing::internal::GetCapturedStderr();
        // Raw code 30 leaves as key code 0. Exactly one press and one release are expected, in
        // this order; a doubled release or a lone press fails.
        EXPECT_EQ(without_syncs(), (std::vector<std::string>{R"({"kind":"keyDown","keyCode":0})",
                                                             R"({"kind":"keyUp","keyCode":0})"}));
        EXPECT_FALSE(mw_input_keys_test(&c.fwd.held, 0));
    }
}

// What is held is known per connection. A new connection starts with a Mac that holds nothing, so
// keys and modifiers remembered from the old one would lead to releases for presses it never saw.
TEST_F(Capture, AClosedConnectionForgetsWhatTheMacWasToldIsHeld) {
    secure_session();
    mw_input_loop_step(rig.r.get(), 1000);
    push(MW_EV_KEY_DOWN, 3);
    // A flags event with Command down sets the first modifier entry, so the test covers held
    // modifiers as well as held keys.
    push(MW_EV_FLAGS, 55, MW_FLAG_COMMAND);
    mw_input_loop_step(rig.r.get(), 1001);
    EXPECT_TRUE(mw_input_keys_test(&c.fwd.held, 3));
    EXPECT_TRUE(c.fwd.mods[0]);
    close(rig.r->sock);
    rig.r->sock = -1;
    mw_input_loop_step(rig.r.get(), 1002);
    EXPECT_EQ(c.path, MW_CAPTURE_OFF);
    EXPECT_FALSE(mw_input_keys_test(&c.fwd.held, 3));
    EXPECT_FALSE(c.fwd.mods[0]);
}

TEST_F(Capture, ThePaneTheMacAsksForStopsCaptureUntilTheWatchEndsTheAsk) {
    struct Case {
        const char *name;
        // Pane 2 goes with Input Monitoring and pane 1 with Accessibility: while the ask is open,
        // the matching argument of mw_permission_poll_store is stored as false and the other as
        // true.
        uint8_t pane;
        int granted_after_ms; // the asked-for permission comes; -1 never
        uint64_t ended_by_ms; // the watch steps until then
        const char *line;
    };
    const Case cases[] = {
        {"granted after a second", 2, 1000, 1000, "the iMac permissions it asked for are granted"},
        // Closed at once: nothing ends before the first step past five seconds.
        {"never granted, System Settings not running", 1, -1, 5000,
         "System Preferences closed without them"},
    };
    secure_session();
    mw_receiver *r = rig.r.get();
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // Both known and granted before the ask: the tap runs.
        mw_permission_poll_store(&c.perm_poll, 0, true, true);
        mw_input_loop_step(r, 0);
        ASSERT_EQ(c.path, MW_CAPTURE_TAP);
        rig.fakes.clear();
        testing::internal::CaptureStderr();
        // The dispatcher itself must stop the capture. The path is checked right after it, before
        // a loop step, because from now on the keyboard and mouse are needed on this machine.
        rig.dispatch(MW_PKT_OPEN_PANE, std::vector<uint8_t>{k.pane});
        EXPECT_EQ(r->permission_bits, k.pane);
        EXPECT_EQ(c.path, MW_CAPTURE_OFF);
        EXPECT_GE(rig.fakes.find("display.set_show_on_imac"), 0);
        // The asked-for permission is missing while the ask is open.
        mw_permission_poll_store(&c.perm_poll, 0, k.pane != 2, k.pane != 1);
        // Two times run side by side: the rig's clock and the one passed to the loop step. The
        // loop below moves both by the same 250 ms, so a deadline gives the same result on either.
        uint64_t start = rig.now.load();
        uint64_t ended = 0;
        // Zero in ended means that the ask is still open. In the first row the steps at 0, 250,
        // 500 and 750 must keep the capture off; at 1000 the grant is stored before the step, so
        // that same step ends the ask and ended becomes 1000.
        for (uint64_t t = 0; t <= 6000 && !ended; t += 250) {
            rig.now = start + t;
            if (k.granted_after_ms >= 0 && t >= static_cast<uint64_t>(k.granted_after_ms))
                mw_permission_poll_store(&c.perm_poll, t, true, true);
            mw_input_loop_step(r, t);
            if (!r->permission_bits)
                ended = t;
            else
                EXPECT_EQ(c.path, MW_CAPTURE_OFF);
        }
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(ended, k.ended_by_ms);
        EXPECT_NE(err.find(std::string(k.line) + ": back to the stream"), std::string::npos) << err;
        EXPECT_NE(err.find("opened System Preferences > "), std::string::npos) << err;
        // Capture comes back; posting (Accessibility) is not needed for listening.
        EXPECT_EQ(c.path, MW_CAPTURE_TAP);
        // Moves the rig's clock well past this row, so that the next ask begins after the times
        // used here.
        rig.now = start + 10000;
    }
}

// Runs the real polling thread, which the other tests replace by storing readings themselves. It
// then hands the result to the loop, to show that the watch uses what the thread read.
TEST_F(Capture, ThePermissionPollReadsOnItsOwnThreadUntilStopped) {
    Platform::listen = false;
    mw_input_permission_poll_start(&c);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The wait has a limit, so a poll that never reads fails at the ASSERT below instead of
    // hanging the test.
    while (!c.perm_poll.read.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Stopped before the checks, so a failed ASSERT does not leave the thread running.
    mw_input_permission_poll_stop(&c);
    ASSERT_TRUE(c.perm_poll.read.load());
    EXPECT_EQ(c.perm_poll.input_monitoring.load(), 0);
    EXPECT_EQ(c.perm_poll.accessibility.load(), 1);
    // The count is taken after the stop and compared 300 ms later. A thread that was merely told
    // to stop but still running could raise it in that time.
    int reads = Platform::reads.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Platform::reads.load(), reads); // stopped means no more reads
    // The loop's watch takes the missing one over and the path follows it.
    secure_session();
    testing::internal::CaptureStderr();
    mw_input_loop_step(rig.r.get(), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.path, MW_CAPTURE_WINDOW_KEYS);
    EXPECT_NE(err.find("[input] input path needs permission: open Input Monitoring"),
              std::string::npos)
        << err;
}

// The watch replies the receiver sends, as "kind/code"; a modelled wake helper that echoes the
// guard from its second look on.
struct WatchPeer {
    // Static because the host is given plain functions. Replies pile up until attach() clears
    // them, so a test compares the whole exchange, including an early refusal.
    static inline std::vector<std::string> replies;
    static inline int looks = 0;
    // Decodes what the receiver sent, so a badly encoded reply fails here and not as an odd entry
    // in the list. EXPECT is used because ASSERT cannot stand in a function that returns a value.
    static int send(void *, const uint8_t msg[16]) {
        mw_watch_msg m;
        EXPECT_EQ(mw_watch_msg_decode(MW_WATCH_FROM_IMAC, msg, 16, &m), 0);
        replies.push_back(std::to_string(m.kind) + "/" + std::to_string(m.reason));
        return 0;
    }
    static int guard_set(bool on) { return on ? 1 : 0; }
    // The first look says no and the second yes, so the host has to ask again on a later pass
    // instead of taking the guard as held right after setting it.
    static bool guard_held() { return ++looks >= 2; }
    // The host sends to this peer and holds its guard here.
    static void attach(mw_watch_host *h) {
        replies.clear();
        looks = 0;
        h->send = send;
        h->guard_set = guard_set;
        h->guard_held = guard_held;
    }
};

// Builds a message from the Mac: kind 1 asks, 2 gives the go and 3 ends the watching. The token is
// 7 in each message, which is the value the launcher in the test below checks for.
std::vector<uint8_t> watch_msg(uint8_t kind, uint8_t service = 0) {
    mw_watch_msg m{MW_WATCH_FROM_MAC, kind, service, 0, 7, 9};
    std::vector<uint8_t> b(MW_WATCH_MSG_BYTES);
    EXPECT_EQ(mw_watch_msg_encode(&m, b.data()), 0);
    return b;
}

// Asks for service 2, then steps up to eight times by 250 ms, two seconds at most, until the state
// is no longer MW_WATCH_ASKED. The go is dispatched in the second round, before that round's step.
// Nothing is asserted here, so the caller must check which state was reached.
void Capture::ask_to_watch() {
    rig.dispatch(MW_PKT_WATCH, watch_msg(1, 2));
    for (int i = 0; i < 8 && c.post.watch.state == MW_WATCH_ASKED; i++) {
        rig.now += 250;
        if (i == 1) rig.dispatch(MW_PKT_WATCH, watch_msg(2, 2));
        mw_input_loop_step(rig.r.get(), rig.now.load());
    }
}

TEST_F(Capture, WatchingOnTheIMacRunsThroughTheDispatcherAndTheLoop) {
    setenv("MW_WATCH_ON_IMAC", "1", 1);
    mw_receiver *r = rig.r.get();
    r->ops.input = &mw_input_service_ops;
    // The host is set up first and the peer attached after it, so that the peer's functions are
    // the ones in force when the first request arrives.
    mw_watch_host_setup(&c.watch, r);
    WatchPeer::attach(&c.watch);
    rig.open(true);
    r->ops.input->watch_set_allowed(r->input, true);
    EXPECT_TRUE(r->ops.input->watch_hello_field(r->input));

    // No launcher here: the request is refused as not possible now.
    testing::internal::CaptureStderr();
    rig.dispatch(MW_PKT_WATCH, watch_msg(1, 2));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("no launcher on this machine"), std::string::npos) << err;
    EXPECT_EQ(WatchPeer::replies, (std::vector<std::string>{"5/5"}));

    // With one, the whole exchange: asked, the go once the guard is held, watching with the
    // Mac driving, its end, and the first picture drawn after it hands the screen back.
    static int opened = 0;
    // A static is needed because the lambda captures nothing. It is set to zero again so that a
    // repeated run in the same process counts from the start.
    opened = 0;
    c.watch.launcher_arm = [](void *, uint64_t token, uint32_t service) {
        return token == 7 && service == 2;
    };
    c.watch.launcher_open = [](void *) { opened++; };
    testing::internal::CaptureStderr();
    ask_to_watch();
    err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(c.post.watch.state, MW_WATCH_WAITING) << err;
    EXPECT_NE(err.find("nap guard held"), std::string::npos) << err;
    EXPECT_EQ(opened, 1);
    EXPECT_TRUE(r->hooks.watch_running(r));
    EXPECT_GE(rig.fakes.find("display.set_ready_window"), 0);
    EXPECT_TRUE(rig.fakes.watch_local_hold) << "a restart would go on watching";

    mw_watch_local_answer(r, true);
    EXPECT_STREQ(r->control_mode, "senderMaster");
    EXPECT_TRUE(r->ops.input->watch_lease_active(r->input));
    mw_input_loop_step(r, rig.now.load());
    EXPECT_EQ(c.path, MW_CAPTURE_OFF); // the Mac drives this machine now

    // The end does not return control at once: while handing back, the mode is off and neither
    // side drives. That lasts until a new picture is drawn, so nobody types into a screen that
    // still shows the old one.
    rig.dispatch(MW_PKT_WATCH, watch_msg(3));
    EXPECT_EQ(c.post.watch.state, MW_WATCH_HANDING_BACK);
    EXPECT_STREQ(r->control_mode, "off");
    rig.now += 100;
    mw_input_loop_step(r, rig.now.load()); // nothing drawn yet
    EXPECT_EQ(c.post.watch.state, MW_WATCH_HANDING_BACK);
    testing::internal::CaptureStderr();
    // The clock does not move between the step that stays in MW_WATCH_HANDING_BACK and this one.
    // What ends the state is therefore the drawn frame and not the passing of time.
    r->frames_drawn++;
    mw_input_loop_step(r, rig.now.load());
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("a fresh picture is on the screen"), std::string::npos) << err;
    EXPECT_NE(err.find("nap guard released"), std::string::npos) << err;
    EXPECT_EQ(c.post.watch.state, MW_WATCH_IDLE);
    EXPECT_FALSE(r->hooks.watch_running(r));
    EXPECT_FALSE(rig.fakes.watch_local_hold);
    EXPECT_STREQ(r->control_mode, "receiverMaster");
    // The list was not cleared since attach(), so it starts with the refusal from before there was
    // a launcher; the four that follow belong to the exchange that succeeded.
    EXPECT_EQ(WatchPeer::replies, (std::vector<std::string>{"5/5", "1/0", "2/0", "3/0", "4/0"}));
    unsetenv("MW_WATCH_ON_IMAC");
}

// The program's launcher: the Mac's service opens in the default browser through the
// workspace, and the answer reaches the watch state at the loop's next pass.
TEST_F(Capture, TheLauncherOpensTheServiceAndAnswersAtTheNextPass) {
    setenv("MW_WATCH_ON_IMAC", "1", 1);
    struct Opened {
        static std::vector<std::string> &urls() {
            static std::vector<std::string> u;
            return u;
        }
    };
    // The list is a function-local static that the captureless lambda can reach, so it is emptied
    // in case the test runs again in the same process.
    Opened::urls().clear();
    mw_workspace_ops ws{};
    ws.open_url = [](void *, const char *url) {
        Opened::urls().push_back(url);
        return true;
    };
    ws.default_browser = [](void *, char *id, size_t size) {
        snprintf(id, size, "browser.desktop");
        return true;
    };
    mw_workspace_use(&ws);
    mw_receiver *r = rig.r.get();
    r->ops.input = &mw_input_service_ops;
    mw_watch_host_setup(&c.watch, r);
    // Comes after the setup, so it replaces the launcher of a freshly set up host. WatchPeer then
    // takes over the sending and the guard but leaves the launcher in place.
    mw_watch_host_use_launcher(&c.watch);
    WatchPeer::attach(&c.watch);
    rig.open(true);
    r->ops.input->watch_set_allowed(r->input, true);

    testing::internal::CaptureStderr();
    ask_to_watch();
    ASSERT_EQ(c.post.watch.state, MW_WATCH_WAITING);
    EXPECT_EQ(Opened::urls(), std::vector<std::string>{"https://www.disneyplus.com/"});
    EXPECT_STREQ(r->control_mode, "receiverMaster") << "not from inside the state's own call";
    // The launcher's answer waits for this pass. Applied straight away it would change the watch
    // state while that state's own call is still running, which is why the mode is checked both
    // before and after the step.
    mw_input_loop_step(r, rig.now.load());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(r->control_mode, "senderMaster") << err;

    // The same token again, after the exchange: refused.
    rig.dispatch(MW_PKT_WATCH, watch_msg(3));
    // Token 7 and service 2 are the same values that were accepted above, so the refusal shows
    // that a used token cannot open the page a second time.
    EXPECT_FALSE(c.watch.launcher_arm(c.watch.launcher_ctx, 7, 2));
    // The operations live in a local variable, so the workspace must let go of them before the
    // test returns.
    mw_workspace_use(nullptr);
    unsetenv("MW_WATCH_ON_IMAC");
}

// Watching on the iMac saves the levels it changes and gives them back when it ends: the iMac
// keeps its own sound while it plays, Night Shift gets the warmth back, and leaving returns the
// panel, the Mac's volume, auto-brightness, the warmth and the full-screen cover.
TEST_F(Capture, WatchingSavesTheLevelsAndLeavingGivesThemBack) {
    setenv("MW_WATCH_ON_IMAC", "1", 1);
    mw_receiver *r = rig.r.get();
    struct Case {
        const char *name;
        double mac_volume; // -1 unknown
        double own_volume; // -1 unreadable
        bool warmth;
        bool full_screen;
        int als;
        // begin and leave list calls that must come in this order; never lists calls that must not
        // come while leaving. The first row has a known Mac volume of 0.3 and gives it back, while
        // the second has none and so must not set a volume.
        std::vector<std::string> begin, leave, never;
    };
    const Case cases[] = {
        {"the Mac's volume known",
         0.3,
         0.5,
         false,
         false,
         1,
         {"media.audio_close_idle", "media.audio_set_volume(0.50)", "display.set_ready_window",
          "display.watch_mode(1)"},
         {"display.watch_mode(0)", "display.set_ready_window", "display.ramp_set",
          "media.audio_set_volume(0.30)", "display.als_set"},
         {"presenter.window_left_full_screen"}},
        {"no volume to give back, warmth held, full screen",
         -1,
         -1,
         true,
         true,
         -1,
         {"media.audio_close_idle", "display.set_ready_window"},
         {"display.set_ready_window", "display.ramp_set", "presenter.warmth_request(0.60)",
          "presenter.window_left_full_screen"},
         {"media.audio_set_volume", "display.als_set"}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        mw_watch_host_setup(&c.watch, r);
        // A negative volume in the table means unknown. The flag and the value are set together
        // because the flag is what tells the receiver whether the number counts.
        r->mac_volume_valid = k.mac_volume >= 0;
        r->mac_volume = k.mac_volume;
        rig.fakes.volume = k.own_volume;
        r->warmth_taken = k.warmth;
        r->night_strength = 0.6;
        rig.fakes.counts_full_screen = k.full_screen;
        rig.fakes.als = k.als;
        rig.fakes.clear();
        mw_watch_host_begin(r);
        ASSERT_TRUE(c.watch.record.active);
        // Searches for each call after the place of the one before, so other calls may lie between
        // them but the order is checked. After a hit at 3 the next search starts at 4. A miss
        // keeps the old place, so the remaining calls are still looked for and reported.
        auto in_order = [&](const std::vector<std::string> &calls) {
            int at = 0;
            for (const auto &call : calls) {
                int found = rig.fakes.find(call, at);
                EXPECT_GE(found, 0) << call;
                at = found < 0 ? at : found + 1;
            }
        };
        in_order(k.begin);
        // An unreadable volume is kept as -1, which marks it as unknown and must not be sent to
        // the audio as a level.
        EXPECT_EQ(rig.fakes.count("media.audio_set_volume(-1.00)"), 0);
        if (k.warmth) {
            EXPECT_FALSE(r->warmth_taken) << "Night Shift has the warmth back";
        }
        // Separates the two halves: display.set_ready_window appears in both, and without this the
        // call from the beginning would pass for the one from leaving.
        rig.fakes.clear();
        mw_watch_host_end(r);
        EXPECT_FALSE(c.watch.record.active);
        in_order(k.leave);
        // Compares beginnings: rfind with position 0 gives 0 exactly when the trace entry starts
        // with the text, so a call is caught whatever its arguments.
        for (const auto &call : k.never)
            for (const auto &done : rig.fakes.trace())
                EXPECT_NE(done.rfind(call, 0), 0u) << done;
    }
    unsetenv("MW_WATCH_ON_IMAC");
}

// Local watching keeps what it saved in the windows' hold; a receiver started again within
// the hold takes those values back (the Mac's volume, the warmth, the full-screen cover)
// rather than the levels watching left behind.
TEST_F(Capture, TheWatchLocalHoldCarriesWhatWatchingSaved) {
    setenv("MW_WATCH_ON_IMAC", "1", 1);
    mw_receiver *r = rig.r.get();
    mw_watch_host_setup(&c.watch, r);
    ASSERT_FALSE(c.post.watch.watching);
    r->mac_volume_valid = true;
    r->mac_volume = 0.3;
    r->warmth_taken = true;
    r->night_strength = 0.6;
    rig.fakes.counts_full_screen = true;
    rig.fakes.als = 1;
    c.watch.ops.local_begin(c.watch.ops.ud);
    ASSERT_TRUE(rig.fakes.watch_local_hold);
    // A reference into the fake, so it shows the record as it stands at the moment of reading; the
    // copy below is the one that lasts.
    const mw_watch_local_requests &h = rig.fakes.hold_record;
    EXPECT_DOUBLE_EQ(h.brightness, rig.fakes.brightness);
    EXPECT_DOUBLE_EQ(h.volume, 0.3);
    EXPECT_DOUBLE_EQ(h.warmth, 0.6);
    EXPECT_EQ(h.auto_bright, 1);
    EXPECT_EQ(h.warmth_on, 1);
    // The hold stores the opposite of the full-screen state: a covered screen gives windowed 0.
    EXPECT_EQ(h.windowed, 0);
    // Copied because the receiver's end and new start run before the record is needed again, and
    // they may write to the one in the fake.
    const mw_watch_local_requests kept = h;

    // The receiver starts again while the hold stands: nothing of the Mac is known any more.
    mw_watch_host_end(r);
    // Wipes the live sources of the saved values. When the record shows 0.3, the warmth and the
    // full-screen cover again after the second setup, they can only have come from the hold.
    r->mac_volume_valid = false;
    r->warmth_taken = false;
    rig.fakes.counts_full_screen = false;
    rig.fakes.hold_record = kept;
    ASSERT_TRUE(rig.fakes.watch_local_hold);
    mw_watch_host_setup(&c.watch, r);
    ASSERT_TRUE(c.post.watch.watching);
    ASSERT_TRUE(c.watch.record.active);
    EXPECT_DOUBLE_EQ(c.watch.record.saved.volume, 0.3);
    EXPECT_TRUE(c.watch.record.saved.holds_warmth);
    EXPECT_DOUBLE_EQ(c.watch.record.saved.night_strength, 0.6);
    EXPECT_TRUE(c.watch.record.saved.full_screen);
    rig.fakes.clear();
    // Ending local watching gives back what the restarted receiver took from the hold, then drops
    // the hold, so a later start does not go on watching.
    c.watch.ops.local_end(c.watch.ops.ud);
    EXPECT_GE(rig.fakes.find("media.audio_set_volume(0.30)"), 0);
    EXPECT_GE(rig.fakes.find("presenter.warmth_request(0.60)"), 0);
    EXPECT_GE(rig.fakes.find("presenter.window_left_full_screen"), 0);
    EXPECT_FALSE(rig.fakes.watch_local_hold);

    // Unknown levels still give a record the hold accepts.
    mw_watch_saved unknown{-1, -1, false, -1, -1, -1, false, -1};
    // Unknown values are stored as -1. The conversion turns brightness, warmth and auto-brightness
    // into 0, but leaves the volume at -1, where 0 would mean silence; not being full screen gives
    // windowed 1.
    mw_watch_local_requests q = mw_watch_hold_from_saved(&unknown);
    EXPECT_DOUBLE_EQ(q.brightness, 0);
    EXPECT_DOUBLE_EQ(q.volume, -1);
    EXPECT_DOUBLE_EQ(q.warmth, 0);
    EXPECT_EQ(q.auto_bright, 0);
    EXPECT_EQ(q.windowed, 1);
    unsetenv("MW_WATCH_ON_IMAC");
}

// The preferences are a map, so the test can compare the complete contents before and after.
// Dragging exists in one domain and is missing in the other, which covers both kinds of restoring:
// writing the old value back and removing a key that was not there.
TEST_F(Capture, TheMacsTrackpadChoicesHoldWhileItsTrackpadDrivesTheMac) {
    static std::map<std::string, int> prefs;
    prefs = {{"com.apple.AppleMultitouchTrackpad/Dragging", 0}};
    mw_receiver *r = rig.r.get();
    r->ops.input = &mw_input_service_ops;
    // Keeps the choices away from the real X server; the test looks at the preferences alone.
    c.trackpad.push_to_x = false;
    c.trackpad.prefs.read = [](void *, const char *d, const char *k, int *present) {
        auto it = prefs.find(std::string(d) + "/" + k);
        *present = it != prefs.end();
        // A missing key and a stored 0 both return 0. The present flag is what tells them apart,
        // and with it whether restoring means a write or a removal.
        return *present ? it->second : 0;
    };
    c.trackpad.prefs.write = [](void *, const char *d, const char *k, int v) {
        prefs[std::string(d) + "/" + k] = v;
        return 0;
    };
    c.trackpad.prefs.remove = [](void *, const char *d, const char *k) {
        prefs.erase(std::string(d) + "/" + k);
        return 0;
    };
    mw_trackpad_glue_setup(&c.trackpad, r, &c.post);
    rig.open(true);
    rig.dispatch(MW_PKT_CONTROL_MODE,
                 std::string(R"({"mode":"receiverMaster","trackpadSync":true,"dragging":1})"));
    EXPECT_EQ(prefs["com.apple.AppleMultitouchTrackpad/Dragging"], 1);
    EXPECT_EQ(prefs["com.apple.driver.AppleBluetoothMultitouch.trackpad/Dragging"], 1);
    // The file holds this machine's own choices while the Mac's are in force and must be gone once
    // they are put back, so its presence tells whether something is still to be restored.
    EXPECT_TRUE(std::filesystem::exists(rig.support("trackpad-restore")));
    // The Mac takes over: this machine's own come back, absent ones absent again.
    rig.dispatch(MW_PKT_CONTROL_MODE, std::string(R"({"mode":"senderMaster"})"));
    EXPECT_EQ(prefs,
              (std::map<std::string, int>{{"com.apple.AppleMultitouchTrackpad/Dragging", 0}}));
    EXPECT_FALSE(std::filesystem::exists(rig.support("trackpad-restore")));
    // Applied again and left applied: the receiver's exit puts them back.
    rig.dispatch(MW_PKT_CONTROL_MODE,
                 std::string(R"({"mode":"receiverMaster","trackpadSync":1,"clicking":0})"));
    EXPECT_EQ(prefs["com.apple.AppleMultitouchTrackpad/Clicking"], 0);
    // Tears the capture down with the Mac's choices still applied, which is the receiver's exit.
    // The fixture's TearDown then runs the same call once more.
    mw_input_capture_teardown(&c);
    EXPECT_EQ(prefs,
              (std::map<std::string, int>{{"com.apple.AppleMultitouchTrackpad/Dragging", 0}}));
    EXPECT_FALSE(std::filesystem::exists(rig.support("trackpad-restore")));
}

// A control-mode message re-applies the capture path and sends the display profile again while
// the connection is open; without one nothing is sent. (Before pairing the wire carries only the
// first profile, so the profile's own line tells each send.)
TEST_F(Capture, AControlModeMessageSendsTheProfileAgain) {
    mw_receiver *r = rig.r.get();
    r->ops.input = &mw_input_service_ops;
    // Sends one control-mode message and counts the log lines that report a sent profile. Each
    // search goes on one character after the last hit, so two sends in one message would be
    // counted as 2 and fail the check for exactly one.
    auto profiles_after = [this](const char *mode) {
        testing::internal::CaptureStderr();
        rig.dispatch(MW_PKT_CONTROL_MODE, std::string(R"({"mode":")") + mode + R"("})");
        const std::string err = testing::internal::GetCapturedStderr();
        int n = 0;
        for (size_t at = err.find("[main] sent display profile:"); at != std::string::npos;
             at = err.find("[main] sent display profile:", at + 1))
            n++;
        return n;
    };
    rig.open(true);
    for (const char *mode : {"senderMaster", "receiverMaster", "off"}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(profiles_after(mode), 1);
        EXPECT_STREQ(r->control_mode, mode);
    }
    ASSERT_GT(rig.read_peer().size(), 5u) << "the first profile went out on the connection";
    close(r->sock);
    r->sock = -1;
    EXPECT_EQ(profiles_after("receiverMaster"), 0);
}

// The loop reads the files at 1000, so the one written before 1500 is not seen until 2000. A
// motion reset is sent when a setting that scales the movement really changes: gain 1.5 is one
// change, 7 is refused and falls back to 1, which is another, and the step at 6000 finds nothing
// new.
TEST_F(Capture, TheInputSwitchFilesAreReadAgainEverySecond) {
    secure_session();
    mw_input_loop_step(rig.r.get(), 1000);
    ASSERT_EQ(c.path, MW_CAPTURE_TAP);
    EXPECT_FALSE(c.fwd.precise);
    // sent is not cleared in this test, so the count is a running total and the table gives totals
    // too.
    auto resets = [this] {
        int n = 0;
        for (const auto &m : sent)
            n += m == R"({"kind":"resetInputMotion"})";
        return n;
    };
    struct Step {
        uint64_t at;
        const char *file, *text; // written before the step; null: none
        int resets;              // so far
    };
    const Step steps[] = {
        {1500, "input-double-deltas", "", 0}, // within the second: not seen yet
        {2000, nullptr, nullptr, 1},
        {3000, "input-virtual-pointer", "", 1}, // not a delta setting
        {4000, "input-gain", "1.5", 2},
        {5000, "input-gain", "7", 3}, // out of range: 1 again
        {6000, nullptr, nullptr, 3},
    };
    for (const Step &k : steps) {
        SCOPED_TRACE(k.at);
        if (k.file) rig.write_support(k.file, k.text);
        mw_input_loop_step(rig.r.get(), k.at);
        EXPECT_EQ(resets(), k.resets);
    }
    EXPECT_TRUE(c.fwd.precise);
    EXPECT_TRUE(c.fwd.virtual_pointer);
    EXPECT_DOUBLE_EQ(c.gain_in_force, 1.0);
    // The Mac's own gain wins over the file.
    rig.r->mac_input_gain = 0.5;
    // The file still says 7 at this point. The Mac's 0.5 replaces the fallback of 1, and as the
    // gain in force changes, a fourth reset goes out.
    mw_input_loop_step(rig.r.get(), 7000);
    EXPECT_DOUBLE_EQ(c.gain_in_force, 0.5);
    EXPECT_EQ(resets(), 4);
}

TEST_F(Capture, TheLocalPointerSpaceCacheAndPumpSwitchesTakeEffect) {
    secure_session();
    mw_input_loop_step(rig.r.get(), 1000);
    ASSERT_EQ(c.path, MW_CAPTURE_TAP);
    EXPECT_GE(rig.fakes.find("presenter.local_pointer_set 0"), 0);
    // The fixture's push leaves the movement at zero, so movements are built here, with the same
    // lock around the ring.
    auto move = [this](int dx, int dy) {
        mw_input_event e{};
        e.type = MW_EV_MOVED;
        e.dx = dx;
        e.dy = dy;
        e.capture_active = 1;
        std::lock_guard<std::mutex> hold(c.feed.lock);
        mw_input_ring_push(&c.feed.ring, &e);
    };
    // Off: the Mac alone moves the picture's pointer.
    move(3, 4);
    mw_input_loop_step(rig.r.get(), 1001);
    EXPECT_LT(rig.fakes.find("presenter.local_pointer_move"), 0);
    rig.write_support("input-local-pointer", "");
    rig.write_support("input-space-cache", "");
    rig.write_support("input-pump", "");
    // A full second after the first reading, so the three files written just above are taken up in
    // this pass.
    mw_input_loop_step(rig.r.get(), 2000);
    EXPECT_GE(rig.fakes.find("presenter.local_pointer_set 1"), 0);
    EXPECT_TRUE(c.space_cache);
    move(3, 4);
    mw_input_loop_step(rig.r.get(), 2001);
    EXPECT_GE(rig.fakes.find("presenter.local_pointer_move 3 4"), 0);
    // The Mac's own setting wins over the file.
    rig.r->mac_local_pointer = 0;
    mw_input_loop_step(rig.r.get(), 3000);
    EXPECT_FALSE(c.local_pointer);

    // The socket's reads take 16 queued events at a time while the pump is on.
    sent.clear();
    // Twenty keys against a limit of 16 per call: the pump sends 16 and leaves four in the ring
    // for the next pass. The limit keeps one call from holding up the socket's reading for long.
    for (int i = 0; i < 20; i++)
        push(MW_EV_KEY_DOWN, 0);
    ASSERT_NE(rig.r->hooks.input_pump, nullptr);
    rig.r->hooks.input_pump(rig.r.get());
    EXPECT_EQ(without_syncs().size(), 16u);
    EXPECT_EQ(c.feed.ring.count, 4u);
    std::filesystem::remove(rig.support("input-pump"));
    // This pass sees that the file is gone and also drains the four keys left over. The ring is
    // empty afterwards, so the single key pushed next must still be there after the pump is
    // called.
    mw_input_loop_step(rig.r.get(), 4000);
    push(MW_EV_KEY_DOWN, 0);
    rig.r->hooks.input_pump(rig.r.get());
    EXPECT_EQ(c.feed.ring.count, 1u) << "the pump is off";
}

// The pump runs between loop passes, right after packets were read, and such a packet may have
// just ended the forwarding. The capture's path still says tap at that moment, so the pump has to
// check the conditions itself and not rely on the last pass.
TEST_F(Capture, ThePumpForwardsNothingOnceThePacketsJustReadEndedForwarding) {
    struct Case {
        const char *name;
        void (*change)(mw_receiver *r);
    };
    const Case cases[] = {
        {"a pane opened for the Mac", [](mw_receiver *r) { r->permission_bits = 2; }},
        {"the window left full screen", [](mw_receiver *r) { r->forwarding_blocked = true; }},
        {"the Mac took control",
         [](mw_receiver *r) { snprintf(r->control_mode, sizeof r->control_mode, "senderMaster"); }},
        {"the session is no longer sealed",
         [](mw_receiver *r) {
             __atomic_store_n(&r->session.state, MW_SESSION_WAIT_HELLO, __ATOMIC_RELEASE);
         }},
    };
    rig.write_support("input-pump", "");
    secure_session();
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        mw_receiver *r = rig.r.get();
        // The receiver is shared by the rows and each spoils one of these four conditions, so they
        // are put back before the capture is started again.
        r->permission_bits = 0;
        r->forwarding_blocked = false;
        snprintf(r->control_mode, sizeof r->control_mode, "receiverMaster");
        __atomic_store_n(&r->session.state, MW_SESSION_SECURE, __ATOMIC_RELEASE);
        mw_input_loop_step(r, 1000);
        ASSERT_EQ(c.path, MW_CAPTURE_TAP);
        ASSERT_TRUE(c.pump);
        sent.clear();
        // Pushed after the step, because a starting capture empties the ring and would take the
        // key with it.
        push(MW_EV_KEY_DOWN, 0);
        k.change(r);
        r->hooks.input_pump(r);
        EXPECT_TRUE(without_syncs().empty());
        // The next pass stops forwarding and lets the queued key go nowhere.
        mw_input_loop_step(r, 1001);
        EXPECT_EQ(c.path, MW_CAPTURE_OFF);
        // Looks for key presses alone in the raw messages, since stopping may send others, such as
        // the one that gives up control.
        for (const auto &m : sent)
            EXPECT_EQ(m.find("keyDown"), std::string::npos) << m;
    }
}

TEST_F(Capture, DockSwipesAndBrightnessKeysFromTheRingBecomeTheMacsCommands) {
    secure_session();
    testing::internal::CaptureStderr();
    mw_input_loop_step(rig.r.get(), 1000);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(c.path, MW_CAPTURE_TAP);
    EXPECT_NE(err.find("[input] brightness keys are read from the event's fields"),
              std::string::npos)
        << err;
    // X has no source of dock swipes: the records are put into the ring as a tap would.
    auto swipe = [this](int axis, int phase, double delta, uint64_t flags = 0) {
        mw_input_event e{};
        e.type = MW_EV_DOCK_SWIPE;
        e.dx = axis;
        e.dy = phase;
        e.precise_dx = delta;
        e.flags = flags;
        e.capture_active = 1;
        std::lock_guard<std::mutex> hold(c.feed.lock);
        mw_input_ring_push(&c.feed.ring, &e);
    };
    struct Case {
        const char *name;
        std::vector<std::tuple<int, int, double, uint64_t>> events; // axis, phase, delta, flags
        std::vector<std::string> sent;
        const char *line; // a log line that must appear, or null
    };
    const std::string next = R"({"kind":"switchNextSpace"})";
    // The rows show the phases at work: 1 begins, 2 goes on, 4 ends and 8 cancels. In the first
    // row later events name axis 0, yet the axis 1 from the beginning counts, and 0.4 at the end
    // gives the next space. With the unknown phase 3 the first event, -0.5, decides at once and
    // the second adds nothing.
    const Case cases[] = {
        {"a swipe decided when it ends",
         {{1, 1, 0.1, 0}, {0, 2, 0.4, 0}, {0, 4, 0.4, 0}},
         {next},
         "[input] gesture switchNextSpace axis=1 delta=0.400"},
        {"an upward swipe",
         {{2, 1, 0.2, 0}, {2, 4, 0.3, 0}},
         {R"({"kind":"missionControl"})"},
         nullptr},
        {"cancelled",
         {{1, 1, 0.3, 0}, {1, 8, 0.3, 0}},
         {},
         "[input] swipe cancelled without an action axis=1 progress=0.300"},
        {"too short to mean anything",
         {{1, 1, 0.01, 0}, {1, 4, 0.02, 0}},
         {},
         "[input] swipe ended without an action"},
        {"the swipe key keeps it here",
         {{1, 1, 0.4, 1ull << 19}, {1, 4, 0.4, 1ull << 19}},
         {},
         nullptr},
        {"an unknown phase: the first event decides, once",
         {{1, 3, -0.5, 0}, {1, 3, -0.6, 0}},
         {R"({"kind":"switchPrevSpace"})"},
         "[input] swipe phase 3 is not one this build knows: the first-event rule applies"},
    };
    uint64_t now = 2000;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        sent.clear();
        for (const auto &[axis, phase, delta, flags] : k.events)
            swipe(axis, phase, delta, flags);
        mw_input_loop_step(rig.r.get(), now += 1000);
        std::vector<char> ring(MW_INPUT_RING_SIZE);
        // Built from the length the copy returns, so the text needs no terminating zero and the
        // unused rest of the buffer stays out of the search.
        std::string log(ring.data(), mw_input_log_copy(ring.data(), ring.size()));
        EXPECT_EQ(without_syncs(), k.sent);
        if (k.line) {
            EXPECT_NE(log.find(k.line), std::string::npos) << log;
        }
    }
    // Brightness up goes to the Mac on its press only.
    sent.clear();
    // A system key carries its press or release in dx, 1 for down and 0 for up. Both are queued
    // together and a single message must come out, or the Mac would change its brightness twice
    // for one press.
    mw_input_event key{};
    key.type = MW_EV_SYSTEM;
    key.key_code = 2;
    key.dx = 1;
    key.capture_active = 1;
    {
        std::lock_guard<std::mutex> hold(c.feed.lock);
        mw_input_ring_push(&c.feed.ring, &key);
        key.dx = 0;
        mw_input_ring_push(&c.feed.ring, &key);
    }
    mw_input_loop_step(rig.r.get(), now += 1000);
    EXPECT_EQ(without_syncs(),
              (std::vector<std::string>{R"({"kind":"brightnessKey","keyCode":2})"}));
}

// The walk posts pointer movements from its own thread, so each way of ending it must also join
// that thread. The file is a one-time request: the pass that starts the walk removes it, or the
// next reading would start another.
TEST_F(Capture, APointerWalkRunsFromItsRequestFileUntilItEnds) {
    secure_session();
    mw_input_loop_step(rig.r.get(), 1000);
    ASSERT_EQ(c.path, MW_CAPTURE_TAP);
    ASSERT_TRUE(c.hold.swallow);
    // Waits at most 400 times 10 ms, four seconds, for a walk that lasts one. The caller checks
    // the result, so a walk that hangs fails the test instead of blocking it.
    auto wait_done = [this] {
        for (int i = 0; i < 400 && !c.walk_done.load(); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return c.walk_done.load();
    };
    struct Case {
        const char *name;
        const char *request;
        int end; // 0 runs out, 1 a person's key, 2 the stop file, 3 capture ends
        const char *line;
    };
    // Thirty seconds is far longer than a row takes, so the last three walks can end here only by
    // being cancelled.
    const Case cases[] = {
        {"runs out", "1\n", 0, "[input] walk finished seconds=1 rate_hz=125 posted="},
        {"a person types", "30", 1, "[input] walk cancelled: real input (10) seconds=30"},
        {"the stop file", "30", 2, "[input] walk cancelled: input-walk-stop seconds=30"},
        {"capture ends", "30", 3, "[input] walk cancelled seconds=30"},
    };
    uint64_t now = 1000;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        rig.write_support("input-walk", k.request);
        testing::internal::CaptureStderr();
        mw_input_loop_step(rig.r.get(), now += 1000);
        ASSERT_TRUE(c.walk_thread.joinable()) << testing::internal::GetCapturedStderr();
        EXPECT_FALSE(std::filesystem::exists(rig.support("input-walk")));
        if (k.end == 0) {
            EXPECT_TRUE(wait_done());
            // A warp to the centre, then whole-pixel movements (as a mouse makes them) that
            // add up to the walk's way, the part below a pixel carried and never lost.
            const auto &posts = c.walk_recording.posts;
            ASSERT_FALSE(posts.empty());
            char place[64];
            snprintf(place, sizeof place, "place %g %g", c.walk.cx, c.walk.cy);
            EXPECT_EQ(posts[0], place);
            double sx = 0, sy = 0;
            // Starts at 1 because the first post is the warp to the centre and not a movement.
            for (size_t i = 1; i < posts.size(); i++) {
                int dx = 0, dy = 0;
                ASSERT_EQ(sscanf(posts[i].c_str(), "move_by %d %d", &dx, &dy), 2) << posts[i];
                sx += dx;
                sy += dy;
            }
            // Whole pixels are posted and the fraction is carried on, so the sum may lag behind
            // the exact way by less than one pixel. A way of 120.6, for example, may show as 120
            // with 0.6 still to go. Dropping the fraction on each post would let the difference
            // grow beyond that.
            EXPECT_LT(std::abs(sx - (c.walk.px - c.walk.cx)), 1.0);
            EXPECT_LT(std::abs(sy - (c.walk.py - c.walk.cy)), 1.0);
            // Makes sure that the walk really went somewhere; two sums of zero would pass the
            // checks above.
            EXPECT_GT(std::abs(sx), 50);
        } else if (k.end == 1) {
            // The key is not marked as ours, so it counts as a person's input, and that must stop
            // the walk at once.
            mw_raw_input raw{};
            raw.kind = MW_RAW_KEY;
            raw.down = true;
            raw.code = 30;
            mw_tap_feed_raw(&c.feed, &raw);
        } else if (k.end == 2) {
            rig.write_support("input-walk-stop", "");
        } else {
            snprintf(rig.r->control_mode, sizeof rig.r->control_mode, "off");
        }
        // The pass that notices the end: it joins the thread and writes the line the row looks
        // for.
        mw_input_loop_step(rig.r.get(), now += 1000);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(c.walk_thread.joinable());
        EXPECT_NE(err.find(k.line), std::string::npos) << err;
        // The last row switched the mode off. Restoring it and stepping once more brings the
        // capture back for whatever follows.
        snprintf(rig.r->control_mode, sizeof rig.r->control_mode, "receiverMaster");
        mw_input_loop_step(rig.r.get(), now += 1000);
        sent.clear();
    }
}

// No session is open, so the one tap that starts belongs to the presence watch and not to
// forwarding. Input marked as ours must not count, since otherwise the receiver's own posts would
// pass for somebody sitting here.
TEST_F(Capture, PresenceMonitorsTellAPersonFromOurOwnPosts) {
    EXPECT_FALSE(mw_local_input_take(rig.r.get())) << "off";
    mw_local_input_watch(rig.r.get(), true);
    EXPECT_EQ(Platform::taps_started, 1) << "a listening tap of their own";
    mw_raw_input raw{};
    raw.kind = MW_RAW_KEY;
    raw.down = true;
    raw.code = 30;
    raw.ours = true;
    mw_tap_feed_raw(&c.feed, &raw);
    EXPECT_FALSE(mw_local_input_take(rig.r.get())) << "our own post";
    raw.ours = false;
    mw_tap_feed_raw(&c.feed, &raw);
    // Taking reports whether something came since the last take and uses it up, so the second call
    // says no. The counter read below is separate: it still stands at 1, with our own post left
    // out.
    EXPECT_TRUE(mw_local_input_take(rig.r.get())) << "a person";
    EXPECT_FALSE(mw_local_input_take(rig.r.get())) << "taken";
    // The same count serves the lock probe.
    EXPECT_EQ(rig.r->hooks.local_input_counter(rig.r.get()), 1u);
    mw_local_input_watch(rig.r.get(), false);
    EXPECT_EQ(Platform::taps_stopped, 1);
    // The same person's key again, now with the watch off: it must leave no trace for a later
    // take.
    mw_tap_feed_raw(&c.feed, &raw);
    EXPECT_FALSE(mw_local_input_take(rig.r.get()));
}

// The probe takes two passes: the first removes the request file and starts asking, the second,
// 900 ms later on both clocks, decides. Without a login window process it gives up after 0 of 2
// keys, so nothing is typed.
TEST_F(Capture, TheLockProbeRunsInTheLoopAndNeverTypesIntoALockScreen) {
    mw_console_model_set(1, 1, 20000);
    rig.write_support("lock-key-probe", "");
    testing::internal::CaptureStderr();
    mw_input_loop_step(rig.r.get(), 1000);
    EXPECT_FALSE(std::filesystem::exists(rig.support("lock-key-probe")));
    rig.now += 900;
    mw_input_loop_step(rig.r.get(), 1900);
    std::string err = testing::internal::GetCapturedStderr();
    // The console model is shared by the whole process, so it is reset before the checks and a
    // failure cannot leave the machine looking locked for other tests.
    mw_console_model_reset();
    EXPECT_NE(err.find("[lock-probe] asked, locked and nobody here"), std::string::npos) << err;
    EXPECT_NE(err.find("[lock-probe] stopped after 0 of 2 keys: no loginwindow process found"),
              std::string::npos)
        << err;
}

// A working tap does not mean that nothing is missing: listening is enough to capture, while
// swallowing input needs Accessibility as well. The banner therefore shows although the path is
// the tap.
TEST_F(Capture, TheBannerShowsWhileAPermissionIsMissingUntilNotNow) {
    secure_session();
    rig.fakes.info.mode_width = 1920;
    rig.fakes.info.mode_height = 1080;
    const std::string shown = "windows.banner_show 0,0 1920x1080 kind 1";
    mw_receiver *r = rig.r.get();
    // Input Monitoring granted, Accessibility missing: the tap listens, the banner asks.
    mw_permission_poll_store(&c.perm_poll, 0, true, false);
    uint64_t start = rig.now.load();
    auto step = [&](uint64_t t) {
        rig.now = start + t;
        mw_input_loop_step(r, t);
    };
    step(0);
    ASSERT_EQ(c.path, MW_CAPTURE_TAP);
    EXPECT_GE(rig.fakes.find(shown), 0);
    // Not Now: hidden for the rest of the session.
    rig.fakes.clear();
    // The choice is recorded in the watch and takes effect at the next pass, which must hide the
    // banner and not show it again even though the permission is still missing.
    mw_permission_banner_not_now(&c.perm);
    step(250);
    EXPECT_LT(rig.fakes.find(shown), 0);
    EXPECT_GE(rig.fakes.find("windows.banner_hide"), 0);
    // Granted in a new session: no banner.
    mw_permission_poll_store(&c.perm_poll, 500, true, true);
    step(500);
    step(750);
    EXPECT_LT(rig.fakes.find(shown), 0);
}

// The windows hear the two permissions the watch read (Accessibility first), once per change.
TEST_F(Capture, TheWindowsLearnThePermissionsTheWatchRead) {
    mw_receiver *r = rig.r.get();
    uint64_t start = rig.now.load();
    auto step = [&](uint64_t t) {
        rig.now = start + t;
        mw_input_loop_step(r, t);
    };
    step(0);
    for (const auto &call : rig.fakes.trace()) // nothing read yet
        EXPECT_NE(call.rfind("windows.set_permission_state", 0), 0u) << call;
    mw_permission_poll_store(&c.perm_poll, 0, true, false);
    step(250);
    step(500);
    EXPECT_EQ(rig.fakes.count("windows.set_permission_state(0,1)"), 1);
    mw_permission_poll_store(&c.perm_poll, 600, false, true);
    step(750);
    EXPECT_EQ(rig.fakes.count("windows.set_permission_state(1,0)"), 1);
}

// At a lock screen no forwarding tap runs: the probe's own watch is what sees a person.
TEST_F(Capture, APersonAtThisMachineCallsTheLockProbeOff) {
    struct Case {
        const char *name;
        bool input, ours;
        const char *line;
    };
    const Case cases[] = {
        {"a person's key", true, false,
         "[lock-probe] called off before any key: the screen was unlocked or somebody touched"},
        {"our own post", true, true, "[lock-probe] stopped after 0 of 2 keys: no loginwindow"},
        {"nobody", false, false, "[lock-probe] stopped after 0 of 2 keys: no loginwindow"},
    };
    uint64_t now = 1000;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // Sets the tap counters and the kept callback back for each row, so one start, one stop
        // and a callback that is not null all belong to this row's probe.
        Platform::reset();
        mw_console_model_set(1, 1, 20000);
        rig.write_support("lock-key-probe", "");
        testing::internal::CaptureStderr();
        rig.now += 1000;
        mw_input_loop_step(rig.r.get(), now += 1000);
        ASSERT_EQ(c.lock_probe.state, MW_LOCK_PROBE_ASKED);
        ASSERT_EQ(Platform::taps_started, 1) << "the presence monitors are on while it asks";
        ASSERT_NE(Platform::fn, nullptr);
        if (k.input) {
            mw_raw_input raw{};
            raw.kind = MW_RAW_KEY;
            raw.down = true;
            raw.code = 30;
            raw.ours = k.ours;
            // Goes through the callback and context registered with the tap, as real input would,
            // and so also proves that the probe's tap is connected to the feed it looks at.
            Platform::fn(Platform::fn_ctx, &raw);
        }
        // Nine steps of 100 ms cover the 900 ms after which the probe decides; the loop leaves
        // early when it is called off.
        for (int i = 0; i < 9 && c.lock_probe.state == MW_LOCK_PROBE_ASKED; i++) {
            rig.now += 100;
            mw_input_loop_step(rig.r.get(), now += 100);
        }
        std::string err = testing::internal::GetCapturedStderr();
        mw_console_model_reset();
        EXPECT_EQ(c.lock_probe.state, MW_LOCK_PROBE_IDLE);
        EXPECT_NE(err.find(k.line), std::string::npos) << err;
        EXPECT_EQ(Platform::taps_stopped, 1) << "and off once it is over";
    }
}

// A directory tree shaped like the kernel's HID devices takes the place of the real one. The
// device's name holds bus, vendor and product in hexadecimal, and product 0269 is 2*256 + 6*16 + 9
// = 617, the number expected in the messages.
TEST_F(Capture, TheMessagesNameTheAppleMouseTheCensusFound) {
    char tmpl[] = "/tmp/mw-census-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string root = tmpl, dev = root + "/0003:05AC:0269.0001";
    std::filesystem::create_directories(dev + "/input/input3/capabilities");
    { std::ofstream(dev + "/uevent") << "HID_NAME=Magic Mouse\n"; }
    { std::ofstream(dev + "/input/input3/capabilities/rel") << "143\n"; }
    c.census_root = root.c_str();
    secure_session();
    mw_input_loop_step(rig.r.get(), 1000);
    push(MW_EV_LEFT_DOWN);
    push(MW_EV_KEY_DOWN, 4);
    mw_input_loop_step(rig.r.get(), 1001);
    EXPECT_EQ(
        without_syncs(),
        (std::vector<std::string>{R"({"kind":"leftDown","clickCount":1,"appleMouseProductID":617})",
                                  R"({"kind":"keyDown","appleMouseProductID":617,"keyCode":4})"}));
    // The mouse goes: the next census, two seconds on, drops the member.
    std::filesystem::remove_all(dev);
    sent.clear();
    mw_input_loop_step(rig.r.get(), 3001);
    // The release of key 4 goes out without the product number, although its press carried it: the
    // number describes the mouse present now and is not remembered with the key.
    push(MW_EV_KEY_UP, 4);
    mw_input_loop_step(rig.r.get(), 3002);
    EXPECT_EQ(without_syncs(), (std::vector<std::string>{R"({"kind":"keyUp","keyCode":4})"}));
    std::filesystem::remove_all(root);
}

} // namespace
