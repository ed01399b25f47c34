// The App's start, its refresh and fades, the receiver's picture, the menu state and the keys.
#include "tests/main/app/shell/app_rig.h"

#include <gtest/gtest.h>

namespace apptest {
namespace {

using mw::ui::Event;

// Each row gives what a start finds and what it must lead to. The default for enabled depends on
// both the model and a built-in screen: with nothing stored it is on for iMac15,1 with its panel,
// but off for iMac18,3 and for iMac17,1 with only an external screen.
TEST(AppLaunch, EachStartTakesItsPath) {
    struct Case {
        const char *what;
        std::optional<std::string> model;
        bool builtIn;
        std::optional<bool> stored; // the stored settings' enabled, none: nothing stored
        bool seen;                  // "corvex.firstRunSeen"
        bool termsOwed, receiverInstalled, loginAgent;
        // Expected:
        bool enabled, card, panel, terms;
    };
    const Case cases[] = {
        {"first start on an affected iMac",
         "iMac15,1",
         true,
         {},
         false,
         false,
         false,
         false,
         true,
         true,
         false,
         false},
        {"first start on another Mac",
         "iMac18,3",
         true,
         {},
         false,
         false,
         false,
         false,
         false,
         true,
         false,
         false},
        {"no built-in screen",
         "iMac17,1",
         false,
         {},
         false,
         false,
         false,
         false,
         false,
         true,
         false,
         false},
        {"seen, nothing stored",
         "iMac15,1",
         true,
         {},
         true,
         false,
         false,
         false,
         true,
         false,
         true,
         false},
        {"stored settings", "iMac15,1", true, false, false, false, false, false, false, false,
         false, false},
        {"older terms, no receiver", "iMac15,1", true, true, true, true, false, true, true, false,
         false, true},
        {"older terms, receiver installed", "iMac15,1", true, true, true, true, true, false, true,
         false, false, false},
    };
    for (const Case &c : cases) {
        Rig r;
        r.model = c.model;
        // The only screen left is an external one, so the overlay has to settle for it, as the
        // check on its screen name shows.
        if (!c.builtIn) r.server.setScreens({screenOf("external", 1, false)});
        if (c.stored) r.storeSettings(*c.stored);
        if (c.seen) r.domain.set(FirstRunLifecycle::seenKey, mw::DefaultsValue(true));
        r.neighbours.termsOwed = c.termsOwed;
        r.neighbours.receiverInstalled = c.receiverInstalled;
        r.loginAgent = c.loginAgent;
        // A stored verdict keeps the probe and the screen-recording ask out of these cases.
        r.storeVerdict();
        // The App is made but not launched yet. The checks up to launch() therefore show that
        // loading, the defaults and the migration belong to construction.
        App &app = r.make();
        EXPECT_EQ(app.hadSavedSettings(), c.stored.has_value()) << c.what;
        EXPECT_EQ(app.settings().enabled, c.enabled) << c.what;
        EXPECT_EQ(app.settings().blend, false) << c.what;
        EXPECT_EQ(app.settings().keepBlackMigrated, true) << c.what;
        app.launch();
        EXPECT_EQ(r.calls_("card make"), 0) << c.what << ": the card waits for the next pass";
        mw_main_queue_run(r.queue);
        // The card must have been made once and be showing. In rows without a card the whole
        // condition has to be false.
        EXPECT_EQ(r.calls_("card make") == 1 && r.neighbours.card->shown, c.card) << c.what;
        EXPECT_EQ(r.panel->shown, c.panel) << c.what;
        EXPECT_EQ(r.calls_("terms present"), c.terms ? 1 : 0) << c.what;
        // A login agent that is already there gets written again, once. Where there is none, the
        // start must not create one.
        EXPECT_EQ(r.loginWrites, c.loginAgent ? 1 : 0) << c.what;
        // The migration is marked as done even when there was no record to migrate.
        if (!c.stored) {
            EXPECT_EQ(r.domain.boolValue(Settings::keepBlackMigrationKey), true) << c.what;
        }
        ASSERT_TRUE(app.overlay()) << c.what;
        EXPECT_EQ(app.overlay()->screen().name, c.builtIn ? "panel" : "external") << c.what;
        EXPECT_EQ(r.calls_("updater offers on"), 1) << c.what;
        ASSERT_TRUE(r.panel->state) << c.what;
        EXPECT_EQ(r.item->disabled, !c.enabled) << c.what;
    }
}

// The blend goes in memory from the start; the stored record follows with the next change.
TEST(AppLaunch, AnUnmigratedRecordLosesItsBlend) {
    Rig r;
    r.storeVerdict();
    Settings s;
    // This record is saved without keepBlackMigrated being set, which is what makes the App treat
    // its blend as left over from before the migration.
    s.enabled = true;
    s.blend = true;
    ASSERT_TRUE(s.save(r.domain));
    App &app = r.start();
    EXPECT_EQ(app.settings().blend, false);
    EXPECT_EQ(r.domain.boolValue(Settings::keepBlackMigrationKey), true);
    // Any saved change would do. Care has nothing to do with the blend, but saving writes the
    // whole settings, and so the cleared blend reaches the store.
    app.setCare(true);
    ASSERT_TRUE(Settings::load(r.domain));
    EXPECT_EQ(Settings::load(r.domain)->blend, false);
    EXPECT_EQ(Settings::load(r.domain)->keepBlackMigrated, true);
}

// The one-second look at the receiver's picture.
TEST(AppRefresh, TheReceiverPausesTheCorrectionAndTheDecisions) {
    Rig r;
    App &app = r.startCorrecting();
    ASSERT_TRUE(app.overlay());
    // The reference is used through the whole test, so the App must hide and show this same window
    // and not build a new overlay.
    mw::ui::Window &w = app.overlay()->window();
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(r.panel->state->status, MenuState::Status::correcting);

    r.covers = true;
    // 0.9 s falls short of the one-second look and 1.1 s is past it, so the change is noticed by
    // the timer and not at once.
    r.advance(0.9);
    EXPECT_FALSE(app.receiverFullScreen()); // not looked at yet
    r.advance(0.2);
    EXPECT_TRUE(app.receiverFullScreen());
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(r.panel->state->status, MenuState::Status::paused);
    // Care is told to hold off too, so covering the screen pauses more than the correction.
    EXPECT_TRUE(r.care->holdOff());
    r.covers = false;
    r.advance(1);
    EXPECT_FALSE(app.receiverFullScreen());
    EXPECT_TRUE(w.isVisible());
}

TEST(AppRefresh, TurningOffFadesForSevenTenthsOfASecond) {
    Rig r;
    App &app = r.startCorrecting();
    mw::ui::Window &w = app.overlay()->window();
    app.setEnabled(false);
    EXPECT_TRUE(app.fading());
    EXPECT_EQ(Settings::load(r.domain)->enabled, false); // saved at once
    r.frames(40);                                        // 0.67 s
    EXPECT_TRUE(app.fading());
    EXPECT_TRUE(w.isVisible());
    // 44 frames at 60 a second make 0.73 s, just past the fade's 0.7 s. The window may be hidden
    // only now: hiding it earlier would cut the fade short.
    r.frames(4);
    EXPECT_FALSE(app.fading());
    EXPECT_FALSE(w.isVisible());
}

TEST(AppRefresh, NoFadeWithReduceMotionWhileCoveredOrForAKnob) {
    {
        Rig r;
        App &app = r.startCorrecting();
        // The override has to be in place before the switch, since setEnabled decides on the spot
        // whether to fade.
        mw::ui::setReduceMotionOverride(true);
        app.setEnabled(false);
        EXPECT_FALSE(app.fading());
        EXPECT_FALSE(app.overlay()->window().isVisible());
    }
    {
        Rig r;
        App &app = r.startCorrecting();
        r.covers = true;
        // The App learns of the cover at its one-second look. Without this advance it would still
        // believe the screen uncovered and would fade.
        r.advance(1.1);
        app.setEnabled(false);
        EXPECT_FALSE(app.fading());
        EXPECT_FALSE(app.overlay()->window().isVisible());
    }
    {
        Rig r;
        App &app = r.startCorrecting();
        // Knob 4 stands for lessRed. A knob follows the hand, so its value applies and is saved at
        // once, without an animation.
        app.setKnob(4, 0.3);
        EXPECT_FALSE(app.fading());
        EXPECT_DOUBLE_EQ(app.settings().lessRed, 0.3);
        EXPECT_DOUBLE_EQ(Settings::load(r.domain)->lessRed, 0.3);
    }
}

TEST(AppRefresh, ASecondToggleFadesOnFromWhereTheFirstStood) {
    Rig r;
    App &app = r.startCorrecting();
    app.setEnabled(false);
    r.frames(20);
    ASSERT_TRUE(app.overlay()->fadeShown());
    // This is a copy on purpose: the second toggle starts a new fade, and a reference would follow
    // it and make the comparison below meaningless.
    const Overlay::Cells midway = *app.overlay()->fadeShown();
    const double strongest = *std::max_element(midway.red.begin(), midway.red.end());
    // The midpoint must not be empty already, or the equality below would hold for two blank fades
    // and prove nothing.
    EXPECT_GT(strongest, 0);
    app.setEnabled(true);
    ASSERT_TRUE(app.fading());
    ASSERT_TRUE(app.overlay()->fadeShown());
    // No frame runs between the toggle and this check, so the new fade must show exactly the cells
    // at which the old one stood. A jump to full or to zero would be a visible flash.
    EXPECT_EQ(app.overlay()->fadeShown()->red, midway.red);
    r.frames(50);
    EXPECT_FALSE(app.fading());
    EXPECT_TRUE(app.overlay()->window().isVisible());
}

TEST(AppMenuState, StatusOrder) {
    struct Case {
        const char *what;
        bool enabled, covers, resting, holdsBlack;
        MenuState::Status status;
    };
    // The rows fix the precedence: paused beats resting, resting beats off, and correcting is what
    // remains when none of them applies.
    const Case cases[] = {
        {"on", true, false, false, false, MenuState::Status::correcting},
        {"off", false, false, false, false, MenuState::Status::off},
        {"covered beats resting", true, true, true, false, MenuState::Status::paused},
        {"resting beats off", false, false, true, false, MenuState::Status::resting},
        {"holding black reads off", true, false, false, true, MenuState::Status::off},
    };
    for (const Case &c : cases) {
        Rig r;
        r.storeSettings(c.enabled);
        // Holding black is produced by a verdict without a route; the other rows get a route and
        // can correct.
        r.storeVerdict(c.holdsBlack ? std::nullopt : std::optional<std::string>(kBackdropRoute));
        r.covers = c.covers;
        // The cover is set before the start and no time passes afterwards, so the paused row also
        // shows that the App looks once while starting and does not wait for its timer.
        App &app = r.start();
        // This is set after the start, so makeMenuState has to ask care for its present state and
        // not use one remembered earlier.
        r.care->resting = c.resting;
        const MenuState m = app.makeMenuState();
        EXPECT_EQ(m.status, c.status) << c.what;
        EXPECT_EQ(m.holdsBlack, c.holdsBlack) << c.what;
        // The switch keeps its own value: in the holding-black row the status reads off while
        // enabled stays true.
        EXPECT_EQ(m.enabled, c.enabled) << c.what;
    }
}

TEST(AppMenuState, CalibrationDetail) {
    struct Case {
        std::optional<double> residual;
        double red, blue;
        std::string detail;
    };
    // Percentages round to the nearest whole with halves going up: 0.015 gives 2 and 0.125 gives
    // 13. The residual never reads below 1, so 0.004 says 1% and not 0%. A residual, when there is
    // one, takes the place of the red and blue text.
    const Case cases[] = {
        {0.004, 0.2, 0, "Within 1% of the middle"},
        {0.014, 0.2, 0, "Within 1% of the middle"},
        {0.015, 0.2, 0, "Within 2% of the middle"},
        {0.2, 0.2, 0, "Within 20% of the middle"},
        {{}, 0.125, 0, "Up to 13% less red"},
        {{}, 0.125, 0.034, "Up to 13% less red, 3% less blue"},
    };
    for (const Case &c : cases) {
        Rig r;
        Settings s;
        s.enabled = true;
        // Marked as migrated, so that the start takes this record as it is.
        s.keepBlackMigrated = true;
        s.map = CorrectionMap::zeroed();
        // One cell of each colour is set in a map of zeros, so the text has to report the
        // strongest cell; an average would come out far lower.
        s.map->red[7] = c.red;
        s.map->blue[9] = c.blue;
        s.residual = c.residual;
        s.calibratedAt = Date{5};
        ASSERT_TRUE(s.save(r.domain));
        r.storeVerdict();
        App &app = r.start();
        const MenuState m = app.makeMenuState();
        EXPECT_TRUE(m.calibrated);
        EXPECT_EQ(m.calibratedAt, Date{5});
        EXPECT_EQ(m.calibrationDetail, c.detail);
        EXPECT_EQ(m.knobs.size(), 7u);
    }
}

TEST(AppKeys, EscapeEndsTheTopmostThingFirst) {
    Rig r;
    r.storeVerdict();
    App &app = r.start(); // first start: the card
    ASSERT_TRUE(app.firstRunCardExists());
    // handleKeyDown hands back an event it does not use and returns nothing for one it has taken.
    // EXPECT_FALSE below therefore means that the key was swallowed.
    const Event escape = Event::key(Event::Type::keyDown, mw::ui::KeyCode::escape);
    EXPECT_TRUE(app.beginCalibration());
    ASSERT_TRUE(app.flowRuns());
    // Calibration first: only the flow ends.
    EXPECT_FALSE(app.handleKeyDown(escape));
    EXPECT_FALSE(app.flowRuns());
    // The panel's request is handled through the main queue, so the card appears on this pass and
    // not inside the key handler.
    mw_main_queue_run(r.queue);
    // The first run asked for the panel after its calibration: a card on page 1.
    ASSERT_TRUE(app.firstRunCardExists());
    EXPECT_EQ(r.neighbours.card->request.page, 1);
    EXPECT_FALSE(app.handleKeyDown(escape));
    EXPECT_FALSE(app.firstRunCardExists());
    EXPECT_TRUE(r.panel->shown);
    app.showTestScreen(1);
    EXPECT_FALSE(app.handleKeyDown(escape));
    EXPECT_EQ(app.testScreen(), nullptr);
    // The panel was open beneath the test screen and must survive this press; the next one closes
    // it.
    EXPECT_TRUE(r.panel->shown);
    EXPECT_FALSE(app.handleKeyDown(escape));
    EXPECT_FALSE(r.panel->shown);
    EXPECT_TRUE(app.handleKeyDown(escape)); // nothing left: passed on
}

TEST(AppKeys, CommandKeysOnlyWithExactlyCommand) {
    struct Case {
        const char *what;
        bool panel, prefs;
        std::string chars;
        uint32_t flags;
        bool swallowed;
        int terminates;
        bool prefsAfter, panelAfter;
    };
    const uint32_t cmd = mw::ui::Modifier::command;
    const uint32_t shift = mw::ui::Modifier::shift;
    const uint32_t caps = mw::ui::Modifier::capsLock;
    // Modifiers have to equal Command alone: Shift or Caps Lock spoils the match, while the extra
    // 0x8 bit is masked out first. Quit also needs the panel or the preferences in front, and ⌘W
    // works for the preferences alone.
    const Case cases[] = {
        {"⌘, with the panel", true, false, ",", cmd, true, 0, true, false},
        {"⌘Q with the panel", true, false, "q", cmd, true, 1, false, true},
        {"⌘Q with the preferences", false, true, "q", cmd, true, 1, true, false},
        {"⌘Q with nothing in front", false, false, "q", cmd, false, 0, false, false},
        {"⌘W closes the preferences", false, true, "w", cmd, true, 0, false, false},
        {"⌘W without the preferences", true, false, "w", cmd, false, 0, false, true},
        {"⇧⌘Q", true, false, "Q", cmd | shift, false, 0, false, true},
        {"⌘Q with caps lock", true, false, "q", cmd | caps, false, 0, false, true},
        {"Q alone", true, false, "q", 0, false, 0, false, true},
        {"device-dependent bits do not count", true, false, "q", cmd | 0x8, true, 1, false, true},
        {"⌘X", true, false, "x", cmd, false, 0, false, true},
    };
    for (const Case &c : cases) {
        Rig r;
        r.storeSettings(true);
        r.storeVerdict();
        App &app = r.start();
        if (c.panel) app.openPanel();
        if (c.prefs) r.neighbours.preferences->show(PreferencesPane::general);
        // The key code is 12 in every row, whatever the character, so the shortcuts must be
        // matched by their characters.
        const Event e = Event::key(Event::Type::keyDown, 12, c.chars, c.flags);
        EXPECT_EQ(!app.handleKeyDown(e).has_value(), c.swallowed) << c.what;
        EXPECT_EQ(r.terminates, c.terminates) << c.what;
        EXPECT_EQ(r.neighbours.preferences->visible, c.prefsAfter) << c.what;
        EXPECT_EQ(r.panel->shown, c.panelAfter) << c.what;
    }
}

TEST(AppActions, TheTrayItemsClicksAndContextMenu) {
    Rig r;
    r.storeSettings(true);
    r.storeVerdict();
    App &app = r.start();
    app.statusClicked(false);
    EXPECT_TRUE(r.panel->shown);
    // The argument chooses between the two: false opens the panel, true brings up the context
    // menu.
    app.statusClicked(true);
    EXPECT_FALSE(r.panel->shown); // closed before the menu
    // The size is asserted, not just expected, because the lines below index into the menu.
    ASSERT_EQ(r.panel->menu.size(), 7u);
    EXPECT_EQ(r.panel->menu[0].title, "Turn CorVex Off");
    EXPECT_TRUE(r.panel->menu[1].separator);
    EXPECT_EQ(r.panel->menu[2].title, "Calibrate…");
    EXPECT_TRUE(r.panel->menu[2].enabled);
    EXPECT_EQ(r.panel->menu[3].keyEquivalent, ",");
    EXPECT_EQ(r.panel->menu[5].title, "About CorVex");
    EXPECT_EQ(r.panel->menu[6].title, "Quit CorVex");
    r.panel->choose(0);
    EXPECT_FALSE(app.settings().enabled);
    r.panel->choose(6);
    EXPECT_EQ(r.terminates, 1);
    // The correction was turned off through the menu above, hence the new title. The cover is what
    // disables Calibrate, as a calibration needs the screen to itself.
    r.covers = true;
    r.advance(1.1);
    app.statusClicked(true);
    EXPECT_EQ(r.panel->menu[0].title, "Turn CorVex On");
    EXPECT_FALSE(r.panel->menu[2].enabled);
}

TEST(AppActions, TheCalibrateURLStartsOneCalibration) {
    Rig r;
    r.storeSettings(true);
    r.storeVerdict();
    App &app = r.start();
    // Each of these misses in its own way: an added query, a different host and a foreign scheme.
    // A loose comparison would let one of them start a calibration.
    app.openURLs({"local-corvex://calibrate?x=1", "local-corvex://other", "https://calibrate"});
    EXPECT_EQ(r.calls_("flow make"), 0);
    // A trailing slash is accepted and means the same as the bare address.
    app.openURLs({"local-corvex://calibrate/"});
    EXPECT_EQ(r.calls_("flow start"), 1);
    // This address is valid, so the count stays at one because a flow is already running, not
    // because the link was refused.
    app.openURLs({"local-corvex://calibrate"});
    EXPECT_EQ(r.calls_("flow make"), 1); // one runs already
    EXPECT_TRUE(app.overlay()->tintAllowed());
}

TEST(AppActions, WithoutAFlowACalibrationSaysSoAndDoesNotStart) {
    Rig r;
    r.neighbours.withFlow = false;
    r.storeSettings(true);
    r.storeVerdict();
    App &app = r.start();
    // The test screen is up to show the order of steps: it is taken down even though the
    // calibration then turns out to be impossible.
    app.showTestScreen(2);
    EXPECT_FALSE(app.beginCalibration());
    EXPECT_EQ(app.testScreen(), nullptr); // switched off first
    EXPECT_EQ(r.count("[corvex] calibration: not built yet"), 1);
    // Asking for a calibration marks the first run as seen even when none could start.
    EXPECT_EQ(r.domain.boolValue(FirstRunLifecycle::seenKey), true);
}

TEST(AppActions, TestColoursAndTheTintTheyAllow) {
    Rig r;
    r.storeSettings(true);
    r.storeVerdict();
    App &app = r.start();
    // Indexed by the choice: white at 1, grey at 2, black at 3. Entry 0 is not read, because the
    // loop continues before the colour check.
    const double expected[] = {0, 1, 0.6, 0};
    for (int choice : {1, 2, 3, 0}) {
        app.showTestScreen(choice);
        EXPECT_EQ(app.testChoice(), choice);
        EXPECT_EQ(app.overlay()->tintAllowed(), choice == 1 || choice == 2) << choice;
        // While a test screen is up the panel drops beneath the overlay's level, and choice 0 has
        // to put it back.
        EXPECT_EQ(r.panel->level, choice ? Overlay::underLevel : 101) << choice;
        EXPECT_EQ(r.neighbours.preferences->raised, choice != 0) << choice;
        if (choice == 0) {
            EXPECT_EQ(app.testScreen(), nullptr);
            continue;
        }
        ASSERT_NE(app.testScreen(), nullptr);
        EXPECT_EQ(app.testScreen()->level(), Overlay::testScreenLevel);
        EXPECT_DOUBLE_EQ(app.testScreen()->backgroundColour().r, expected[choice]);
        EXPECT_EQ(app.testScreen()->frame(), app.overlay()->screen().frame);
    }
    // A click on the test screen ends it on the next pass.
    app.showTestScreen(1);
    // The click arrives in a view of the very window it ends. Closing is left to the next pass so
    // that the window is not destroyed while its own handler is still running.
    app.testScreen()->contentView()->mouseDown(Event::mouse(Event::Type::leftMouseDown, {5, 5}));
    EXPECT_NE(app.testScreen(), nullptr);
    mw_main_queue_run(r.queue);
    EXPECT_EQ(app.testScreen(), nullptr);
}

TEST(AppQuit, TerminateStopsTheWorkAndCare) {
    Rig r;
    r.storeSettings(true);
    App &app = r.start(); // the probe is due in 3 s
    EXPECT_TRUE(app.probeStartPending());
    EXPECT_TRUE(app.applicationShouldTerminate(0));
    // Being allowed to quit stops nothing yet; this second call is what cancels the pending probe
    // and stops care.
    app.applicationWillTerminate();
    EXPECT_FALSE(app.probeStartPending());
    EXPECT_EQ(r.calls_("care stop"), 1);
    // The probe would have come due at 3 s, so this advance would expose a timer that outlived the
    // quit.
    r.advance(4);
    EXPECT_EQ(r.probes, 0);
    // Returning false says that the App has dealt with the reopen itself, which it does by showing
    // the panel.
    EXPECT_FALSE(app.applicationShouldHandleReopen());
    EXPECT_TRUE(r.panel->shown);
}

} // namespace
} // namespace apptest

