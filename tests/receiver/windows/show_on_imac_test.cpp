// Show on iMac over a step aside on a virtual clock: when the pane opens, what the Mac hears
// byte for byte, and when the picture comes back.
#include "aside_rig.h"

#include "receiver/windows/show_on_imac.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using asidetest::Rig;

// The rig puts the request handling on top of the step aside of the base rig, with a host that
// records instead of acting. Requests go in through request(), answers and opened links come out
// in the two vectors, and pass() moves both parts forward on the virtual clock.
struct ShowRig : Rig {
    std::string version = "14.5";
    bool opens = true;
    bool running = false;
    std::vector<std::string> answers; // 0x4E JSON texts
    std::vector<std::string> opened;  // links handed to the workspace
    // The show state keeps a pointer to this host, so it must live as long as show does; as a
    // member it does.
    mw_show_on_imac_host show_host{};
    mw_show_on_imac show;

    ShowRig() {
        show_host.ctx = this;
        // Sharing the step aside's clock function keeps the times of both parts comparable.
        show_host.now_ms = host.now_ms;
        show_host.send = [](void *c, const uint8_t *p, size_t n) {
            ShowRig *r = me(c);
            EXPECT_GE(n, 5u);
            EXPECT_EQ(p[4], 0x4E);
            // Five bytes come before the JSON, the last of them the type 0x4E. The text is taken
            // by length, so it need not end in a zero: a packet of 12 bytes leaves 7 of text.
            r->answers.emplace_back(reinterpret_cast<const char *>(p + 5), n - 5);
            return 0;
        };
        show_host.open_pane = [](void *c, int, const char *url) {
            // A null link is recorded as an empty string, so the attempt still counts in opened.
            me(c)->opened.push_back(url ? url : "");
            return me(c)->opens;
        };
        show_host.settings_running = [](void *c) { return me(c)->running; };
        show_host.product_version = [](void *c, char *buf, size_t size) {
            snprintf(buf, size, "%s", me(c)->version.c_str());
            return true;
        };
        mw_show_on_imac_setup(&show, &show_host, &s);
    }
    static ShowRig *me(void *c) { return static_cast<ShowRig *>(c); }
    // The JSON goes in bare, without the five leading bytes that the answers carry.
    void request(const std::string &json) {
        mw_show_on_imac_on_packet(&show, reinterpret_cast<const uint8_t *>(json.data()),
                                  json.size());
    }
    // Time moves in steps of 1 ms so that no deadline is jumped over. The step aside ticks first,
    // so the request handling sees the phase of the same millisecond.
    void pass(uint64_t ms) {
        for (uint64_t t = 0; t < ms; t++) {
            mw_vclock_advance(vc, MW_NS_PER_MS);
            mw_aside_tick(&s);
            mw_show_on_imac_tick(&show);
        }
    }
};

const char *kCamera = "{\"v\":1,\"seq\":7,\"show\":\"camera\"}";
// The answer repeats the seq and show of the request, which lets the asker match the two.
const char *kCameraOpened =
    "{\"v\":1,\"seq\":7,\"show\":\"camera\",\"result\":\"opened\",\"reason\":\"\"}";
const char *kCameraPane =
    "x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension?Privacy_Camera";

TEST(ShowOnImac, AWindowedPictureOpensThePaneAtOnce) {
    ShowRig rig;
    // Without full screen there is nothing to step aside from: the pane opens inside the request
    // call, before any tick, and no watch starts.
    rig.full = 0;
    rig.request(kCamera);
    EXPECT_EQ(rig.opened, (std::vector<std::string>{kCameraPane}));
    EXPECT_EQ(rig.answers, (std::vector<std::string>{kCameraOpened}));
    EXPECT_FALSE(rig.show.watching);
}

TEST(ShowOnImac, AFullScreenPictureOpensThePane520MsIntoTheAside) {
    ShowRig rig;
    rig.request(kCamera);
    EXPECT_TRUE(rig.opened.empty());
    rig.pass(1);
    ASSERT_EQ(rig.s.rec.phase, MW_ASIDE_ASIDE);
    // The 520 ms count from the start of the aside phase, not from the request, so the phase's own
    // start time is the base.
    const uint64_t aside = rig.s.rec.phase_ms;
    while (rig.opened.empty())
        rig.pass(1);
    EXPECT_EQ(rig.now() - aside, 520u);
    EXPECT_EQ(rig.answers, (std::vector<std::string>{kCameraOpened}));
    EXPECT_TRUE(rig.show.watching);
}

