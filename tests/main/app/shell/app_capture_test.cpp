// The App's screen-recording wait over the capture-access file double: who is asked, when, the
// wait's checks (real check children reading the file), the give-up, the grant that lets the
// probe run and the reopen after a quit from the settings.
#include "platform/screencapture/screen_capture.h"
#include "tests/main/app/shell/app_rig.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <fstream>

namespace apptest {
namespace {

const std::string kAsking = "[corvex] screen capture: nothing verified keeps black black here "
                            "and macOS has not allowed Screen Recording; asking";
const std::string kNotNow = "[corvex] screen capture: Not Now; this iMac's blacks stay "
                            "untouched until CorVex can look";
const std::string kGiveUp = "[corvex] screen capture: still not allowed after ten minutes; "
                            "CorVex asks again at its next start";
const std::string kGranted = "[corvex] screen capture: macOS allows it now; CorVex looks at "
                             "this iMac";
// The program's own name here is a plain x, so recognising the settings has to rest on the
// application bundle in the path.
const std::string kSettingsPath = "/System/Applications/System Settings.app/Contents/MacOS/x";

// The rig with access read from a file the test writes, and a check child that reads it.
struct CaptureRig : Rig {
    // The order of these members matters: env is initialised from file, and file from the base
    // rig's folder, so file has to be declared first.
    std::string file = (folder.path() / "access").string();
    mwtest::ScopedEnv env{MW_SCREEN_CAPTURE_ACCESS_ENV, file};

