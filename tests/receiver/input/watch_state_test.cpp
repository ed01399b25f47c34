// Watching on the iMac: the exchange with the Mac on a recording host, on the test's clock.
// Replies are read back through the real codec; the host's calls are kept in order.
#include "receiver/base/packet_types.h"
#include "receiver/input/watch_codec.h"
#include "receiver/input/watch_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Plays everything the state machine calls out to. Actions are appended to calls in order, while
// the queries input_allowed, guard_held and mode_get leave no entry, so comparing the whole list
// checks which actions ran, in what order, and that nothing else did.
struct Host {
    std::vector<std::string> calls;
    // What input_allowed and prepare answer; setting either to false makes a request be refused.
    bool input = true, prepared = true;
    int guard_answer = 1;  // what guard_set(on) answers
    bool echoed = false;   // the wake helper echoed the guard
    // Both sides use this: mode_set overwrites it, and tests write it directly to play a change of
    // mode that did not come from the state machine.
    std::string mode = "receiverMaster";

    static Host *of(void *ud) { return static_cast<Host *>(ud); }
    void note(const std::string &s) { calls.push_back(s); }
    // Keeps only the entries that start with "reply", in their original order, for tests that care
    // about the answers to the Mac and not the host work between them.
    std::vector<std::string> replies() const {
        std::vector<std::string> out;
        for (const auto &c : calls)
            if (c.rfind("reply", 0) == 0) out.push_back(c);
        return out;
    }
    bool called(const std::string &s) const {
        for (const auto &c : calls)
            if (c == s) return true;
        return false;
    }
};

// Lambdas without captures, so they convert to plain function pointers; the host is reached
// through ud, which stays null here and is filled in by SetUp on the fixture's own copy.
const mw_watch_state_ops kOps = [] {
    mw_watch_state_ops o{};
    // Each reply must decode as a message from the iMac, then is noted as kind/reason, token and
    // value: kind 5, reason 1, token 8, value 9 becomes "reply 5/1 t8 v9".
    o.send = [](void *ud, const uint8_t msg[16]) {
        mw_watch_msg m;
        EXPECT_EQ(mw_watch_msg_decode(MW_WATCH_FROM_IMAC, msg, 16, &m), 0);
        Host::of(ud)->note("reply " + std::to_string(m.kind) + "/" + std::to_string(m.reason) +
                           " t" + std::to_string(m.token) + " v" + std::to_string(m.value));
        return 0;
    };
    o.input_allowed = [](void *ud) { return Host::of(ud)->input; };
    o.guard_held = [](void *ud) { return Host::of(ud)->echoed; };
    // Only switching on can fail, through guard_answer; switching off answers 0. The call is noted
    // before the answer, so a failed attempt still shows as "guard on".
    o.guard_set = [](void *ud, bool on) {
        Host::of(ud)->note(on ? "guard on" : "guard off");
        return on ? Host::of(ud)->guard_answer : 0;
    };
    // Noted even when the answer is no, which is why a refusing launcher still leaves "prepare 7
    // 2" in the list.
    o.prepare = [](void *ud, uint64_t token, uint32_t service) {
        Host::of(ud)->note("prepare " + std::to_string(token) + " " + std::to_string(service));
        return Host::of(ud)->prepared;
    };
    o.begin = [](void *ud) { Host::of(ud)->note("begin"); };
    o.dismiss = [](void *ud) { Host::of(ud)->note("dismiss"); };
    o.local_begin = [](void *ud) { Host::of(ud)->note("local begin"); };
    o.local_end = [](void *ud) { Host::of(ud)->note("local end"); };
    o.mac_gone = [](void *ud) { Host::of(ud)->note("mac gone"); };
    o.return_clear = [](void *ud) { Host::of(ud)->note("return clear"); };
    o.return_begin = [](void *ud, uint64_t n) {
        Host::of(ud)->note("return begin " + std::to_string(n));
    };
    o.return_on_shown = [](void *ud, uint64_t n) {
        Host::of(ud)->note("return on shown " + std::to_string(n));
    };
    o.lease_release = [](void *ud) { Host::of(ud)->note("lease release"); };
    o.lease_set = [](void *ud, int64_t session, uint32_t value, uint64_t token) {
        Host::of(ud)->note("lease set " + std::to_string(session) + " " + std::to_string(value) +
                           " " + std::to_string(token));
    };
    o.mode_set = [](void *ud, const char *m) {
        Host::of(ud)->mode = m;
        Host::of(ud)->note(std::string("mode ") + m);
    };
    // The pointer is into the host's string, so it holds only until the mode is next changed; the
    // mode to restore later has to be copied out, as the tests see in saved_mode.
    o.mode_get = [](void *ud) { return Host::of(ud)->mode.c_str(); };
    return o;
}();