TEST(ShowOnImac, AWindowThatNeverLeavesWaitsSixSecondsAtMost) {
    ShowRig rig;
    // The window now never reports having left full screen, so the aside phase starts by the time
    // limit instead.
    rig.follow_display = false;
    rig.request(kCamera);
    // Leaving full screen gives up at 1.5 s; the pane then waits its 520 ms in the aside.
    rig.pass(1500);
    EXPECT_TRUE(rig.opened.empty());
    // The pane is due by 1500 + 520 = 2020 ms after the request.
    rig.pass(520);
    EXPECT_EQ(rig.opened.size(), 1u);
}

TEST(ShowOnImac, RefusedAndUnreadableRequests) {
    // A readable request with another version or an unknown name gets a failed answer, and a quote
    // in the name comes back escaped. Text that is not JSON, an object without v, and a v written
    // as 1.0 get no answer at all.
    struct Case {
        const char *json;
        const char *answer; // null: none
    } cases[] = {
        {"{\"v\":2,\"seq\":1,\"show\":\"camera\"}",
         "{\"v\":1,\"seq\":1,\"show\":\"camera\",\"result\":\"failed\",\"reason\":\"version\"}"},
        {"{\"v\":1,\"seq\":3,\"show\":\"print\\\"er\"}",
         "{\"v\":1,\"seq\":3,\"show\":\"print\\\"er\",\"result\":\"failed\",\"reason\":"
         "\"unknown\"}"},
        {"not json", nullptr},
        {"{\"seq\":1,\"show\":\"camera\"}", nullptr},
        {"{\"v\":1.0}", nullptr},
    };
    for (const Case &c : cases) {
        ShowRig rig;
        testing::internal::CaptureStderr();
        rig.request(c.json);
        // The second sending tells the two kinds apart: a refusal is answered each time, while an
        // unreadable request is logged once.
        rig.request(c.json);
        std::string log = testing::internal::GetCapturedStderr();
        if (c.answer) {
            EXPECT_EQ(rig.answers, (std::vector<std::string>{c.answer, c.answer})) << c.json;
            EXPECT_NE(log.find("show on iMac: refused ("), std::string::npos);
        } else {
            EXPECT_TRUE(rig.answers.empty()) << c.json;
            const std::string line = "show on iMac: a request that is not one JSON object with "
                                     "\"v\" was ignored";
            size_t first = log.find(line);
            EXPECT_NE(first, std::string::npos) << c.json;
            // Searching on from just past the first hit proves that the line was not written
            // twice.
            EXPECT_EQ(log.find(line, first + 1), std::string::npos) << c.json;
        }
        // Neither kind may move the picture, so the step aside stays idle.
        EXPECT_EQ(rig.s.rec.phase, MW_ASIDE_IDLE);
        EXPECT_FALSE(rig.show.pending);
    }
}

TEST(ShowOnImac, ANewerRequestAnswersThePendingOneBusy) {
    ShowRig rig;
    rig.request(kCamera);
    rig.request("{\"v\":1,\"seq\":8,\"show\":\"fileSharing\"}");
    // The older request is answered at once, before any tick, so its sender is not left waiting.
    ASSERT_EQ(rig.answers.size(), 1u);
    EXPECT_EQ(rig.answers[0],
              "{\"v\":1,\"seq\":7,\"show\":\"camera\",\"result\":\"failed\",\"reason\":\"busy\"}");
    // 600 ms is enough for the aside to begin and its 520 ms to pass. One pane opens, that of the
    // newer request.
    rig.pass(600);
    EXPECT_EQ(rig.opened, (std::vector<std::string>{
                              "x-apple.systempreferences:com.apple.Sharing-Settings.extension"}));
    EXPECT_EQ(rig.answers.back(), "{\"v\":1,\"seq\":8,\"show\":\"fileSharing\",\"result\":"
                                  "\"opened\",\"reason\":\"\"}");
}

