/*
 * Tests the first run from its stored flags up to the card on screen. The lifecycle decides
 * whether the card may show and records that it was seen, the actions make sure an offer is
 * answered once, and the card turns buttons and Escape into calls on its hooks. A calibrate offer
 * has a welcome page, 0, and a menu bar page, 1, with two switches; the other offer has a single
 * small card. The fixture wires the hooks to a list of strings, so the tests compare both which
 * hooks ran and in what order.
 */
#include "main/windows/first_run_card.h"

#include "main/foundation/first_run_lifecycle.h"
#include "platform/ui/offscreen_server.h"
#include "tests/main/windows/temp_folder.h"
#include "tests/support/ui_fonts.h"

#include <gtest/gtest.h>

namespace corvex {
namespace {

using FirstRun::Offer;
using mw::ui::Rect;

TEST(FirstRun, LifecycleOverOneFirstRun) {
    windowstest::TempFolder folder;
    mw::DefaultsStore store(folder.path());
    mw::DefaultsDomain d(store, "app.corvex.test");
    FirstRunLifecycle life;
    // Reads the domain afresh at each call, so it reports what was written there; a missing key
    // counts as false.
    auto seen = [&] { return d.boolValue("corvex.firstRunSeen").value_or(false); };
    life.calibrationStarted(d); // not pending: nothing, nothing written
    EXPECT_FALSE(life.opensPanelAfterCalibration);
    EXPECT_FALSE(d.get("corvex.firstRunSeen"));
    life.pending = true; // card made and wired
    // Being covered holds the card back without ending the first run: pending stays set, so
    // uncovering is enough to let it show.
    life.receiverCovered = true;
    EXPECT_FALSE(life.shouldShowCard());
    life.receiverCovered = false;
    EXPECT_TRUE(life.shouldShowCard());
    // With the run pending, starting a calibration ends it, stores the seen flag and leaves a
    // request to open the panel afterwards.
    life.calibrationStarted(d);
    EXPECT_FALSE(life.pending);
    EXPECT_TRUE(life.opensPanelAfterCalibration);
    EXPECT_TRUE(seen());
    // Taking the request also clears it, so the panel opens once per calibration and the second
    // call gets false.
    EXPECT_TRUE(life.takeOpensPanelAfterCalibration());
    EXPECT_FALSE(life.takeOpensPanelAfterCalibration());
    life.pending = true;
    life.markSeen(d);
    EXPECT_FALSE(life.pending);
    EXPECT_TRUE(seen());
    // Either argument being true is enough to keep the card away at launch.
    EXPECT_TRUE(FirstRun::showsAtLaunch(false, false));
    EXPECT_FALSE(FirstRun::showsAtLaunch(true, false));
    EXPECT_FALSE(FirstRun::showsAtLaunch(false, true));
    EXPECT_EQ(FirstRun::offerFor(true), Offer::calibrate);
    EXPECT_EQ(FirstRun::offerFor(false), Offer::notNeeded);
}

TEST(FirstRun, ActionsResolveOnce) {
    for (Offer offer : {Offer::calibrate, Offer::notNeeded}) {
        FirstRun::Actions a;
        a.offer = offer;
        int calibrates = 0, dismisses = 0;
        a.onCalibrate = [&] { ++calibrates; };
        a.onDismiss = [&] { ++dismisses; };
        // The first call picks the hook from the offer, onCalibrate or onDismiss, and uses up the
        // answer. The second resolve and the dismiss then do nothing, so the two counts add up to
        // 1.
        a.resolve();
        a.resolve();
        a.dismiss();
        EXPECT_EQ(calibrates + dismisses, 1);
        EXPECT_EQ(calibrates, offer == Offer::calibrate ? 1 : 0);
    }
    FirstRun::Actions a;
    int dismisses = 0;
    a.onDismiss = [&] { ++dismisses; };
    // The other order: a dismissal uses up the answer too, so the later resolve adds nothing.
    a.dismiss();
    a.resolve();
    EXPECT_EQ(dismisses, 1);
}

struct FirstRunCardTest : ::testing::Test {
    void SetUp() override { mwtest::useAppFonts(); }
    mw::ui::OffscreenWindowServer server;
    mw::ui::Screen screen() { return server.screens()[0]; }
    std::vector<std::string> calls;
    // Hooks are attached after construction, so calls holds what the card does from then on. They
    // capture the fixture, and the card also keeps to the fixture's server, so a card must not
    // outlive the test.
    std::unique_ptr<FirstRunCard> make(Offer offer, bool installed, bool correcting, int page) {
        auto c =
            std::make_unique<FirstRunCard>(offer, screen(), installed, correcting, page, &server);
        c->actions.onCalibrate = [this] { calls.push_back("calibrate"); };
        c->actions.onDismiss = [this] { calls.push_back("dismiss"); };
        c->onDone = [this] { calls.push_back("done"); };
        c->acceptTerms = [this] { calls.push_back("terms"); };
        c->setLogin = [this](bool on) { calls.push_back(on ? "login on" : "login off"); };
        c->setCare = [this](bool on) { calls.push_back(on ? "care on" : "care off"); };
        return c;
    }
};

TEST_F(FirstRunCardTest, PagePerOfferAndAskedPage) {
    // Page 1 is granted to a calibrate offer alone. Out-of-range requests, 2 and -1 here, fall
    // back to page 0 rather than to the nearest page.
    struct Case {
        Offer offer;
        int asked, page;
    } cases[] = {{Offer::calibrate, 1, 1},
                 {Offer::calibrate, 0, 0},
                 {Offer::calibrate, 2, 0},
                 {Offer::calibrate, -1, 0},
                 {Offer::notNeeded, 1, 0}};
    for (const Case &c : cases)
        EXPECT_EQ(make(c.offer, false, true, c.asked)->page(), c.page) << c.asked;
}

TEST_F(FirstRunCardTest, WelcomePageBodyAndTerms) {
    struct Case {
        bool installed, correcting;
        std::string body;
        bool terms;
    } cases[] = {
        {true, true, "Marlowave evens them out", false},
        {false, true, "A rough correction is on", true},
        {false, false, "", true},
    };
    for (const Case &c : cases) {
        auto card = make(Offer::calibrate, c.installed, c.correcting, 0);
        SetupWindow *w = card->setupWindow();
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->shownTitle(), "Even out the pink edges");
        // A search allowed to match at position 0 alone is a prefix test. The empty body of the
        // third case matches whatever is shown, so that case is about the terms line.
        EXPECT_EQ(w->shownBody().rfind(c.body, 0), 0u) << w->shownBody();
        EXPECT_EQ(w->termsLine->isHidden(), !c.terms);
        EXPECT_EQ(card->showsTerms(), c.terms);
        ASSERT_EQ(w->actionButtons().size(), 2u);
        EXPECT_EQ(w->actionButtons()[0]->title(), "Later");
        EXPECT_EQ(w->actionButtons()[1]->title(), "Calibrate…");
    }
}

TEST_F(FirstRunCardTest, CalibrateAndLaterWithAndWithoutTheReceiver) {
    for (bool installed : {false, true}) {
        calls.clear();
        auto card = make(Offer::calibrate, installed, true, 0);
        card->show();
        card->primary->performClick();
        EXPECT_FALSE(card->card().isVisible());
        std::vector<std::string> calibrated{"calibrate"};
        // Without the receiver the terms are accepted before anything else happens, so "terms" has
        // to come first in the list.
        if (!installed) calibrated.insert(calibrated.begin(), "terms");
        EXPECT_EQ(calls, calibrated);
        calls.clear();
        auto later = make(Offer::calibrate, installed, true, 0);
        later->show();
        // Later does not dismiss the offer: it moves on to page 1, and arriving there turns both
        // switches on.
        later->quiet->performClick();
        EXPECT_EQ(later->page(), 1);
        EXPECT_EQ(later->setupWindow()->shownTitle(), "CorVex lives in the menu bar");
        std::vector<std::string> expected{"login on", "care on"};
        if (!installed) expected.insert(expected.begin(), "terms");
        EXPECT_EQ(calls, expected);
    }
}

TEST_F(FirstRunCardTest, EscapeOnEachPage) {
    auto welcome = make(Offer::calibrate, false, true, 0);
    welcome->show();
    welcome->card().cancelOperation();
    EXPECT_EQ(calls, std::vector<std::string>{"dismiss"});
    EXPECT_FALSE(welcome->card().isVisible());
    calls.clear();
    auto menu = make(Offer::calibrate, false, true, 1);
    menu->show(); // page 1 writes the switches once
    menu->card().cancelOperation();
    EXPECT_EQ(calls, (std::vector<std::string>{"login on", "care on", "done"}));
    calls.clear();
    // The same card shown again has already written its switches, so Done is the one call left.
    menu->show();
    menu->doneButton->performClick();
    EXPECT_EQ(calls, std::vector<std::string>{"done"});
    // The small card: Done dismisses.
    calls.clear();
    auto small = make(Offer::notNeeded, false, true, 0);
    small->show();
    EXPECT_EQ(small->setupWindow(), nullptr);
    EXPECT_EQ(small->card().level(), 3);
    // The mask isolates one style bit; zero means the panel was not made non-activating.
    EXPECT_EQ(small->card().styleMask() & mw::ui::StyleMask::nonactivatingPanel, 0u);
    small->primary->performClick();
    EXPECT_EQ(calls, std::vector<std::string>{"dismiss"});
}

TEST_F(FirstRunCardTest, BackThenLaterWritesNoSwitchesAndAnOffSwitchStaysOff) {
    auto card = make(Offer::calibrate, true, true, 0);
    card->show();
    card->quiet->performClick();
    card->loginSwitch->performClick(); // the user turns login off
    card->setupWindow()->backButton->performClick();
    EXPECT_EQ(card->page(), 0);
    EXPECT_TRUE(card->setupWindow()->backButton->isHidden());
    // Forgets the writes made by the first visit to page 1, so that the second visit is judged by
    // itself. Writing the defaults again there would undo the user's choice to turn login off.
    calls.clear();
    card->quiet->performClick();
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(card->loginSwitch->isOn());
    EXPECT_TRUE(card->careSwitch->isOn());
}

TEST_F(FirstRunCardTest, CoveredWhenMadeShowsOnceUncoveredCentred) {
    auto card = make(Offer::calibrate, false, true, 0);
    FirstRunLifecycle life;
    life.pending = true;
    life.receiverCovered = true;
    // One decision drives both calls, so hide also runs on a card that has not been shown yet and
    // must leave it hidden.
    life.shouldShowCard() ? card->show() : card->hide();
    EXPECT_FALSE(card->card().isVisible());
    life.receiverCovered = false;
    life.shouldShowCard() ? card->show() : card->hide();
    EXPECT_TRUE(card->card().isVisible());
    // The card is centred in the screen's full frame, not in its visible frame as the about window
    // is.
    Rect s = screen().frame, f = card->card().frame();
    EXPECT_EQ(f.minX(), std::round(s.midX() - f.width() / 2));
    EXPECT_EQ(f.minY(), std::round(s.midY() - f.height() / 2));
}

TEST_F(FirstRunCardTest, CentringRoundsHalvesAwayFromZero) {
    // A 1365 × 767 screen left of the main one: the middles fall on halves.
    mw::ui::Screen left;
    left.frame = left.visibleFrame = Rect::make(-1365, 0, 1365, 767);
    server.setScreens({screen(), left});
    auto card = std::make_unique<FirstRunCard>(Offer::calibrate, left, false, true, 0, &server);
    card->show();
    Rect f = card->card().frame();
    // The expected corner follows from this size, half of which is 260 by 210. Rounding by adding
    // a half and taking the floor would give -942 for x, where rounding away from zero gives -943.
    ASSERT_EQ(f.size, (mw::ui::Size{520, 420}));
    EXPECT_EQ(f.minX(), -943); // -682.5 - 260 = -942.5
    EXPECT_EQ(f.minY(), 174);  // 383.5 - 210 = 173.5
}

// The owner drops the card from inside its hooks (Done, Escape, a dismissal, Calibrate…):
// the hook runs to its end though the card is gone.
TEST_F(FirstRunCardTest, AHookMayDropTheCard) {
    struct Case {
        const char *name;
        Offer offer;
        int page;
        void (*press)(FirstRunCard &);
    } cases[] = {{"done", Offer::calibrate, 1, [](FirstRunCard &c) { c.donePressed(); }},
                 {"escape on page 1", Offer::calibrate, 1, [](FirstRunCard &c) { c.escape(); }},
                 {"escape on page 0", Offer::calibrate, 0, [](FirstRunCard &c) { c.escape(); }},
                 {"calibrate", Offer::calibrate, 0, [](FirstRunCard &c) { c.primaryPressed(); }},
                 {"small card", Offer::notNeeded, 0, [](FirstRunCard &c) { c.primaryPressed(); }}};
    for (const Case &c : cases) {
        std::unique_ptr<FirstRunCard> card = make(c.offer, true, true, c.page);
        card->show();
        std::string after;
        // The card stores copies of this function, and reset destroys them with the card. Reading
        // name afterwards therefore works only if the card keeps the running hook alive outside
        // itself, for instance by calling a local copy.
        std::function<void()> drop = [&card, &after, name = std::string(c.name)] {
            card.reset();
            after = name; // the hook's own state, read after the drop
        };
        // The same function goes into three hooks, so whichever one a case reaches drops the card.
        card->onDone = drop;
        card->actions.onDismiss = drop;
        card->actions.onCalibrate = drop;
        // The press method is still on the stack when the card is destroyed, so it must not touch
        // the card's members once the hook returns.
        c.press(*card);
        EXPECT_EQ(card, nullptr) << c.name;
        EXPECT_EQ(after, c.name);
    }
}

} // namespace
} // namespace corvex