// Builds the 16 bytes through the real encoder, so a field combination the codec rejects fails
// here and not later as a puzzling missing reply.
std::vector<uint8_t> from_mac(uint8_t kind, uint64_t token, uint32_t value, uint8_t service = 0) {
    mw_watch_msg m{MW_WATCH_FROM_MAC, kind, service, 0, token, value};
    std::vector<uint8_t> b(16);
    EXPECT_EQ(mw_watch_msg_encode(&m, b.data()), 0);
    return b;
}

// One state machine wired to one recording host, with a clock that moves only when a test changes
// now. Members are public because the case tables reach them through a Watch pointer.
class Watch : public testing::Test {
  public:
    void SetUp() override {
        ops = kOps;
        ops.ud = &host;
        // The reset after init begins the first session, which is why leases are set with session
        // 1 in the tests that keep this setup. The exchange must then be allowed, or packets go
        // unanswered.
        mw_watch_init(&s, true, &ops);
        mw_watch_reset(&s);
        mw_watch_set_allowed(&s, 1);
    }
    void mac(uint8_t kind, uint64_t token = 7, uint32_t value = 9, uint8_t service = 2,
             bool ready = true) {
        // Only kinds 1 and 2, the request and the go, carry a service; the others are sent with 0
        // whatever the caller passes.
        auto b = from_mac(kind, token, value, kind <= 2 ? service : 0);
        mw_watch_on_packet(&s, MW_PKT_WATCH, b.data(), b.size(), ready, now);
    }
    // Asked, then a go with the guard already echoed: waiting for the launcher.
    void to_waiting() {
        mac(1);
        host.echoed = true;
        now += 1000;
        mac(2);
        // A failed ASSERT leaves only this helper, so the calling test would still run on from the
        // wrong state.
        ASSERT_EQ(s.state, MW_WATCH_WAITING);
        // Drops the calls of the request and the go, so that callers list only what follows the
        // waiting state.
        host.calls.clear();
    }

    Host host;
    mw_watch_state_ops ops{};
    mw_watch_state s;
    uint64_t now = 100000;
};

// The launcher is prepared before the guard is switched on, and the acknowledgement comes last. A
// repeat gets only the reply, with no second prepare, and a request with another token gets 5/1
// while the first one stays in place.
TEST_F(Watch, ARequestIsAcknowledgedAgainWhenRepeatedAndRefusedWhenItCannotGo) {
    mac(1);
    EXPECT_EQ(s.state, MW_WATCH_ASKED);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"prepare 7 2", "guard on", "reply 1/0 t7 v9"}));
    host.calls.clear();
    mac(1); // the same token and value: acknowledged again, not busy
    mac(1, 8, 9);
    EXPECT_EQ(host.replies(), (std::vector<std::string>{"reply 1/0 t7 v9", "reply 5/1 t8 v9"}));

    struct Case {
        const char *name;
        bool ready, input;
        int guard;
        bool prepared;
        std::vector<std::string> calls;
    };
    // The expected calls show the order of the checks: readiness and input permission come before
    // anything is touched, so those refusals have nothing to undo. A guard that cannot be written
    // comes after the prepare, which is therefore dismissed again.
    const Case cases[] = {
        {"not ready", false, true, 1, true, {"reply 5/5 t7 v9"}},
        {"may not post input", true, false, 1, true, {"reply 5/2 t7 v9"}},
        {"the guard cannot be written", true, true, -1, true,
         {"prepare 7 2", "guard on", "dismiss", "reply 5/3 t7 v9"}},
        {"the launcher refuses", true, true, 1, false, {"prepare 7 2", "reply 5/5 t7 v9"}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // Returns to idle from the previous case; the list is cleared afterwards so that calls
        // made by the stop do not count.
        mw_watch_stop(&s);
        host.calls.clear();
        host.input = k.input;
        host.guard_answer = k.guard;
        host.prepared = k.prepared;
        mac(1, 7, 9, 2, k.ready);
        EXPECT_EQ(host.calls, k.calls);
        EXPECT_EQ(s.state, MW_WATCH_IDLE);
        EXPECT_FALSE(s.guard_held);
    }
}

