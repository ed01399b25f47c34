// The packet dispatcher: which types go where, with and without a live session, and the lines
// and sends of the types it handles itself.
#include "rig.h"

#include "receiver/base/packet_types.h"
#include "tests/support/macpeer/mac_clock.h"

#include <gtest/gtest.h>

namespace coretest {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Each search restarts one character past the last match's start, so overlapping matches count
// too: "aa" in "aaa" gives 2. An empty text to look for would match at each position and give the
// size plus one.
int count_of(const std::string &text, const std::string &what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// One row of the routing table: a packet to dispatch and the text the fakes' trace must hold if it
// got through.
struct Route {
    uint8_t type;
    std::string payload;
    const char *call; // what the packet reaches
    // True expects the packet to be dropped while no session is live; false expects the same call
    // in both states.
    bool needs_live;
};

TEST(Dispatch, EachTypeReachesItsHandlerOrIsDropped) {
    const Route routes[] = {
        {MW_PKT_VIDEO_PARAMS, "x", "hook.media_packet(32)", false},
        {MW_PKT_TILES, "x", "hook.media_packet(36)", false},
        {MW_PKT_MOTION_PARAMS, "x", "hook.media_packet(40)", false},
        {MW_PKT_CURSOR_STATE, "{}", "hook.media_packet(50)", false},
        {MW_PKT_INPUT, "{}", "input.from_sender_gated", true},
        {MW_PKT_CONTROL_MODE, "{}", "input.control_mode", false},
        {MW_PKT_BRIGHTNESS, "{}", "hook.light_packet(53)", false},
        {MW_PKT_VOLUME, "{}", "hook.light_packet(55)", false},
        {MW_PKT_SETTINGS, "{}", "hook.light_packet(56)", false},
        {MW_PKT_VOLUME_STATE, "abcd", "hook.light_packet(74)", false},
        {MW_PKT_CLIPBOARD, "{\"text\":\"a\"}", "hook.clipboard_write(a)", true},
        {MW_PKT_OPEN_PANE, std::string(1, '\x01'), "hook.open_pane(1)", true},
        {MW_PKT_WATCH, std::string(16, 'w'), "input.watch_on_packet", false},
        {MW_PKT_STEP_ASIDE, "\x01\x01\x00", "windows.step_aside_on_packet", true},
        {MW_PKT_PROBE_TRAFFIC, "fill", "hook.probe_count_bytes", false},
        {MW_PKT_CONTROL, "{\"kind\":\"x\"}", "hook.probe_on_control(0)", false},
        {MW_PKT_DEVICE_MOVE, "mv", "windows.step_aside_take_device_move", true},
        {MW_PKT_RELAY, std::string(1, '\x01'), "windows.step_aside_clear_device_move", false},
        {MW_PKT_VISIT, std::string(12, '\x01'), "input.visit_on_packet", true},
        {MW_PKT_SHOW_ON_IMAC, "{\"v\":1}", "windows.show_on_imac_on_packet", true},
        {MW_PKT_TRACKPAD_FOLLOWS, "{}", "input.trackpad_follows_request", false},
    };
    // Each of the 21 rows runs twice, not live and then live, which makes 42 dispatches.
    for (const Route &route : routes) {
        for (bool live : {false, true}) {
            SCOPED_TRACE(std::string(route.call) + (live ? " live" : " not live"));
            // A fresh rig for each run keeps a call recorded by an earlier one from satisfying the
            // search below.
            Rig rig;
            rig.open(live);
            // Visits are allowed in both runs, so for the visit row the live flag is the only
            // thing that differs.
            rig.r->visits_allowed = true;
            // The captured log text is thrown away: this test judges by the trace alone, and the
            // capture keeps the output quiet.
            CaptureStderr();
            rig.dispatch(route.type, route.payload);
            GetCapturedStderr();
            bool reached = rig.fakes.find(route.call) >= 0;
            // For a row that needs no live session the right side is true in both runs. For
            // MW_PKT_INPUT it is false in the first run and true in the second, so a packet let
            // through too early fails as well as one lost.
            EXPECT_EQ(reached, live || !route.needs_live);
        }
    }
}

TEST(Dispatch, PromptRelayAnswerOnlyWhenOnAndLive) {
    Rig rig;
    rig.open(true);
    // The relay starts switched off. The same packet goes in twice, and only the on flag changes
    // between the two.
    rig.r->prompt_relay = mw_prompt_relay{false, 3, true, true, 0, false};
    rig.dispatch(MW_PKT_PROMPT_RELAY, "{\"v\":1,\"seq\":3,\"relay\":1}");
    EXPECT_FALSE(rig.r->prompt_relay.answered);
    rig.r->prompt_relay.on = true;
    rig.dispatch(MW_PKT_PROMPT_RELAY, "{\"v\":1,\"seq\":3,\"relay\":1}");
    EXPECT_TRUE(rig.r->prompt_relay.answered);
    // This counts over both dispatches, so an activation caused by the first, ignored answer would
    // show up as a second call.
    EXPECT_EQ(rig.fakes.count("input.set_relay_active(1)"), 1);
}

TEST(Dispatch, UnknownTypesAreLoggedAndChangeNothing) {
    for (uint8_t type : {0x11, 0x39, 0x47, 0x0F, 0x50, 0x51, 0x57, 0x99}) {
        Rig rig;
        rig.open(true);
        CaptureStderr();
        rig.dispatch(type, "{}");
        std::string err = GetCapturedStderr();
        char want[64];
        snprintf(want, sizeof want, "[main] unknown pkt type=0x%02x\n", type);
        // The whole captured text is compared, so one extra line from the dispatcher fails the
        // test too. Type 0x0F must appear as 0x0f, two lower-case digits.
        EXPECT_EQ(err, want);
        EXPECT_TRUE(rig.fakes.trace().empty());
        // An unknown type must not mark the connection as broken, so the session outlives it.
        EXPECT_EQ(rig.r->broken.load(), 0);
    }
    // A trackpad-follows request its handler refuses counts as unknown too.
    Rig rig;
    rig.open(true);
    CaptureStderr();
    rig.dispatch(MW_PKT_TRACKPAD_FOLLOWS, "{}");
    // The trace is not checked for being empty here, because this request does reach its handler,
    // as the routing table above expects; only the log line is the same as for an unknown type.
    EXPECT_EQ(GetCapturedStderr(), "[main] unknown pkt type=0x4b\n");
}

TEST(Dispatch, DroppedInputLineOncePerConnection) {
    Rig rig;
    rig.open(false);
    CaptureStderr();
    rig.dispatch(MW_PKT_INPUT, "{}");
    rig.dispatch(MW_PKT_CLIPBOARD, "{}");
    rig.dispatch(MW_PKT_INPUT, "{}");
    std::string err = GetCapturedStderr();
    // Three packets are dropped but one line is written: input and clipboard share the same
    // once-only line.
    EXPECT_EQ(count_of(err, "dropped remote input/clipboard before an active session"), 1);
    EXPECT_EQ(rig.fakes.count("input.from_sender_gated"), 0);
}

// One rig is walked through the gates in turn, so each step inherits the state and the call counts
// the steps before it left behind.
TEST(Dispatch, InputGates) {
    Rig rig;
    rig.open(true);
    rig.r->permission_bits = 2;
    rig.dispatch(MW_PKT_INPUT, "{}");
    EXPECT_TRUE(rig.fakes.trace().empty()) << "a System Settings pane is open for the Mac";
    rig.r->permission_bits = 0;
    // With a visit under way the input takes the input.from_sender path instead of the gated one.
    rig.fakes.visiting = true;
    rig.dispatch(MW_PKT_INPUT, "{}");
    EXPECT_EQ(rig.fakes.count("input.from_sender"), 1);
    rig.fakes.visiting = false;
    rig.fakes.mode_admits = false;
    // Wipes the call from the visiting step, so that the counts below start from zero.
    rig.fakes.clear();
    rig.dispatch(MW_PKT_INPUT, "{}");
    EXPECT_EQ(rig.fakes.count("input.from_sender_gated"), 0);
    // A relayed prompt takes input even with the local bit, never with a pane bit.
    rig.r->prompt_relay = mw_prompt_relay{true, 1, true, true, 0, true};
    // The mode still refuses input at this point, so the packet gets through on the strength of
    // the relay, by the ungated path.
    rig.r->permission_bits = 4;
    rig.dispatch(MW_PKT_INPUT, "{}");
    EXPECT_EQ(rig.fakes.count("input.from_sender"), 1);
    rig.r->permission_bits = 1;
    rig.dispatch(MW_PKT_INPUT, "{}");
    // The count stays at 1 from the step before: with bit 1 set, the relay does not let this
    // second packet in.
    EXPECT_EQ(rig.fakes.count("input.from_sender"), 1);
}

TEST(Dispatch, TeardownCopyIsPrintableAndCut) {
    Rig rig;
    rig.open(true);
    CaptureStderr();
    rig.dispatch(MW_PKT_TEARDOWN, std::string(200, 'a'));
    std::string err = GetCapturedStderr();
    // Of the 200 characters sent, 95 are kept in the line; the rest is cut off and the newline
    // still follows.
    EXPECT_EQ(err, "[main] teardown requested by sender: " + std::string(95, 'a') + "\n");
    EXPECT_EQ(rig.r->broken.load(), 1);
    EXPECT_STREQ(rig.r->status_key, "receiver.status.session_closed_by_sender");

    Rig other;
    other.open(true);
    CaptureStderr();
    // Bytes 0x01 and 0x80 each turn into one question mark, so four bytes in give the four
    // characters o?k? in the log.
    other.dispatch(MW_PKT_TEARDOWN, std::vector<uint8_t>{'o', 0x01, 'k', 0x80});
    EXPECT_EQ(GetCapturedStderr(), "[main] teardown requested by sender: o?k?\n");
    CaptureStderr();
    other.dispatch(MW_PKT_TEARDOWN, std::string());
    // With an empty payload the colon and the space after it are left out too.
    EXPECT_EQ(GetCapturedStderr(), "[main] teardown requested by sender\n");
    // This exact text, besides ending the session, sets the flag checked below.
    other.dispatch(MW_PKT_TEARDOWN, std::string("sender_apply_settings"));
    EXPECT_TRUE(other.r->apply_settings_end);
}

TEST(Dispatch, SessionAckMakesTheSessionLive) {
    Rig rig;
    rig.open(false);
    CaptureStderr();
    rig.dispatch(MW_PKT_SESSION_ACK, "ready to send");
    std::string err = GetCapturedStderr();
    EXPECT_NE(err.find("sender session ack: ready to send\n"), std::string::npos);
    // The Mac's text cannot start a line of its own in the log.
    CaptureStderr();
    // The payload carries a real newline and an escape byte. They must come out as the visible
    // characters \n and \x1b, while the quotes pass unchanged.
    rig.dispatch(MW_PKT_SESSION_ACK, std::string("ok\n[net] pairing: paired with \"x\"\x1b[0m"));
    err = GetCapturedStderr();
    EXPECT_NE(err.find("sender session ack: ok\\n[net] pairing: paired with \"x\"\\x1b[0m\n"),
              std::string::npos)
        << err;
    // A match here would mean the newline survived and the sender had forged a [net] line.
    EXPECT_EQ(err.find("\n[net]"), std::string::npos);
    EXPECT_TRUE(rig.r->session_live);
    EXPECT_TRUE(rig.r->progress.heard);
    EXPECT_EQ(rig.r->phase, 2);
    EXPECT_STREQ(rig.r->status_key, "receiver.status.session_accepted_waiting_frames");
}

TEST(Dispatch, RefreshRequestsAtMostEvery500Ms) {
    Rig rig;
    rig.open(true);
    rig.r->refresh_allowed = true;
    CaptureStderr();
    rig.r->refresh_rejection = true;
    // The first request goes out at 10000 and starts the 500 ms wait. The one at 10499 is 499 ms
    // later and is held back; at 10500 the wait is just over.
    mw_main_request_refresh(rig.r.get(), 10000);
    rig.r->refresh_rejection = true;
    mw_main_request_refresh(rig.r.get(), 10499);
    std::string err = GetCapturedStderr();
    EXPECT_EQ(count_of(err, "[tile] rejection requested a full refresh"), 1);
    EXPECT_TRUE(rig.r->refresh_rejection) << "the second rejection waits for its turn";
    CaptureStderr();
    // No new rejection is set before this call: the one left pending at 10499 is what gets served.
    mw_main_request_refresh(rig.r.get(), 10500);
    EXPECT_EQ(count_of(GetCapturedStderr(), "requested a full refresh"), 1);
    // Warmth only once the tile session started; the frame store is told it was asked.
    rig.fakes.warmth_wanted = true;
    CaptureStderr();
    // 20000 is far past the wait, so the tile session not having started is what stops this
    // request.
    mw_main_request_refresh(rig.r.get(), 20000);
    EXPECT_EQ(GetCapturedStderr(), "");
    rig.r->tile_session_started = true;
    CaptureStderr();
    // The same time is used again on purpose: the call that sent nothing must not have started a
    // new wait.
    mw_main_request_refresh(rig.r.get(), 20000);
    EXPECT_EQ(GetCapturedStderr(), "[tile] warmth requested a full refresh\n");
    EXPECT_EQ(rig.fakes.count("presenter.warmth_refresh_asked"), 1);
}

// Builds the Mac's clock packet. Everything but the offset is fixed, so two packets differ in
// nothing else a test could trip on.
std::string clock_packet(double offset_ms) {
    macpeer::ClockReport rep;
    rep.offset_ms = offset_ms;
    rep.rtt_ms = 1.5;
    rep.spread_ms = 0.2;
    rep.samples = 8;
    return macpeer::clock_packet_json(rep, 10);
}

TEST(Dispatch, ClockOffsetJumpClearsTheOffsetStatistics) {
    struct Case {
        double first, second;
        // Going from 10 to 70 is a step of 60 and must clear the statistics; from 10 to 40 is a
        // step of 30 and must keep them.
        bool cleared;
    } cases[] = {{10, 70, true}, {10, 40, false}};
    for (const Case &c : cases) {
        Rig rig;
        rig.open(true);
        rig.dispatch(MW_PKT_CLOCK, clock_packet(c.first));
        // The statistics are filled after the first packet, so only the second one can be what
        // clears them.
        rig.r->latency[0] = mw_latency_acc{3, 300, 200};
        rig.r->cursor_age = mw_latency_acc{2, 20, 15};
        rig.now += 1000;
        rig.dispatch(MW_PKT_CLOCK, clock_packet(c.second));
        EXPECT_EQ(rig.r->latency[0].count == 0, c.cleared) << c.second;
        EXPECT_EQ(rig.r->cursor_age.count == 0, c.cleared) << c.second;
        // Both offsets reach the presenter, whether or not the second one cleared anything.
        EXPECT_EQ(rig.fakes.count("presenter.take_clock_offset"), 2);
    }
}

// Packets arrive at 0, 30 and 60 seconds on the rig's clock, and the three together must write one
// offset line.
TEST(Dispatch, ClockLineEveryMinuteAfterTheFirst) {
    Rig rig;
    rig.open(true);
    CaptureStderr();
    rig.dispatch(MW_PKT_CLOCK, clock_packet(5));
    rig.now += 30000;
    rig.dispatch(MW_PKT_CLOCK, clock_packet(5));
    rig.now += 30000;
    rig.dispatch(MW_PKT_CLOCK, clock_packet(5));
    std::string err = GetCapturedStderr();
    EXPECT_EQ(count_of(err, "[clock] offset 5.000 ms"), 1);
}

TEST(Dispatch, VisitRefusalReasons) {
    struct Case {
        bool accessibility, card, space;
        uint32_t bits;
    } cases[] = {{false, false, true, 0},
                 {true, true, true, 0},
                 {true, false, false, 0},
                 {true, false, true, 2},
                 {true, false, true, 0}};
    for (const Case &c : cases) {
        Rig rig;
        rig.open(true);
        rig.r->visits_allowed = true;
        rig.fakes.accessibility = c.accessibility;
        rig.fakes.paircard_shown = c.card;
        rig.fakes.active_space = c.space;
        rig.r->permission_bits = c.bits;
        rig.dispatch(MW_PKT_VISIT, std::string(12, '\x01'));
        // A valid visit packet is handed on in all five cases, and each gives exactly one outcome,
        // refused or not.
        EXPECT_EQ(rig.fakes.count("input.visit_on_packet"), 1);
        EXPECT_EQ(rig.fakes.count("hook.visit_outcome"), 1);
    }
    Rig rig;
    rig.open(true);
    rig.r->visits_allowed = true;
    rig.fakes.visit_valid = false;
    rig.dispatch(MW_PKT_VISIT, std::string(5, '\x01'));
    rig.dispatch(MW_PKT_VISIT, std::string(5, '\x01'));
    // A packet judged invalid is not handed on at all, unlike a valid one that meets an obstacle.
    EXPECT_EQ(rig.fakes.count("input.visit_on_packet"), 0);
    EXPECT_TRUE(rig.r->visit_invalid_logged);
}

TEST(Dispatch, LightTypesWaitWhileWatchingOnTheIMac) {
    Rig rig;
    rig.open(true);
    setenv("MW_WATCH_ON_IMAC", "1", 1);
    rig.watching = true;
    rig.dispatch(MW_PKT_BRIGHTNESS, "{}");
    EXPECT_EQ(rig.fakes.count("hook.light_packet(53)"), 0);
    // The environment variable stays set while watching ends, so the variable alone does not hold
    // the packet back.
    rig.watching = false;
    rig.dispatch(MW_PKT_BRIGHTNESS, "{}");
    EXPECT_EQ(rig.fakes.count("hook.light_packet(53)"), 1);
    // The environment belongs to the whole process, so a variable left set would reach the tests
    // that run after this one.
    unsetenv("MW_WATCH_ON_IMAC");
}

} // namespace
} // namespace coretest