namespace apptest {
namespace {

TEST(AppFirstRun, TheCardsCalibrateAndDismiss) {
    {
        Rig r;
        // With a route in the verdict a correction is possible, so the card offers a calibration.
        r.storeVerdict(kBackdropRoute);
        App &app = r.start();
        ASSERT_TRUE(app.firstRunCardExists());
        EXPECT_EQ(r.neighbours.card->request.offer, FirstRunOffer::calibrate);
        EXPECT_TRUE(r.neighbours.card->request.correctionOn);
        r.neighbours.card->request.actions.calibrate();
        EXPECT_TRUE(app.flowRuns());
        EXPECT_FALSE(app.firstRunCardExists());
        EXPECT_EQ(r.domain.boolValue(FirstRunLifecycle::seenKey), true);
    }
    {
        Rig r;
        r.storeVerdict();
        // Without a flow the card's button cannot lead to a calibration, and the user must still
        // end up somewhere.
        r.neighbours.withFlow = false;
        App &app = r.start();
        r.neighbours.card->request.actions.calibrate(); // cannot start: the panel instead
        EXPECT_TRUE(r.panel->shown);
        // The wish to open the panel afterwards is dropped as well. Left set, it would still be
        // waiting when some later calibration ended.
        EXPECT_FALSE(app.firstRunLifecycle().opensPanelAfterCalibration);
    }
    {
        Rig r;
        r.storeVerdict();
        App &app = r.start();
        r.neighbours.card->request.actions.setCare(true);
        EXPECT_EQ(app.settings().care, true);
        r.neighbours.card->request.actions.dismiss();
        // The card's dismissal is followed through on the main queue, so the results are checked
        // after a pass.
        mw_main_queue_run(r.queue);
        EXPECT_FALSE(app.firstRunCardExists());
        EXPECT_TRUE(r.panel->shown);
        EXPECT_EQ(r.domain.boolValue(FirstRunLifecycle::seenKey), true);
    }
}

TEST(AppFirstRun, TheCardHidesWhileTheReceiverCovers) {
    Rig r;
    r.storeVerdict();
    App &app = r.start();
    ASSERT_TRUE(r.neighbours.card->shown);
    r.covers = true;
    r.advance(1.1);
    EXPECT_FALSE(r.neighbours.card->shown);
    r.covers = false;
    r.advance(1);
    EXPECT_TRUE(r.neighbours.card->shown);
    // Hiding is not dismissing: the first run stays pending throughout, which is why the card can
    // come back once the cover is gone.
    EXPECT_TRUE(app.firstRunLifecycle().pending);
}

} // namespace
} // namespace apptest