// The go alone is not enough: the host work starts only once guard_held answers true, either at
// the go itself or at a later tick. Without an echo the request is undone and refused with 5/3.
TEST_F(Watch, TheGoTakesTheGuardOnceTheWakeHelperEchoesIt) {
    struct Case {
        const char *name;
        int echo_at_ms; // after the request; -1 never
        uint32_t state;
        std::vector<std::string> after_go;
    };
    const Case cases[] = {
        {"echoed before the go", 0, MW_WATCH_WAITING,
         {"local begin", "return clear", "begin"}},
        {"echoed late, before the deadline", 3000, MW_WATCH_WAITING,
         {"local begin", "return clear", "begin"}},
        {"never echoed", -1, MW_WATCH_IDLE, {"dismiss", "guard off", "reply 5/3 t7 v9"}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // Stopped before the host is replaced, so its calls land in the old record. Assigning a
        // new Host keeps the same object, and ops.ud stays valid.
        mw_watch_stop(&s);
        host = Host{};
        // Each case counts from the time the last one reached, so the clock never runs backwards
        // between cases.
        uint64_t start = now;
        mac(1);
        host.echoed = k.echo_at_ms == 0;
        now = start + 1000;
        host.calls.clear();
        mac(2);
        // Ticks run to 6000 ms even after an early echo, which also shows that later ticks neither
        // end the waiting nor repeat the begin. With an echo at 3000, the ticks from 1000 to 2750
        // find no guard and the one at 3000 does.
        for (uint64_t t = 1000; t <= 6000; t += 250) {
            now = start + t;
            // The sign is tested first, since -1 cast to an unsigned type would become a huge
            // time.
            if (k.echo_at_ms > 0 && t >= static_cast<uint64_t>(k.echo_at_ms)) host.echoed = true;
            mw_watch_tick(&s, now);
        }
        EXPECT_EQ(s.state, k.state);
        EXPECT_EQ(host.calls, k.after_go);
        EXPECT_EQ(s.guard_held, k.state != MW_WATCH_IDLE);
        // The mode in force is saved when the go is taken, to be restored at the end; with nothing
        // taken it reads "off".
        EXPECT_EQ(std::string(s.saved_mode), k.state != MW_WATCH_IDLE ? "receiverMaster" : "off");
    }
}

// A go must match the service, token and value of the request. A mismatch is answered with the
// go's own token and value and leaves the request open, while a late go ends it.
TEST_F(Watch, ALateGoOrAnotherServiceIsRefused) {
    mac(1);
    host.echoed = true;
    host.calls.clear();
    now += 1000;
    mac(2, 7, 9, 3); // another service: refused, still asked
    mac(2, 7, 10);   // another value
    mac(2, 8, 9);    // another token
    EXPECT_EQ(host.calls, (std::vector<std::string>{"reply 5/5 t7 v9", "reply 5/5 t7 v10",
                                                    "reply 5/5 t8 v9"}));
    EXPECT_EQ(s.state, MW_WATCH_ASKED);
    host.calls.clear();
    // 1000 + 4000 ms puts the matching go exactly at 5000 ms, which already counts as late. No
    // tick runs in between, so the packet itself has to check the time; the echo is present, so
    // the guard is not the cause.
    now += 4000; // 5 s after the request
    mac(2);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"dismiss", "guard off", "reply 5/6 t7 v9"}));
    EXPECT_EQ(s.state, MW_WATCH_IDLE);
}

