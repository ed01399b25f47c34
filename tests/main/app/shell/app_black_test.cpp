// The App's black-level decisions with stub children: when the native-black probe starts, what
// its end does, the composite check's looks and the tint the test screens allow.
#include "tests/main/app/shell/app_rig.h"

#include <gtest/gtest.h>

#include <fstream>

namespace apptest {
namespace {

// The 3 is the exit status the held-probe script ends with, so finding this line shows that the
// child's own status reached the log.
const std::string kEnded3 = "[corvex] native black: the probe ended (3)";

// The stub probe loops until a release file appears, so the test decides when the child ends and
// can look at the App while the probe still runs.
TEST(AppBlack, TheProbeStartsThreeSecondsAfterItIsWanted) {
    Rig r;
    r.storeSettings(true);
    const std::string release = (r.folder.path() / "release").string();
    r.probeProgram = r.folder.script("held-probe", "while [ ! -e '" + release +
                                                       "' ]; do sleep 0.02; done; exit 3");
    App &app = r.start();
    ASSERT_TRUE(app.overlay());
    EXPECT_TRUE(app.probeStartPending());
    // The two advances bracket the delay: nothing has started at 2.9 s, and one probe has at 3.1
    // s.
    r.advance(2.9);
    EXPECT_EQ(r.probes, 0);
    r.advance(0.2);
    EXPECT_EQ(r.probes, 1);
    EXPECT_TRUE(app.probing());
    EXPECT_FALSE(app.overlay()->window().isVisible()); // the probe sees the bare screen
    EXPECT_EQ(r.panel->state->enabled, true);

    // The child stores its verdict (another process's write to the same domain) and ends.
    {
        // A second store over the same prefs directory plays the child's part. The verdict has to
        // be saved before the release file exists, because the App picks up the new route when the
        // probe ends.
        mw::DefaultsStore other((r.folder.path() / "prefs").string());
        NativeBlack::Verdict v;
        v.key = kKey;
        v.route = kBackdropRoute;
        v.verified = {kBackdropRoute};
        ASSERT_TRUE(v.save(mw::DefaultsDomain(other, std::string(kAppDomain))));
    }
    // Creating the file ends the script's loop. The script sleeps in real time, so the test waits
    // for the condition instead of advancing by a fixed amount.
    std::ofstream(release) << "";
    ASSERT_TRUE(r.until([&] { return !app.probing(); }));
    EXPECT_EQ(r.count(kEnded3), 1);
    ASSERT_TRUE(app.overlay());
    ASSERT_TRUE(app.overlay()->route()); // the new verdict's route
    EXPECT_TRUE(app.overlay()->window().isVisible());
    r.advance(10);
    EXPECT_EQ(r.probes, 1); // once a launch
}

// No row starts a child, yet two expect probeTried to be true. The flag therefore says that the
// question is closed for now, not that a probe ran: a stored verdict or missing screen access
// closes it, while an unlisted model or an open card leaves it unset.
TEST(AppBlack, NoProbeWhereNoneIsWanted) {
    struct Case {
        const char *what;
        std::optional<std::string> model;
        bool verdict, allowed, card;
        bool tried;
    };
    const Case cases[] = {
        {"a model off the list", "iMac18,3", false, true, false, false},
        {"no model", std::nullopt, false, true, false, false},
        {"a verdict for this Mac", "iMac15,1", true, true, false, true},
        {"no screen recording", "iMac15,1", false, false, false, true},
        {"the first-run card is up", "iMac15,1", false, true, true, false},
    };
    for (const Case &c : cases) {
        Rig r;
        r.model = c.model;
        r.allowed = c.allowed;
        // With no stored settings the App takes this for a first start and puts up the card, which
        // is what the last row needs.
        if (!c.card) r.storeSettings(true);
        if (c.verdict) r.storeVerdict();
        App &app = r.start();
        EXPECT_EQ(app.firstRunCardExists(), c.card) << c.what;
        // Four seconds is past the three-second delay, so a count of zero means no probe was due
        // rather than one still waiting.
        r.advance(4);
        EXPECT_EQ(r.probes, 0) << c.what;
        EXPECT_EQ(app.probeTried(), c.tried) << c.what;
    }
}

TEST(AppBlack, AProbeThatCannotStartBringsTheOverlayBack) {
    Rig r;
    r.storeSettings(true);
    r.probeProgram = (r.folder.path() / "missing").string();
    App &app = r.start();
    r.advance(3.1);
    // The attempt is counted although the program does not exist. No child ran, so there is no
    // exit status to log, and the App is neither probing nor free to try again.
    EXPECT_EQ(r.probes, 1);
    EXPECT_FALSE(app.probing());
    EXPECT_TRUE(app.probeTried());
    EXPECT_EQ(r.count(kEnded3), 0);
}

TEST(AppBlack, TheTintIsAllowedOnlyForWhiteGreyOrACalibration) {
    Rig r;
    r.storeSettings(true);
    // A verdict without a route still counts as a verdict: it keeps the probe from starting and
    // leaves the overlay holding black.
    r.storeVerdict();
    App &app = r.start();
    ASSERT_TRUE(app.overlay());
    // No route, no tint: black is held, the menu says off with holdsBlack.
    EXPECT_TRUE(app.overlay()->holdsBlack());
    EXPECT_TRUE(app.makeMenuState().holdsBlack);
    app.showTestScreen(1);
    EXPECT_FALSE(app.overlay()->holdsBlack()); // white: the tint shows on it
    // Choice 3 is the black screen, where a tint would lift the very black being judged, so black
    // is held again.
    app.showTestScreen(3);
    EXPECT_TRUE(app.overlay()->holdsBlack());
    app.showTestScreen(0);
    // A calibration allows the tint by itself: the test screen was switched off just before, and
    // the verdict still has no route.
    EXPECT_TRUE(app.beginCalibration());
    EXPECT_TRUE(app.overlay()->tintAllowed());
}

TEST(AppBlack, TheCompositeIsLookedAtOnceItDecides) {
    Rig r;
    r.storeSettings(true);
    r.storeVerdict();
    r.compositeOverride = mw::DefaultsValue(std::string("true"));
    App &app = r.start();
    ASSERT_TRUE(app.overlay()->composite());
    EXPECT_TRUE(app.compositeCheckPending());
    r.advance(1.1);
    EXPECT_EQ(app.compositeLooks(), 1);
    ASSERT_EQ(app.compositeDecisions().size(), 1u);
    // The key joins the display's number, 2 in this rig, with the description of the choice, so a
    // decision belongs to that pair and not to the display alone.
    EXPECT_EQ(app.compositeDecisions().begin()->first, "2 " + TrueBlack::Choice{}.description());
    EXPECT_EQ(app.compositeDecisions().begin()->second, TrueBlack::Seen::multiply);
    r.advance(30);
    EXPECT_EQ(app.compositeLooks(), 1); // decided: not looked at again
}

TEST(AppBlack, AtMostSixtyCompositeLooksALaunch) {
    Rig r;
    r.storeSettings(true);
    r.storeVerdict();
    r.compositeOverride = mw::DefaultsValue(std::string("true"));
    // Captures that never decide.
    r.tweak = [](AppSystem &s) { s.overlay.capture = nullptr; };
    App &app = r.start();
    r.advance(1.1);
    EXPECT_EQ(app.compositeLooks(), 1);
    // 59 looks remain after the first, and 600 s must be enough for them. Landing on exactly 60
    // shows that the cap stopped them, not the end of the advance.
    r.advance(600);
    EXPECT_EQ(app.compositeLooks(), 60);
    // Nothing is scheduled any more, so the count stays at 60 because the checks ended, not
    // because the next one is far off.
    EXPECT_FALSE(app.compositeCheckPending());
    r.advance(30);
    EXPECT_EQ(app.compositeLooks(), 60);
    EXPECT_TRUE(app.compositeDecisions().empty());
}

} // namespace
} // namespace apptest