namespace apptest {
namespace {

TEST(AppFlowSettings, ReadWriteFadeAndSettle) {
    Rig r;
    App &app = r.startCorrecting();
    ASSERT_TRUE(app.beginCalibration());
    // The callbacks are copied out of the flow, because the test goes on using them after the flow
    // has closed and the App is gone.
    const FlowSettingsCallbacks cb = r.neighbours.flow->settings; // outlives the flow
    Settings s = cb.read();
    EXPECT_EQ(s, app.settings());
    s.lessRed = 0.25;
    // Write saves and applies at once. The same kind of change through fade, below, saves too but
    // moves there gradually.
    cb.write(s);
    EXPECT_DOUBLE_EQ(Settings::load(r.domain)->lessRed, 0.25);
    EXPECT_FALSE(app.fading());
    s.lessBlue = 0.1;
    cb.fade(s, CorVexMotion::pinkSettle());
    EXPECT_TRUE(app.fading());
    EXPECT_DOUBLE_EQ(Settings::load(r.domain)->lessBlue, 0.1);
    // 120 frames are two seconds at 60 a second, enough for this motion to run out.
    r.frames(120);
    EXPECT_FALSE(app.fading());
    Settings preview = app.settings();
    preview.lessRed = 0.4;
    // Settle animates towards a preview and leaves the store alone, so the saved 0.25 must survive
    // although 0.4 is on its way to the screen.
    cb.settle(preview, CorVexMotion::pinkFinish());
    EXPECT_TRUE(app.fading());
    EXPECT_DOUBLE_EQ(Settings::load(r.domain)->lessRed, 0.25) << "settling saves nothing";
    r.frames(120);
    EXPECT_FALSE(app.fading());
    r.neighbours.flow->close();
    mw_main_queue_run(r.queue);
    EXPECT_FALSE(app.flowRuns());
    // A callback may be called after the App is destroyed, so it has to notice that and must not
    // reach through a dangling pointer.
    r.app.reset();
    EXPECT_EQ(cb.read(), Settings::defaults()) << "the App gone: the defaults";
}

} // namespace
} // namespace apptest
