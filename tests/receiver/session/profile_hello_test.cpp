// The display profile's text and the application of the Mac's hello.
#include "rig.h"

#include "receiver/base/packet_types.h"
#include "receiver/input/panel_geometry.h"
#include "receiver/session/hello.h"
#include "receiver/session/profile.h"

#include <gtest/gtest.h>

namespace coretest {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

void fixed_capability(mw_receiver *r) {
    r->capability_ready = true;
    snprintf(r->capability, sizeof r->capability, "{\"cpu\":\"test\"}");
}

std::string build(Rig &rig) {
    char buf[MW_PROFILE_MAX];
    long n = mw_main_build_display_profile(rig.r.get(), buf, sizeof buf);
    return n < 0 ? std::string("<none>") : std::string(buf, static_cast<size_t>(n));
}

TEST(Profile, ExactTextForAHiDpiPanel) {
    Rig rig;
    fixed_capability(rig.r.get());
    rig.r->scroll_copy = 1;
    // The whole text is compared, so key order and number format count too: a gain prints as 1.00,
    // and a new or moved key has to be changed here as well. hiDPI is true because 5120x2880 is
    // twice 2560x1440 each way.
    const std::string want =
        "{\"receiverName\":\"iMac\",\"computerName\":\"Studio iMac\",\"panelWidth\":5120,"
        "\"panelHeight\":2880,\"panelDepth\":8,\"panelP3\":true,\"modeWidth\":2560,"
        "\"modeHeight\":1440,\"refreshRate\":60,\"hiDPI\":true,\"captureWidth\":5120,"
        "\"captureHeight\":2880,\"supportsHEVCDecode\":true,\"supportsRawNV12\":true,"
        "\"tileProtocol\":2,\"cursorImage\":true,\"cursorUDP\":0,\"cursorV3\":0,\"clockEcho\":0,"
        "\"wakeOnConnect\":1,\"inputMonitoringTrusted\":true,\"accessibilityTrusted\":true,"
        "\"openPane\":1,\"desktopVisit\":1,\"stepAside\":1,\"inputGain\":1,\"inputGainNow\":1.00,"
        "\"localPointer\":0,\"localPointerNow\":0,\"supportsNightShift\":true,"
        "\"supportsTrueTone\":false,\"supportsPinkEdges\":true,\"lightControlVersion\":2,"
        "\"supportsAutoBrightness\":true,\"supportsNightShiftStrength\":true,"
        "\"corvexInstalled\":false,\"corvexCalibrationVersion\":0,\"corvexVersion\":\"\","
        "\"pairProbe\":1,\"appVersion\":\"1.0.2+1000299\",\"tileDeep\":1,\"tileCopy\":1,"
        "\"tilePatch\":1,\"tileResidual\":0,\"pointerSmoothing\":0,\"audioF32\":1,"
        "\"audioVolume\":1,\"motionVideo\":0,\"motionScreens\":0,\"nudgePort\":0,\"nudgeKey\":\"\","
        "\"displayUUID\":\"00000000-0000-0000-0000-000000000001\","
        "\"capability\":{\"cpu\":\"test\"},\"showOnIMac\":2,\"promptRelay\":1,\"imacDisks\":1,"
        "\"cameraState\":1}";
    EXPECT_EQ(build(rig), want);
}

TEST(Profile, WithoutAPresenterAndWithTheOptionalKeys) {
    Rig rig(false);
    fixed_capability(rig.r.get());
    // Both tile settings are on, yet the expected text has tileCopy and tileResidual at 0: without
    // a presenter they are not offered.
    rig.r->scroll_copy = 1;
    rig.r->tile_residual = 1;
    rig.fakes.info.pixel_width = 2560;
    rig.fakes.info.pixel_height = 1440;
    rig.fakes.pq = true;
    rig.fakes.headroom = 2.5;
    rig.fakes.watch_offered = true;
    rig.fakes.watch_local_hold = true;
    rig.fakes.trackpad_hello = true;
    rig.fakes.updater = true;
    rig.r->nudge_on = true;
    snprintf(rig.r->nudge_key, sizeof rig.r->nudge_key, "k3y");
    std::string text = build(rig);
    for (const char *part :
         {"\"panelDepth\":10,", "\"modeWidth\":2560,\"modeHeight\":1440,", "\"hiDPI\":false,",
          "\"tileProtocol\":0,\"cursorImage\":false,", "\"supportsPinkEdges\":false,",
          "\"pairProbe\":0,", "\"tileDeep\":0,\"tileCopy\":0,\"tilePatch\":0,\"tileResidual\":0,",
          "\"motionVideo\":0,\"motionScreens\":0,", "\"nudgePort\":54322,\"nudgeKey\":\"k3y\",",
          "\"hdrHeadroom\":2.50,\"supportsPQMode\":true,\"watchOnIMac\":1,\"watchLocalHold\":true,"
          "\"pointerHome\":1,\"showOnIMac\":2,\"selfUpdate\":1,\"promptRelay\":1,"}) {
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    }
}

TEST(Profile, NothingWithoutADisplayOrOnOverflow) {
    Rig rig;
    fixed_capability(rig.r.get());
    // Shorter than the profile, which gives -1 and not a cut text.
    char small[512];
    EXPECT_EQ(mw_main_build_display_profile(rig.r.get(), small, sizeof small), -1);
    // Zeroed info stands for no display. Sending then writes nothing, logs nothing and does not
    // mark the connection broken, so a missing profile is no link failure.
    rig.fakes.info = mw_disp_info{};
    EXPECT_EQ(build(rig), "<none>");
    rig.open(false);
    CaptureStderr();
    mw_main_send_display_profile(rig.r.get());
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(rig.read_peer(), "");
    EXPECT_EQ(rig.r->broken.load(), 0);
}

TEST(Profile, SentPlainWithItsLine) {
    Rig rig;
    fixed_capability(rig.r.get());
    rig.open(false);
    CaptureStderr();
    mw_main_send_display_profile(rig.r.get());
    EXPECT_EQ(GetCapturedStderr(),
              "[main] sent display profile: panel=5120x2880 mode=2560x1440 hidpi=1 name=iMac\n");
    std::string wire = rig.read_peer();
    ASSERT_GT(wire.size(), 5u);
    // Four bytes of length come first, so the type is byte 4 and the JSON starts at byte 5;
    // building again gives the same text to compare with.
    EXPECT_EQ(static_cast<uint8_t>(wire[4]), MW_PKT_DISPLAY_PROFILE);
    EXPECT_EQ(wire.substr(5), build(rig));
}

TEST(Profile, BufAppendfStopsAtTheFirstOverflow) {
    char buf[8];
    mw_buf b{buf, sizeof buf, 0};
    mw_buf_appendf(&b, "%s", "abc");
    EXPECT_EQ(b.len, 3);
    // 3 + 5 characters and the closing zero need 9 bytes of 8, so the length becomes -1. It stays
    // there even for an x that would fit, so a builder can append freely and check once at the
    // end.
    mw_buf_appendf(&b, "%s", "defgh");
    EXPECT_EQ(b.len, -1);
    mw_buf_appendf(&b, "%s", "x");
    EXPECT_EQ(b.len, -1);
}

TEST(PanelGeometry, HiDpiOnlyWithTwicePixels) {
    mw_panel_geom g;
    ASSERT_EQ(mw_panel_geometry(2560, 1440, 5120, 2880, &g), 0);
    EXPECT_TRUE(g.hidpi);
    EXPECT_EQ(g.mode_width, 2560u);
    ASSERT_EQ(mw_panel_geometry(2560, 1440, 2560, 1440, &g), 0);
    EXPECT_FALSE(g.hidpi);
    EXPECT_EQ(g.mode_width, 2560u);
    // With no mode size the pixel size takes its place, 3000x2000; with no pixel width there is
    // nothing to go on and the result is -1.
    ASSERT_EQ(mw_panel_geometry(0, 0, 3000, 2000, &g), 0);
    EXPECT_FALSE(g.hidpi);
    EXPECT_EQ(g.mode_height, 2000u);
    EXPECT_EQ(mw_panel_geometry(2560, 1440, 0, 2880, &g), -1);
}

TEST(Hello, SunriseIsOnWhenMissing) {
    Rig rig;
    rig.open(false);
    CaptureStderr();
    rig.dispatch(MW_PKT_SENDER_HELLO, "{\"senderName\":\"Studio\"}");
    std::string err = GetCapturedStderr();
    // A hello without the key counts as on; the explicit false sent below turns it off.
    EXPECT_EQ(rig.fakes.count("hook.mac_sunrise(1)"), 1);
    EXPECT_TRUE(rig.r->session_live);
    EXPECT_EQ(rig.r->phase, 1);
    EXPECT_STREQ(rig.r->sender_name, "Studio");
    EXPECT_NE(err.find("hello from sender (night word -1)"), std::string::npos);
    EXPECT_STREQ(rig.r->status_key, "receiver.status.sender_connected_profile_sent");
    rig.dispatch(MW_PKT_SENDER_HELLO, "{\"sunrise\":false}");
    EXPECT_EQ(rig.fakes.count("hook.mac_sunrise(0)"), 1);
}

TEST(Hello, TheMacsNameKeepsItsEscapedCharacters) {
    Rig rig;
    rig.open(false);
    CaptureStderr();
    rig.dispatch(MW_PKT_SENDER_HELLO,
                 R"({"senderName":"Ana\u2019s \"Mac\" \ud83d\udcbb","uiLanguage":"de"})");
    GetCapturedStderr();
    EXPECT_STREQ(rig.r->sender_name, "Ana\xE2\x80\x99s \"Mac\" \xF0\x9F\x92\xBB");
}

