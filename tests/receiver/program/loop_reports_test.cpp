// The loop's unasked reports to the Mac: the light report only on a change of a rounded
// hundredth, the volume state every 10 s or on a device change, the condition on a new answer,
// the frame statistics while tiles stream, and the ready answer before the probe's replies.
#include "receiver/base/packet_types.h"
#include "receiver/program/loop_reports.h"
#include "receiver/session/workers.h"
#include "tests/receiver/session/rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// One message that got through the recording send. The payload is a string built with its length,
// so zero bytes inside a binary report survive and can be compared.
struct Sent {
    uint8_t type;
    std::string payload;
};
std::vector<Sent> g_sent;
// What the next sends return. Anything but 0 stands for a failed send, which leaves no entry in
// g_sent, so the size of g_sent counts successful sends only.
int g_send_result = 0;

int record_send(mw_receiver *, uint8_t type, const void *payload, size_t len) {
    if (g_send_result != 0) return g_send_result;
    g_sent.push_back({type, std::string(static_cast<const char *>(payload), len)});
    return 0;
}

// An open session in the secure state whose reports go to record_send. The constructor empties the
// shared g_sent and clears the send result, so building a second Secure inside a test also
// discards what the first one sent.
struct Secure {
    coretest::Rig rig;
    mw_reports s;
    Secure() {
        g_sent.clear();
        g_send_result = 0;
        rig.open(true);
        __atomic_store_n(&rig.r->session.state, MW_SESSION_SECURE, __ATOMIC_RELEASE);
        s.send = record_send;
    }
    // The body runs before the members are destroyed, so the rig is torn down with the state
    // already back at 0.
    ~Secure() { __atomic_store_n(&rig.r->session.state, 0, __ATOMIC_RELEASE); }
    mw_receiver *r() { return rig.r.get(); }
};

TEST(LightReport, TheTextAndWhatCountsAsAChange) {
    mw_light_facts f{};
    f.night_shift = true;
    f.pink_edges = true;
    snprintf(f.pink_profile, sizeof f.pink_profile, "warm \"A\"");
    f.brightness = 0.5;
    f.strength = 0.25;
    char text[400];
    ASSERT_GT(mw_light_report_text(&f, text, sizeof text), 0u);
    EXPECT_STREQ(text, "{\"nightShift\":true,\"trueTone\":false,\"pinkEdges\":true,"
                       "\"pinkProfile\":\"warm \\\"A\\\"\",\"lightControlVersion\":2,"
                       "\"autoBrightness\":false,\"brightnessLevel\":0.50,"
                       "\"nightShiftStrength\":0.25}");
    // 40 bytes cannot hold the text checked above. The result is 0 rather than a cut length, so a
    // caller never gets half a JSON object to send.
    EXPECT_EQ(mw_light_report_text(&f, text, 40), 0u) << "a text that does not fit is not sent";

    // Levels are compared as rounded hundredths against 0.50 and 0.25: 0.504 still rounds to 0.50,
    // 0.506 rounds to 0.51, and a strength of 0.26 is one hundredth up.
    struct Case {
        const char *name;
        double brightness, strength;
        bool differs;
    } cases[] = {
        {"0.004 brighter", 0.504, 0.25, false},
        {"0.006 brighter", 0.506, 0.25, true},
        {"strength 0.01 more", 0.5, 0.26, true},
        {"the same", 0.5, 0.25, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        mw_light_facts g = f;
        g.brightness = c.brightness;
        g.strength = c.strength;
        EXPECT_EQ(mw_light_facts_differ(&f, &g), c.differs);
    }
    mw_light_facts g = f;
    // A switch has no tolerance: one flipped flag is a change even with both levels equal.
    g.true_tone = true;
    EXPECT_TRUE(mw_light_facts_differ(&f, &g));
}

TEST(LightReport, SentOnceSecureAndAgainOnlyOnAChange) {
    Secure t;
    t.rig.fakes.brightness = 0.5;
    t.rig.fakes.night_shift_on = 1;
    // Secure has already made the session secure, so the state is taken back first to show that
    // the report holds off.
    __atomic_store_n(&t.r()->session.state, 0, __ATOMIC_RELEASE);
    mw_report_light(t.r(), &t.s);
    EXPECT_TRUE(g_sent.empty()) << "nothing before the session is secure";
    __atomic_store_n(&t.r()->session.state, MW_SESSION_SECURE, __ATOMIC_RELEASE);
    mw_report_light(t.r(), &t.s);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].type, MW_PKT_SETTINGS);
    EXPECT_NE(g_sent[0].payload.find("\"nightShift\":true"), std::string::npos);
    t.rig.fakes.brightness = 0.504;
    mw_report_light(t.r(), &t.s);
    EXPECT_EQ(g_sent.size(), 1u) << "0.004 is no change";
    // The Mac's own level wins while it drives the brightness.
    t.r()->mac_brightness = 0.9;
    g_send_result = 1; // not now: the cache stays, so the next pass sends it
    mw_report_light(t.r(), &t.s);
    g_send_result = 0;
    // Nothing changed between the failed call and this one, so the second entry can only come from
    // the change still being pending. It carries 0.90, not the display's 0.504.
    mw_report_light(t.r(), &t.s);
    ASSERT_EQ(g_sent.size(), 2u);
    EXPECT_NE(g_sent[1].payload.find("\"brightnessLevel\":0.90"), std::string::npos);
}