    CaptureRig() {
        // Access starts out denied, so the file already exists when the App or a check child first
        // reads it.
        setAccess(false);
        // The script's exit status is its answer: the last test succeeds when the word read is
        // granted and fails for denied.
        checkProgram =
            folder.script("access-check", "read w < '" + file + "'; [ \"$w\" = granted ]");
        // The App's own question goes through the real access function, which reads the same file
        // through the environment variable, so the App and its check children cannot disagree.
        tweak = [](AppSystem &s) {
            s.captureAllowed = [] { return mw_screen_capture_allowed(nullptr); };
        };
    }
    // The stream is a temporary that is flushed and closed at the end of this statement, so a
    // child started afterwards reads the whole word.
    void setAccess(bool granted) { std::ofstream(file) << (granted ? "granted\n" : "denied\n"); }
};

TEST(AppCapture, NeverAskedWhereNothingIsToBeLookedAt) {
    struct Case {
        const char *what;
        std::optional<std::string> model;
        bool verdict, granted;
    };
    // The ask needs a listed model, no verdict and no access. Every row takes away one of these
    // and leaves the other two in place.
    const Case cases[] = {
        {"another Mac", "iMac18,3", false, false},
        {"no model", std::nullopt, false, false},
        {"a verdict for this Mac", "iMac15,1", true, false},
        {"allowed already", "iMac15,1", false, true},
    };
    for (const Case &c : cases) {
        CaptureRig r;
        r.model = c.model;
        r.setAccess(c.granted);
        r.storeSettings(true);
        if (c.verdict) r.storeVerdict();
        App &app = r.start();
        // Five seconds outlasts the three-second delay before the ask, so an ask that was merely
        // pending would show up here.
        r.advance(5);
        EXPECT_EQ(app.captureWindow(), nullptr) << c.what;
        EXPECT_EQ(r.count(kAsking), 0) << c.what;
        EXPECT_FALSE(app.makeMenuState().offersCapture) << c.what;
    }
}

TEST(AppCapture, AskedThreeSecondsLaterAndNotNowKeepsItAway) {
    CaptureRig r;
    r.storeSettings(true);
    App &app = r.start();
    EXPECT_TRUE(app.makeMenuState().offersCapture);
    EXPECT_TRUE(app.captureAskPending());
    r.advance(2.9);
    EXPECT_EQ(app.captureWindow(), nullptr);
    // The panel is opened just before the ask is due. Unlike a test screen, it does not hold the
    // ask back; the ask closes it.
    app.openPanel();
    r.advance(0.2);
    ASSERT_NE(app.captureWindow(), nullptr);
    EXPECT_FALSE(r.panel->shown); // the ask closes the panel
    EXPECT_TRUE(app.captureWindow()->isVisible());
    EXPECT_EQ(app.captureWindow()->openButton->title(), "Open System Preferences");
    EXPECT_EQ(r.count(kAsking), 1);

    app.captureWindow()->notNowButton->performClick();
    r.advance(0.1);
    EXPECT_EQ(app.captureWindow(), nullptr);
    EXPECT_EQ(r.count(kNotNow), 1);
    EXPECT_FALSE(app.captureWaiting());
    // A refresh is where the App considers asking, so it is called here to show that Not Now also
    // holds against it.
    app.refresh();
    r.advance(10);
    EXPECT_EQ(app.captureWindow(), nullptr); // not again by itself
    EXPECT_TRUE(app.makeMenuState().offersCapture);
    // Asking from the menu skips the three-second delay: the window is there right after the call,
    // and the line is logged a second time.
    app.menuActions().askScreenCapture(); // the menu can still ask
    EXPECT_NE(app.captureWindow(), nullptr);
    EXPECT_EQ(r.count(kAsking), 2);
}

TEST(AppCapture, NotAskedWhileSomethingElseIsOnScreen) {
    CaptureRig r;
    r.storeSettings(true);
    App &app = r.start();
    app.showTestScreen(1);
    r.advance(3.1);
    EXPECT_EQ(app.captureWindow(), nullptr);
    // An ask that was held back must not count as made, or the launch's one automatic ask would be
    // used up without anyone seeing it.
    EXPECT_FALSE(app.captureAsked());
    app.showTestScreen(0); // its refresh considers it again
    r.advance(3.1);
    EXPECT_NE(app.captureWindow(), nullptr);
}

TEST(AppCapture, TheWaitChecksEveryTwoSecondsUntilTheGrant) {
    CaptureRig r;
    r.storeSettings(true);
    App &app = r.start();
    EXPECT_TRUE(app.probeTried()); // no access: no probe for now
    app.askScreenCapture();
    // The wait begins with this button, not with the window's appearance, so the two-second steps
    // below count from the click.
    app.captureWindow()->openButton->performClick();
    EXPECT_EQ(r.opens, 1);
    EXPECT_TRUE(app.captureWaiting());
    EXPECT_FALSE(app.makeMenuState().offersCapture); // waiting
    r.advance(1.9);
    EXPECT_EQ(r.checks, 0);
    r.advance(0.2);
    EXPECT_EQ(r.checks, 1);
    // The check is a real child process that ends in real time. Waiting for it here lets its
    // answer arrive before the clock reaches the next check.
    ASSERT_TRUE(r.until([&] { return !app.captureChecking(); }));
    EXPECT_TRUE(app.captureWaiting()); // denied: the wait goes on
    r.advance(2);
    EXPECT_EQ(r.checks, 2);
    ASSERT_TRUE(r.until([&] { return !app.captureChecking(); }));

    // The file changes between two checks, so the third one, due 6 s after the click, is the first
    // that can see the grant.
    r.setAccess(true);
    r.advance(2);
    ASSERT_TRUE(r.until([&] { return !app.captureWaiting(); }));
    EXPECT_TRUE(app.captureAllowed());
    EXPECT_EQ(r.count(kGranted), 1);
    EXPECT_FALSE(app.probeTried()); // the grant clears it
    EXPECT_TRUE(app.probeStartPending());
    // The grant starts the probe's three-second delay afresh, so one more advance past it gives
    // the first probe of this launch.
    r.advance(3.1);
    EXPECT_EQ(r.probes, 1);
}

TEST(AppCapture, TheWaitGivesUpAfterTenMinutes) {
    CaptureRig r;
    r.storeSettings(true);
    App &app = r.start();
    app.askScreenCapture();
    app.captureWindow()->openButton->performClick();
    // Each step is one check interval, and 301 steps reach 602 s. The bound also means that a wait
    // which never gives up fails the expectations below instead of looping for ever.
    for (int tick = 0; tick < 301 && app.captureWaiting(); ++tick) {
        r.advance(2);
        ASSERT_TRUE(r.until([&] { return !app.captureChecking(); }));
    }
    EXPECT_FALSE(app.captureWaiting());
    EXPECT_EQ(r.checks, 300); // at 2 s … 600 s; at 602 s it gives up
    EXPECT_EQ(r.count(kGiveUp), 1);
    // Ten more seconds would hold five checks if the timer were still running.
    r.advance(10);
    EXPECT_EQ(r.checks, 300);
    app.refresh();
    r.advance(5);
    EXPECT_EQ(app.captureWindow(), nullptr); // asked already this launch
}

TEST(AppCapture, ReopensOnlyWhenTheSettingsQuitItDuringOrSoonAfterTheWait) {
    struct Case {
        const char *what;
        bool open, grant;
        double later;
        const char *sender;
        int reopens;
    };
    // The last two rows bracket the ten minutes after a grant during which a quit by the settings
    // still leads to a reopen: 599 s is inside, 601 s is outside.
    const Case cases[] = {
        {"waiting, the settings", true, false, 0, "settings", 1},
        {"waiting, another process", true, false, 0, "other", 0},
        {"waiting, no sender", true, false, 0, nullptr, 0},
        {"never asked", false, false, 0, "settings", 0},
        {"599 s after the grant", true, true, 599, "settings", 1},
        {"601 s after the grant", true, true, 601, "settings", 0},
    };
    for (const Case &c : cases) {
        CaptureRig r;
        // The process numbers are made up. The rig's table gives the path for each, so no such
        // process has to exist.
        r.senders[4242] = kSettingsPath;
        r.senders[4343] = "/usr/bin/kill";
        r.storeSettings(true);
        r.storeVerdict(); // no probe in the way
        App &app = r.start();
        if (c.open) {
            app.askScreenCapture();
            app.captureWindow()->openButton->performClick();
        }
        if (c.grant) {
            r.setAccess(true);
            // Two seconds brings one check, whose child reads the new word. The row's later time
            // is then counted from the grant.
            r.advance(2);
            ASSERT_TRUE(r.until([&] { return app.captureAllowed(); })) << c.what;
            r.advance(c.later);
        }
        // The null case has to be tested first, because building a std::string from a null pointer
        // is undefined.
        const pid_t sender = !c.sender ? 0 : std::string(c.sender) == "settings" ? 4242 : 4343;
        // Quitting is allowed in every row; the sender only decides whether a reopen is arranged
        // as well.
        EXPECT_TRUE(app.applicationShouldTerminate(sender)) << c.what;
        EXPECT_EQ(r.reopens, c.reopens) << c.what;
    }
}

} // namespace
} // namespace apptest