TEST(Hello, InterfaceLanguageIsCut) {
    Rig rig;
    snprintf(rig.r->language_setting, sizeof rig.r->language_setting, "en");
    rig.dispatch(MW_PKT_SENDER_HELLO, "{\"uiLanguage\":\"abcdefghijkl\"}");
    // Seven characters are kept of twelve; the longer one that follows replaces it whole and is
    // cut the same way.
    EXPECT_STREQ(rig.r->session_language, "abcdefg");
    rig.dispatch(MW_PKT_SENDER_HELLO, "{\"uiLanguage\":\"zyxwvutsrqponmlkjihg\"}");
    EXPECT_STREQ(rig.r->session_language, "zyxwvut");
}

TEST(Hello, PromptRelayNeedsTheReceiversSwitch) {
    Rig rig;
    fixed_capability(rig.r.get());
    // The Mac's wish alone turns nothing on while the receiver's switches are off, though the
    // profile goes on offering promptRelay.
    rig.dispatch(MW_PKT_SENDER_HELLO, "{\"promptRelay\":1,\"imacDisks\":1}");
    EXPECT_FALSE(rig.r->prompt_relay.on);
    EXPECT_FALSE(rig.r->disks_on);
    EXPECT_NE(build(rig).find("\"promptRelay\":1"), std::string::npos);
    rig.r->prompt_relay_switch = true;
    rig.r->imac_disks_switch = true;
    // Puts the relay in the middle of a prompt, so the next hello has something to end: the relay
    // is on afterwards but no longer active, and held input is let go.
    rig.r->prompt_relay = mw_prompt_relay{true, 1, true, true, 0, true};
    rig.fakes.clear();
    rig.dispatch(MW_PKT_SENDER_HELLO, "{\"promptRelay\":1,\"imacDisks\":1}");
    EXPECT_TRUE(rig.r->prompt_relay.on);
    EXPECT_FALSE(mw_prompt_relay_active(&rig.r->prompt_relay));
    EXPECT_TRUE(rig.r->disks_on);
    int released = rig.fakes.find("input.release_held");
    ASSERT_GE(released, 0) << "input held for the relayed prompt is let go";
    // find gives a call's place in the record, so this wants the census switched off before it is
    // switched on again.
    EXPECT_GT(rig.fakes.find("input.disks_census_enable(1)"),
              rig.fakes.find("input.disks_census_enable(0)"));
}