TEST(VolumeReport, EveryTenSecondsOrOnADeviceChangeAndOnlyWhenItDiffers) {
    Secure t;
    t.r()->audio_volume_session = true;
    mw_report_volume(t.r(), &t.s, 1000);
    ASSERT_EQ(g_sent.size(), 1u);
    // The payload is four bytes: 1, the mute flag, then the volume with its high byte first, so
    // 32768 is 80 00. The explicit length keeps the string from ending at the zero mute byte.
    EXPECT_EQ(g_sent[0].type, MW_PKT_VOLUME_STATE);
    // The fake's volume is 0.5, not muted: round(0.5 * 65535) = 32768.
    EXPECT_EQ(g_sent[0].payload, std::string("\x01\x00\x80\x00", 4));
    // 5000 is 4 s after the first report and 11000 exactly 10 s after it. Even with the interval
    // over, an unchanged state sends nothing.
    mw_report_volume(t.r(), &t.s, 5000);
    mw_report_volume(t.r(), &t.s, 11000);
    EXPECT_EQ(g_sent.size(), 1u) << "the same state is not sent again";
    uint8_t b[4];
    // A volume above 1 is clamped: 1.7 gives ff ff, the same as full volume, instead of
    // overflowing the 16 bits. The second byte is now 1 for muted.
    mw_volume_report_bytes(1.7, true, b);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(b), 4), std::string("\x01\x01\xff\xff", 4));
    // Without the hello's agreement nothing is sent.
    Secure u;
    // The constructor of u emptied g_sent, so the check below sees only what this call sent.
    mw_report_volume(u.r(), &u.s, 1000);
    EXPECT_TRUE(g_sent.empty());
}

TEST(VolumeReport, AFailedSendIsTriedOnTheNextPass) {
    Secure t;
    t.r()->audio_volume_session = true;
    g_send_result = -1;
    mw_report_volume(t.r(), &t.s, 1000);
    g_send_result = 0;
    // Only 1 ms later: a failed send must not start the 10 s wait, or the Mac would be left
    // without the state for that long.
    mw_report_volume(t.r(), &t.s, 1001);
    EXPECT_EQ(g_sent.size(), 1u);
}