// The full path: waiting, watching, handing back, idle. The iMac gives up control at the Mac's
// end, but the guard and the local side are released only when the awaited picture arrives.
TEST_F(Watch, TheLaunchersAnswerThenTheMacsEndThenTheFreshPicture) {
    to_waiting();
    mac(2); // a repeated go while waiting: nothing
    mw_watch_on_local_answer(&s, true, now);
    EXPECT_EQ(s.state, MW_WATCH_WATCHING);
    // The old lease goes before the new one is set, and the reply comes after the mode has
    // changed. The lease carries session 1, value 9 and token 7.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"lease release", "lease set 1 9 7",
                                                    "mode senderMaster", "reply 2/0 t7 v9"}));
    host.calls.clear();
    mac(2); // repeated while watching
    mw_watch_tick(&s, now + 1999);
    mw_watch_tick(&s, now + 2000);
    // The repeated go gets 2/0 again without a second lease or mode change, and the two ticks
    // around 2000 ms yield a single 6/0 between them.
    EXPECT_EQ(host.replies(), (std::vector<std::string>{"reply 2/0 t7 v9", "reply 6/0 t7 v9"}));
    host.calls.clear();

    mac(3);
    EXPECT_EQ(s.state, MW_WATCH_HANDING_BACK);
    EXPECT_EQ(host.calls,
              (std::vector<std::string>{"lease release", "mode off", "dismiss", "return begin 1",
                                        "reply 3/0 t7 v9", "return on shown 1"}));
    host.calls.clear();
    mac(4); // the second end kind while handing back: said again
    // The hand-back began with return number 1, so picture 2 must change nothing; accepting it
    // would end the exchange too early.
    mw_watch_on_fresh_picture(&s, 2, now); // not the awaited picture
    EXPECT_EQ(host.calls, (std::vector<std::string>{"reply 3/0 t7 v9"}));
    host.calls.clear();
    mw_watch_on_fresh_picture(&s, 1, now);
    // receiverMaster returns here because it was the mode saved when the go was taken; the
    // hand-back itself only set "off".
    EXPECT_EQ(host.calls, (std::vector<std::string>{"local end", "guard off", "mode receiverMaster",
                                                    "reply 4/0 t7 v9"}));
    EXPECT_EQ(s.state, MW_WATCH_IDLE);
    EXPECT_FALSE(s.watching);
}

// A no takes the same road as the Mac's end, waiting for picture 1, but the reply is 5/4 and goes
// out before the return begins, and there is no dismiss.
TEST_F(Watch, TheLauncherSayingNoHandsBackWithCode4) {
    to_waiting();
    mw_watch_on_local_answer(&s, false, now);
    EXPECT_EQ(s.state, MW_WATCH_HANDING_BACK);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"lease release", "mode off", "reply 5/4 t7 v9",
                                                    "return begin 1", "return on shown 1"}));
}

// An end before the go needs no hand-back: it goes straight to idle with 4/0, and a further end
// gets 5/5. The cancel also skips the wait for a picture, but has to undo the local side, lease
// and mode as well.
TEST_F(Watch, AnEndWhileAskedEndsItAndTheMacsCancelStopsEverything) {
    mac(1);
    host.calls.clear();
    mac(3);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"dismiss", "guard off", "reply 4/0 t7 v9"}));
    EXPECT_EQ(s.state, MW_WATCH_IDLE);
    mac(3); // nothing to end
    EXPECT_EQ(host.replies().back(), "reply 5/5 t7 v9");

    to_waiting();
    mac(5, 7, 9, 0);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"local end", "guard off", "lease release",
                                                    "mode receiverMaster", "dismiss",
                                                    "reply 4/0 t7 v9"}));
    EXPECT_EQ(s.state, MW_WATCH_IDLE);
    EXPECT_FALSE(s.watching);
}