TEST(Hello, SessionAgreements) {
    Rig rig;
    rig.dispatch(MW_PKT_SENDER_HELLO,
                 "{\"audioVolume\":1,\"tileRefresh\":1,\"tileRefreshReason\":1,"
                 "\"desktopVisit\":1,\"receiverCondition\":2,\"watchOnIMac\":1}");
    EXPECT_TRUE(rig.r->audio_volume_session);
    EXPECT_TRUE(rig.r->refresh_allowed);
    EXPECT_TRUE(rig.r->refresh_reason);
    EXPECT_TRUE(rig.r->visits_allowed);
    EXPECT_TRUE(rig.r->condition_report);
    EXPECT_EQ(rig.fakes.count("input.watch_set_allowed(1)"), 1);
    // Each hello settles these agreements afresh. A reason without tileRefresh does not count, and
    // audioVolume has to be 1: the 2 here turns it off.
    rig.dispatch(MW_PKT_SENDER_HELLO, "{\"tileRefreshReason\":1,\"audioVolume\":2}");
    EXPECT_FALSE(rig.r->refresh_reason) << "reasons only with refreshes";
    EXPECT_FALSE(rig.r->audio_volume_session);
}

TEST(Hello, LaneGenerationLogsOncePerGeneration) {
    Rig rig;
    CaptureStderr();
    rig.dispatch(MW_PKT_SENDER_HELLO, "{\"laneGen\":7,\"laneMs\":5000}");
    // The same generation again changes nothing: the time floor stays at 5000 - 1000 = 4000 and
    // does not go to 8000. The 0 that follows leaves the lane alone too.
    rig.dispatch(MW_PKT_SENDER_HELLO, "{\"laneGen\":7,\"laneMs\":9000}");
    rig.dispatch(MW_PKT_SENDER_HELLO, "{\"laneGen\":0}");
    std::string err = GetCapturedStderr();
    const std::string line =
        "[cursor] lane: a new cursor sampler on the Mac (generation 7): its sequence starts again";
    // First and last place agree only for a single line, or when there is none, which the next
    // check rules out.
    EXPECT_EQ(err.find(line), err.rfind(line));
    EXPECT_NE(err.find(line), std::string::npos);
    // The generation sits in the upper 32 bits, above a sequence that starts at 0.
    EXPECT_EQ(rig.r->lane_seq_word.load(), 7ull << 32);
    EXPECT_EQ(rig.r->lane_time_floor.load(), 4000u);
}

} // namespace
} // namespace coretest