TEST(ConditionReport, SentOnANewAnswerAndForgottenWhenNoLongerWanted) {
    Secure t;
    mw_receiver *r = t.r();
    r->condition_report = true;
    t.rig.now = 50000;
    // Sound 1 s before the report's time is recent enough for the sound bit to be asked for along
    // with the screen bit.
    r->sound_at_ms = 49000;
    mw_report_condition(r, &t.s, 50000);
    EXPECT_EQ(r->condition_request.load(), MW_CONDITION_SCREEN | MW_CONDITION_SOUND);
    EXPECT_TRUE(g_sent.empty()) << "no answer from the worker yet";
    // Does one round of the worker's check on the test's own thread, so the moment an answer
    // appears is fixed.
    mw_condition_check_once(r);
    mw_report_condition(r, &t.s, 50001);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].type, MW_PKT_CONDITION);
    EXPECT_EQ(g_sent[0].payload[0], 1);
    mw_condition_check_once(r);
    mw_report_condition(r, &t.s, 50002);
    EXPECT_EQ(g_sent.size(), 1u) << "the same answer is not sent twice";
    // Sound more than 2 s ago drops the sound bit from the request.
    mw_report_condition(r, &t.s, 52000);
    EXPECT_EQ(r->condition_request.load(), MW_CONDITION_SCREEN);
    // Withdrawing the report clears the request and raises the generation by one. That is what
    // makes an answer already stored count as old when the report is wanted again.
    uint32_t gen = r->condition_generation.load();
    r->condition_report = false;
    mw_report_condition(r, &t.s, 52001);
    EXPECT_EQ(r->condition_request.load(), 0u);
    EXPECT_EQ(r->condition_generation.load(), gen + 1);
    r->condition_report = true;
    mw_report_condition(r, &t.s, 52002);
    EXPECT_EQ(g_sent.size(), 1u) << "an answer of the old generation is not used";
    mw_condition_check_once(r);
    // The answer sent before the withdrawal is forgotten too, so the first answer of the new
    // generation goes out without having to differ from it.
    mw_report_condition(r, &t.s, 52003);
    EXPECT_EQ(g_sent.size(), 2u) << "sent again to a report wanted afresh";
}

TEST(FrameStats, TheTextWithAndWithoutCaptureToGlass) {
    mw_tile_present_stats st{};
    st.frames = 30;
    st.missed = 1;
    st.p2g = 8.126;
    st.refresh = 16.6667;
    st.cadence1 = 28;
    st.queue_depth = 2;
    // NaN marks capture-to-glass as unknown and leaves its key out of the text, since JSON has no
    // NaN. The other figures are rounded: 8.126 is written as 8.13.
    st.capture_to_glass_ms = NAN;
    char text[400];
    ASSERT_GT(mw_frame_stats_text(&st, text, sizeof text), 0u);
    EXPECT_STREQ(text, "{\"frames\":30,\"missed\":1,\"p2g\":8.13,\"refresh\":16.6667,"
                       "\"cadence1\":28,\"cadence2\":0,\"cadence34\":0,\"contentSteps\":0,"
                       "\"contentLate\":0,\"presentationQueueDepth\":2}");
    st.capture_to_glass_ms = 21.5;
    ASSERT_GT(mw_frame_stats_text(&st, text, sizeof text), 0u);
    EXPECT_NE(std::string(text).find(",\"captureToGlassMs\":21.500}"), std::string::npos);
}

TEST(FrameStats, EveryQuarterSecondWhileTilesStream) {
    Secure t;
    mw_receiver *r = t.r();
    t.rig.fakes.has_present_stats = true;
    t.rig.fakes.present_stats.capture_to_glass_ms = NAN;
    mw_report_frame_stats(r, &t.s, 1000, false);
    EXPECT_TRUE(g_sent.empty()) << "not on the tile path";
    r->tile_path = true;
    mw_report_frame_stats(r, &t.s, 1000, true);
    EXPECT_TRUE(g_sent.empty()) << "not while watching";
    // The refused calls at 1000 did not use up the interval, so this one sends. 1100 is too early,
    // and 1250, exactly 250 ms on, sends the second.
    mw_report_frame_stats(r, &t.s, 1000, false);
    mw_report_frame_stats(r, &t.s, 1100, false);
    mw_report_frame_stats(r, &t.s, 1250, false);
    ASSERT_EQ(g_sent.size(), 2u);
    EXPECT_EQ(g_sent[0].type, MW_PKT_STATS);
}