// The mode is saved only when a go is taken, so a cancel without one must not write any mode. The
// cancel uses token 42 and value 1, which match no request: it works regardless and is answered
// with its own numbers.
TEST_F(Watch, ACancelWithNoGoTakenLeavesTheControlModeAlone) {
    struct Case {
        const char *name;
        // A plain function pointer, so the lambdas capture nothing and get the fixture as their
        // argument.
        void (*before)(Watch *);
        std::vector<std::string> calls; // from the cancel on
    };
    const Case cases[] = {
        {"nothing asked", [](Watch *) {}, {"dismiss", "reply 4/0 t42 v1"}},
        {"after a refused request",
         [](Watch *w) {
             w->host.input = false;
             w->mac(1);
         },
         {"dismiss", "reply 4/0 t42 v1"}},
        {"after a request that timed out",
         [](Watch *w) {
             w->mac(1);
             // Advancing by exactly the window is enough for the tick to time the request out,
             // after which only the dismiss and the reply are left for the cancel.
             w->now += MW_WATCH_GO_WINDOW_MS;
             mw_watch_tick(&w->s, w->now);
         },
         {"dismiss", "reply 4/0 t42 v1"}},
        {"while asked", [](Watch *w) { w->mac(1); }, {"guard off", "dismiss", "reply 4/0 t42 v1"}},
        {"watching left over from the session before",
         [](Watch *w) {
             w->to_waiting();
             mw_watch_on_local_answer(&w->s, true, w->now);
             // The reset already gave up the lease and restored the mode while watching went on,
             // so the cancel ends only the local side and the guard.
             mw_watch_reset(&w->s);
             mw_watch_set_allowed(&w->s, 1);
         },
         {"local end", "guard off", "dismiss", "reply 4/0 t42 v1"}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        host = Host{};
        mw_watch_init(&s, true, &ops);
        mw_watch_set_allowed(&s, 1);
        k.before(this);
        // Set after the preparation, which may have changed the mode itself, so the check below
        // sees only what the cancel does.
        host.mode = "receiverMaster"; // what the Mac asked for last
        host.calls.clear();
        mac(5, 42, 1, 0);
        EXPECT_EQ(host.calls, k.calls);
        EXPECT_EQ(host.mode, "receiverMaster");
        EXPECT_EQ(s.state, MW_WATCH_IDLE);
        EXPECT_FALSE(s.watching);
    }
}

// Losing the session gives back the lease and the mode but keeps watching and the guard, since the
// iMac plays on by itself.
TEST_F(Watch, TheMacLeavingWhileWatchingLeavesTheIMacPlaying) {
    to_waiting();
    mw_watch_on_local_answer(&s, true, now);
    host.calls.clear();
    mw_watch_reset(&s); // the next session begins
    EXPECT_EQ(host.calls,
              (std::vector<std::string>{"lease release", "mode receiverMaster", "mac gone"}));
    EXPECT_TRUE(s.watching);
    EXPECT_TRUE(s.guard_held);
    // The reset in SetUp made it 1 and this one makes it 2.
    EXPECT_EQ(s.session_count, 2);
    // A new stream is held back, and a new request is busy.
    EXPECT_TRUE(mw_watch_holds_picture(&s, false));
    mw_watch_set_allowed(&s, 1);
    host.calls.clear();
    mac(1, 11, 12);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"reply 5/1 t11 v12"}));
}