TEST(ShowOnImac, TheVersionChoosesThePaneAndItsSpokenPath) {
    // A version that cannot be read as a number is treated like 12.7.1, with the older link and
    // the older name of the settings.
    struct Case {
        const char *version, *url, *path;
    } cases[] = {
        {"12.7.1", "x-apple.systempreferences:com.apple.preferences.sharing",
         "System Preferences \u203a Sharing"},
        {"14.5", "x-apple.systempreferences:com.apple.Sharing-Settings.extension",
         "System Settings \u203a General \u203a Sharing"},
        {"garbage", "x-apple.systempreferences:com.apple.preferences.sharing",
         "System Preferences \u203a Sharing"},
    };
    for (const Case &c : cases) {
        ShowRig rig;
        // With a windowed picture the pane opens within the request call, so the captured log
        // holds its line without any ticks.
        rig.full = 0;
        rig.version = c.version;
        testing::internal::CaptureStderr();
        rig.request("{\"v\":1,\"seq\":2,\"show\":\"fileSharing\"}");
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(rig.opened, (std::vector<std::string>{c.url})) << c.version;
        EXPECT_NE(log.find(std::string("show on iMac: opened ") + c.path + " for the Mac"),
                  std::string::npos)
            << log;
    }
}

TEST(ShowOnImac, SettingsClosedAfterThreeSecondsKeepTheCardUntilFive) {
    ShowRig rig;
    rig.running = true;
    rig.request(kCamera);
    while (rig.opened.empty())
        rig.pass(1);
    const uint64_t opened = rig.now();
    rig.pass(3000);
    // The settings close 3 s after opening, but the watch must not end there; it holds on until
    // the 5 s have passed.
    rig.running = false;
    testing::internal::CaptureStderr();
    while (rig.show.watching)
        rig.pass(1);
    std::string log = testing::internal::GetCapturedStderr();
    // Checked every 500 ms: the first check past 4999 ms.
    EXPECT_GE(rig.now() - opened, 5000u);
    // With a check every 500 ms, the end may come up to 500 ms after the 5 s mark.
    EXPECT_LE(rig.now() - opened, 5500u);
    // No reason to stay aside is left, which is what lets the phase run back to idle below.
    EXPECT_EQ(rig.s.rec.reasons, 0u);
    EXPECT_NE(log.find("the settings were closed: the picture comes back"), std::string::npos);
    rig.until_phase(MW_ASIDE_IDLE);
    EXPECT_EQ(rig.ops, (std::vector<uint8_t>{3, 4}));
}

TEST(ShowOnImac, APaneThatCannotOpenBringsThePictureBack) {
    ShowRig rig;
    rig.opens = false;
    testing::internal::CaptureStderr();
    rig.request(kCamera);
    // One tick enters the aside and 520 more reach the attempt to open, so 521 ms is just enough.
    rig.pass(521);
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(rig.answers.size(), 1u);
    EXPECT_EQ(rig.answers.back(),
              "{\"v\":1,\"seq\":7,\"show\":\"camera\",\"result\":\"failed\",\"reason\":\"open\"}");
    EXPECT_NE(log.find("show on iMac: could not open System Settings \u203a Privacy & Security "
                       "\u203a Camera for the Mac"),
              std::string::npos);
    // A pane that did not open leaves nothing to watch, and its reason is dropped at once instead
    // of being held by a watch.
    EXPECT_FALSE(rig.show.watching);
    EXPECT_EQ(rig.s.rec.reasons, 0u);
    // Back after the card's 800 ms and its play-out, not five minutes later.
    rig.pass(2000);
    EXPECT_EQ(rig.s.rec.phase, MW_ASIDE_IDLE);
}

TEST(ShowOnImac, TheMacEndingTheStepAsideStopsTheWatch) {
    ShowRig rig;
    // The settings keep running, so their closing cannot be what ends the watch.
    rig.running = true;
    rig.request(kCamera);
    // The pane opens about 521 ms in, so after 600 ms the watch is on.
    rig.pass(600);
    ASSERT_TRUE(rig.show.watching);
    rig.packet(2, 2);
    rig.pass(1);
    EXPECT_FALSE(rig.show.watching);
}

TEST(ShowOnImac, TheSessionsEndForgetsTheRequestButNotTheLoggedLine) {
    ShowRig rig;
    // This unreadable text sets bad_logged, which must survive the reset below.
    rig.request("nope");
    rig.request(kCamera);
    ASSERT_TRUE(rig.show.pending);
    mw_show_on_imac_reset(&rig.show);
    EXPECT_FALSE(rig.show.pending);
    EXPECT_TRUE(rig.show.bad_logged);
    // The host pointer survives too, so the next session can use show without another setup.
    EXPECT_EQ(rig.show.host, &rig.show_host);
}

} // namespace