// Counts how often a reply was asked for. Secure does not reset it, so each test that uses
// one_reply sets it to 0 itself.
size_t g_reply_calls = 0;
size_t one_reply(char *buf, size_t size) {
    g_reply_calls++;
    // One reply is waiting and then none: a length of 0 says there is nothing to take.
    if (g_reply_calls > 1) return 0;
    return static_cast<size_t>(snprintf(buf, size, "{\"version\":1,\"kind\":\"stored\",\"id\":\"a\"}"));
}

TEST(ReadyAnswer, WaitsForThePictureThenGoesBeforeTheProbeReplies) {
    Secure t;
    mw_receiver *r = t.r();
    g_reply_calls = 0;
    t.s.probe_reply = one_reply;
    t.rig.fakes.status_json = "{\"presentMode\":2}";
    testing::internal::CaptureStderr();
    // Each obstacle is met in turn: no picture, the hand-over, a failing send. The first and last
    // are met twice, yet the log below has one line for each reason.
    mw_report_ready(r, &t.s);
    mw_report_ready(r, &t.s);
    r->stream_active = true;
    r->handover_held = true;
    mw_report_ready(r, &t.s);
    r->handover_held = false;
    g_send_result = -1;
    mw_report_ready(r, &t.s);
    mw_report_ready(r, &t.s);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "[pair] probe: skipped: first picture not received\n"
                   "[pair] probe: skipped: the hand-over holds the picture\n"
                   "[pair] probe: skipped: control send failed\n");
    EXPECT_TRUE(g_sent.empty());
    g_send_result = 0;
    // One call sends both messages. The presenter's status goes in as a JSON object, not as a
    // quoted string.
    mw_report_ready(r, &t.s);
    ASSERT_EQ(g_sent.size(), 2u);
    EXPECT_EQ(g_sent[0].type, MW_PKT_CONTROL);
    EXPECT_EQ(g_sent[0].payload,
              "{\"version\":1,\"kind\":\"ready\",\"autoConfigCurrent\":{\"presentMode\":2}}");
    EXPECT_EQ(g_sent[1].payload, "{\"version\":1,\"kind\":\"stored\",\"id\":\"a\"}");
    mw_report_ready(r, &t.s);
    EXPECT_EQ(g_sent.size(), 2u) << "the ready answer goes once a session";
}

TEST(ReadyAnswer, AProbeReplyThatCouldNotGoOutIsHeld) {
    Secure t;
    mw_receiver *r = t.r();
    g_reply_calls = 0;
    r->stream_active = true;
    t.rig.fakes.status_json.clear();
    testing::internal::CaptureStderr();
    mw_report_ready(r, &t.s); // the ready answer, with "{}" for a status it cannot have
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_NE(g_sent[0].payload.find("\"autoConfigCurrent\":{}"), std::string::npos);
    t.s.probe_reply = one_reply;
    g_send_result = -1;
    // The reply is taken from its source here, but the send fails. The source would not give it
    // again, so losing it now would lose it for good.
    mw_report_ready(r, &t.s);
    g_send_result = 0;
    mw_report_ready(r, &t.s);
    (void)testing::internal::GetCapturedStderr();
    ASSERT_EQ(g_sent.size(), 2u);
    EXPECT_EQ(g_sent[1].payload, "{\"version\":1,\"kind\":\"stored\",\"id\":\"a\"}");
    EXPECT_EQ(g_reply_calls, 1u) << "the held reply is sent, not taken again";
}

// The rig is built without a presenter. The stream is not active either, so the line below also
// shows that the presenter is checked before the first picture.
TEST(ReadyAnswer, NoPresenterSaysSoOnce) {
    coretest::Rig rig(false);
    rig.open(true);
    mw_reports s;
    s.send = record_send;
    testing::internal::CaptureStderr();
    mw_report_ready(rig.r.get(), &s);
    mw_report_ready(rig.r.get(), &s);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[pair] probe: skipped: tile presenter unavailable\n");
}

} // namespace