// Unlike a reset while watching, one during the hand-back finishes it: the awaited picture can no
// longer come from this session, so the local side and guard are released at once and the return
// is cleared, with no "mac gone".
TEST_F(Watch, TheSessionEndingDuringTheHandBackEndsWatching) {
    struct Case {
        const char *name;
        bool launcher_yes;
        bool end_from_mac;
    };
    const Case cases[] = {
        {"the Mac's end while watching", true, true},
        {"the launcher said no", false, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        host = Host{};
        mw_watch_init(&s, true, &ops);
        mw_watch_set_allowed(&s, 1);
        to_waiting();
        mw_watch_on_local_answer(&s, k.launcher_yes, now);
        // After a no from the launcher the hand-back has already begun, so only the first case
        // needs the Mac's end to get there.
        if (k.end_from_mac) mac(3);
        ASSERT_EQ(s.state, MW_WATCH_HANDING_BACK);
        host.calls.clear();
        mw_watch_reset(&s); // the connection drops before the fresh picture
        EXPECT_EQ(host.calls, (std::vector<std::string>{"lease release", "mode receiverMaster",
                                                        "local end", "guard off",
                                                        "return clear"}));
        EXPECT_FALSE(s.watching);
        EXPECT_FALSE(s.guard_held);
        // The next session's stream is shown, and its request is not busy.
        EXPECT_FALSE(mw_watch_holds_picture(&s, false));
        mw_watch_set_allowed(&s, 1);
        host.calls.clear();
        mac(1, 11, 12);
        EXPECT_EQ(host.replies(), (std::vector<std::string>{"reply 1/0 t11 v12"}));
    }
}

TEST_F(Watch, WithoutWatchOnIMacInTheHelloOrWatchModeNothingIsAnswered) {
    mw_watch_set_allowed(&s, 0);
    mac(1);
    mw_watch_tick(&s, now);
    EXPECT_TRUE(host.calls.empty());
    EXPECT_EQ(s.state, MW_WATCH_IDLE);
    // With watch mode off at init, neither the allowance nor a restore of watching takes hold, so
    // no picture is held back.
    mw_watch_init(&s, false, &ops);
    mw_watch_set_allowed(&s, 1);
    EXPECT_FALSE(s.allowed);
    mw_watch_restore_watching(&s, true);
    EXPECT_FALSE(s.watching);
    EXPECT_FALSE(mw_watch_holds_picture(&s, true));
    // Malformed messages are dropped without a word.
    mw_watch_init(&s, true, &ops);
    mw_watch_set_allowed(&s, 1);
    auto b = from_mac(1, 7, 9, 2);
    // One byte short of the 16, then the full length with a changed first byte; both are dropped
    // before any host call.
    mw_watch_on_packet(&s, MW_PKT_WATCH, b.data(), 15, true, now);
    b[0] = 2;
    mw_watch_on_packet(&s, MW_PKT_WATCH, b.data(), 16, true, now);
    EXPECT_TRUE(host.calls.empty());

    char field[32];
    // The result is the length without the terminator, and the text opens with a comma so it can
    // follow other fields. A buffer of 8 cannot hold the 16 characters and gives -1.
    EXPECT_EQ(mw_watch_hello_field(true, field, sizeof field), 16);
    EXPECT_STREQ(field, ",\"watchOnIMac\":1");
    EXPECT_EQ(mw_watch_hello_field(false, field, sizeof field), 0);
    EXPECT_STREQ(field, "");
    EXPECT_EQ(mw_watch_hello_field(true, field, 8), -1);
}

// Syncing corrects a mode that does not fit the state: idle and waiting both turn it off, and only
// watching puts senderMaster back, together with its lease.
TEST_F(Watch, TheModeFollowsTheExchange) {
    host.mode = "senderMaster"; // the Mac drives without an exchange: taken back
    mw_watch_sync_mode(&s);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"lease release", "mode off"}));
    to_waiting();
    host.mode = "receiverMaster";
    mw_watch_sync_mode(&s);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"mode off"}));
    mw_watch_on_local_answer(&s, true, now);
    host.calls.clear();
    host.mode = "receiverMaster";
    mw_watch_sync_mode(&s); // watching: the Mac keeps driving
    EXPECT_EQ(host.calls, (std::vector<std::string>{"lease set 1 9 7", "mode senderMaster"}));
}

} // namespace