namespace apptest {
namespace {

TEST(AppBlack, TheKeepBlackFilterIsVerifiedOnceADisplay) {
    Rig r;
    App &app = r.startCorrecting();
    ASSERT_EQ(app.overlay()->reducers().size(), 2u);
    EXPECT_TRUE(app.filterCheckPending());
    r.advance(1.1);
    ASSERT_EQ(app.keepBlackDecisions().count(2), 1u);
    const KeepBlackSupport::Decision d = app.keepBlackDecisions().at(2);
    // The test accepts either outcome of the check. What it fixes is that the log line and the
    // kind of tint both agree with the decision.
    EXPECT_TRUE(d.settled);
    EXPECT_EQ(r.count(std::string("[corvex] keep black: verified ") + (d.available ? "yes" : "no")),
              1);
    // The blended tint is the fallback, so it is in use exactly when the keep-black filter turned
    // out not to be available.
    EXPECT_EQ(app.overlay()->usesBlendedTint(), !d.available);
    // A knob change updates the correction and could bring the check back. The yes and no lines
    // are added up so that a second verdict of either kind would fail the test.
    app.setKnob(0, 0.07);
    r.advance(2);
    EXPECT_EQ(r.count("[corvex] keep black: verified yes") +
                  r.count("[corvex] keep black: verified no"),
              1); // the display is decided
}

TEST(AppBlack, NothingToKeepBlackWithIsSaidOnce) {
    Rig r;
    r.storeSettings(true);
    r.storeVerdict();
    App &app = r.start();
    app.setKnob(0, 0.07);
    // The second change meets the same lack of a route as the first. The count of one below holds
    // only if the App remembers that it has said so.
    app.setKnob(0, 0.08);
    EXPECT_EQ(r.count("[corvex] keep black: unavailable — nothing verified multiplies here; black "
                      "untouched on the desktop"),
              1);
    EXPECT_FALSE(app.filterCheckPending());
}

} // namespace
} // namespace apptest
