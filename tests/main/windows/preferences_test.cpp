/*
 * Drives the preferences window and its two panes from both sides: a MenuState goes in through
 * update and sets the controls, and clicks, drags and slider changes come out through MenuActions.
 * Recorded turns those actions into strings, so a test can compare them in order. The chosen pane
 * and the window's frame live in a defaults domain inside a temporary folder, which lets tests
 * plant odd values and open a second window over the same settings. Some tests use a pane
 * directly, giving it its own actions, clock or date functions.
 */
#include "main/windows/preferences.h"

#include "main/foundation/dates.h"
#include "main/foundation/words.h"
#include "platform/ui/offscreen_server.h"
#include "tests/main/windows/temp_folder.h"
#include "tests/support/ui_fonts.h"

#include <gtest/gtest.h>

namespace corvex {
namespace {

using mw::ui::Rect;

// The functions made by actions() capture this, so a Recorded must stay at one address for as long
// as they can be called.
struct Recorded {
    std::vector<std::string> calls;
    MenuActions actions() {
        MenuActions a;
        a.setLogin = [this](bool on) { calls.push_back(on ? "login on" : "login off"); };
        a.setCare = [this](bool on) { calls.push_back(on ? "care on" : "care off"); };
        a.checkForUpdates = [this] { calls.push_back("check"); };
        a.calibrate = [this] { calls.push_back("calibrate"); };
        a.reset = [this] { calls.push_back("reset"); };
        a.showTestScreen = [this](int64_t n) { calls.push_back("test " + std::to_string(n)); };
        // std::to_string writes a double with six decimals, so 0.06 on knob 0 is recorded as "knob
        // 0 0.060000".
        a.setKnob = [this](int64_t i, double v) {
            calls.push_back("knob " + std::to_string(i) + " " + std::to_string(v));
        };
        return a;
    }
};

struct PreferencesWindowTest : ::testing::Test {
    void SetUp() override {
        mwtest::useAppFonts();
        // Wired here, not in an initialiser, because recorded is declared after prefs and does not
        // exist yet when prefs is built.
        prefs.actions = recorded.actions();
        prefs.onClose = [this] { ++closes; };
    }
    windowstest::TempFolder folder;
    mw::DefaultsStore store{folder.path()};
    mw::DefaultsDomain domain{store, "app.corvex.test"};
    mw::ui::OffscreenWindowServer server;
    PreferencesWindow prefs{domain, &server};
    Recorded recorded;
    int closes = 0;
    MenuState state() {
        MenuState s;
        // The order is that of the sliders and readouts. The first six are fractions shown as
        // percentages, 0.06 as 6%, and the last is a plain number shown with two decimals, 1.5 as
        // 1.50.
        s.knobs = {0.06, 0.08, 0.3, 0.3, 0.1, 0, 1.5};
        return s;
    }
};

TEST_F(PreferencesWindowTest, StoredPanes) {
    EXPECT_EQ(preferencesPaneFrom(0), PreferencesPane::general);
    EXPECT_EQ(preferencesPaneFrom(1), PreferencesPane::fineTune);
    EXPECT_EQ(preferencesPaneFrom(2), std::nullopt);
    EXPECT_EQ(preferencesPaneFrom(-1), std::nullopt);
    prefs.raiseAboveOverlay(true); // before any window: no lasting effect
    prefs.show();
    EXPECT_EQ(prefs.tabs().selectedIndex(), 0);
    EXPECT_FALSE(domain.get("preferencesPane")); // General was already selected
    EXPECT_EQ(prefs.window()->level(), 0);
    EXPECT_EQ(prefs.window()->title(), "General");
    prefs.show(PreferencesPane::fineTune);
    EXPECT_EQ(domain.get("preferencesPane"), mw::DefaultsValue(int64_t{1}));
    EXPECT_EQ(prefs.window()->title(), "Fine-tune");
    // A stored number with no pane leaves the current tab alone: Fine-tune stays selected and does
    // not fall back to General.
    for (int64_t stored : {int64_t{5}, int64_t{-1}}) {
        domain.set("preferencesPane", mw::DefaultsValue(stored));
        prefs.show();
        EXPECT_EQ(prefs.tabs().selectedIndex(), 1) << stored;
    }
    // Plain show() reads the stored pane each time, so a change made in the domain takes effect on
    // a window that already exists.
    domain.set("preferencesPane", mw::DefaultsValue(int64_t{0}));
    prefs.show();
    EXPECT_EQ(prefs.tabs().selectedIndex(), 0);
    // Read as a number, this text would select Fine-tune; the tab staying at 0 shows that it is
    // not converted.
    domain.set("preferencesPane", mw::DefaultsValue(std::string("1"))); // wrong type: absent
    prefs.show();
    EXPECT_EQ(prefs.tabs().selectedIndex(), 0);
}

TEST_F(PreferencesWindowTest, ATabClickStoresRetitlesAndRefitsKeepingTheTopLeft) {
    prefs.update(state());
    prefs.show(PreferencesPane::general);
    Rect before = prefs.window()->frame();
    mw::ui::Rect item = prefs.tabs().itemFrame(1); // flipped, in the strip
    Rect content = prefs.window()->contentRect();
    // The strip measures y downwards from the top of the content while the screen measures it
    // upwards, so the item's middle is subtracted from the content's top edge.
    mw::ui::Point click{content.minX() + item.midX(), content.maxY() - item.midY()};
    server.injectMouse(mw::ui::Event::Type::leftMouseDown, click);
    server.injectMouse(mw::ui::Event::Type::leftMouseUp, click);
    EXPECT_EQ(prefs.tabs().selectedIndex(), 1);
    EXPECT_EQ(domain.get("preferencesPane"), mw::DefaultsValue(int64_t{1}));
    EXPECT_EQ(prefs.window()->title(), "Fine-tune");
    Rect after = prefs.window()->frame();
    EXPECT_EQ(after.minX(), before.minX());
    // With y pointing up, maxY is the top edge. Keeping it fixed while the height grows means the
    // window extends downwards.
    EXPECT_EQ(after.maxY(), before.maxY());
    EXPECT_GT(after.height(), before.height());
    EXPECT_EQ(prefs.window()->contentRect().width(), 560);
}

TEST_F(PreferencesWindowTest, UpdateRefitsOnlyAVisibleWindowAndCloseCallsOnCloseOnce) {
    MenuState s = state();
    prefs.update(s); // no window yet: panes still updated
    EXPECT_TRUE(prefs.general().receiverNotice->isHidden());
    prefs.show(PreferencesPane::general);
    Rect shown = prefs.window()->frame();
    prefs.close();
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(prefs.isVisible());
    s.status = MenuState::Status::paused;
    prefs.update(s);
    EXPECT_EQ(prefs.window()->frame(), shown); // closed: the frame stays
    prefs.show();
    // Back to a state without the notice, to get the short height that the next update is measured
    // against.
    s.status = MenuState::Status::correcting;
    prefs.update(s);
    Rect shorter = prefs.window()->frame();
    s.status = MenuState::Status::paused;
    prefs.update(s); // the notice shows: taller at once, downward
    EXPECT_GT(prefs.window()->frame().height(), shorter.height());
    EXPECT_EQ(prefs.window()->frame().maxY(), shorter.maxY());
    // Raising lasts until it is taken back: the level goes to 1001 and then returns to 0.
    prefs.raiseAboveOverlay(true);
    EXPECT_EQ(prefs.window()->level(), 1001);
    prefs.raiseAboveOverlay(false);
    EXPECT_EQ(prefs.window()->level(), 0);
    // Moved off centre before closing, so that the saved frame and a centred one have different
    // left edges and the last check can tell them apart.
    prefs.window()->setFrame(prefs.window()->frame().offsetBy(-50, 30));
    prefs.window()->performClose();
    // close() and performClose() both end in onClose, one call for each closing.
    EXPECT_EQ(closes, 2);
    // The autosaved frame is in the app's domain; a new window starts there, and showing it
    // hidden still centres it.
    std::optional<mw::DefaultsValue> saved = domain.get("NSWindow Frame CorVexPreferences");
    // Checks that the key exists and holds a string before anything relies on the saved frame.
    ASSERT_TRUE(saved && saved->asString());
    Rect moved = prefs.window()->frame();
    PreferencesWindow again(domain, &server);
    again.show();
    Rect visible = server.screens()[0].visibleFrame;
    EXPECT_EQ(again.window()->frame().minX(),
              std::round(visible.midX() - again.window()->frame().width() / 2));
    EXPECT_NE(moved.minX(), again.window()->frame().minX());
}

TEST_F(PreferencesWindowTest, GeneralPaneFollowsTheState) {
    GeneralPane &g = prefs.general();
    g.actions = recorded.actions();
    MenuState s = state();
    s.login = true;
    s.care = true;
    s.status = MenuState::Status::paused;
    g.update(s);
    EXPECT_FALSE(g.receiverNotice->isHidden());
    // Pausing disables the care switch alone; login and the update controls do not depend on the
    // receiver and stay usable.
    EXPECT_FALSE(g.care->isEnabled());
    EXPECT_TRUE(g.care->isOn()); // still showing its state
    EXPECT_TRUE(g.login->isEnabled());
    EXPECT_TRUE(g.automaticUpdates->isEnabled());
    EXPECT_TRUE(g.checkNow->isEnabled());
    EXPECT_TRUE(g.updatesSection->isHidden());
    // Measured while the updates section is hidden. The pane must grow once it shows, so a hidden
    // section may not reserve space.
    double withoutUpdates = g.view()->fittingSize().height;
    s.updatesShown = true;
    s.version = "1.2";
    g.update(s);
    EXPECT_GT(g.view()->fittingSize().height, withoutUpdates);
    EXPECT_EQ(g.versionLabel->text(), "CorVex 1.2");
    EXPECT_TRUE(g.lastCheckedLabel->isHidden());
    // Login was on, so the click sends "login off". The list holds just the two clicks, which also
    // shows that update sets the switches without calling their actions.
    g.login->performClick();
    g.checkNow->performClick();
    EXPECT_EQ(recorded.calls, (std::vector<std::string>{"login off", "check"}));
}

TEST_F(PreferencesWindowTest, LastCheckedTextDependsOnTheDay) {
    GeneralPane &g = prefs.general();
    // Second 100 plays the part of midnight: 50 falls on the day before at 23:58, while 150 and
    // the present, 200, fall on the day after. Only 150 seconds separate 50 from now, so "today"
    // must come from the calendar day and not from the time elapsed.
    g.dates.shortTime = [](Date d) { return d.sinceReference < 100 ? "23:58" : "00:02"; };
    g.dates.dayMonth = [](Date) { return "4 Mar"; };
    g.dates.sameDay = [](Date a, Date b) {
        return (a.sinceReference < 100) == (b.sinceReference < 100);
    };
    g.now = [] { return Date{200}; };
    EXPECT_EQ(g.lastCheckedText(std::nullopt), "");
    EXPECT_EQ(g.lastCheckedText(Date{50}), "Last checked 4 Mar at 23:58");
    EXPECT_EQ(g.lastCheckedText(Date{150}), "Last checked today at 00:02");
}

TEST_F(PreferencesWindowTest, ADragSendsEveryValueItPasses) {
    MenuState s = state();
    prefs.update(s);
    prefs.show(PreferencesPane::fineTune);
    // Drops whatever showing the window may have recorded, so the list holds the drag alone.
    recorded.calls.clear();
    FineTunePane &f = prefs.fineTune();
    const auto &slider = f.sliders[0];
    Rect r = *slider->convertRectTo(slider->bounds(), nullptr); // content space, y-up
    Rect content = prefs.window()->contentRect();
    // Turns a fraction of the track into a screen point. The track is inset by 9 at both ends,
    // hence the 18 taken off the width: 0 is 9 in from the left edge and 1 is 9 in from the right.
    auto at = [&](double fraction) {
        return mw::ui::Point{content.minX() + r.minX() + 9 + (r.width() - 18) * fraction,
                             content.minY() + r.midY()};
    };
    using T = mw::ui::Event::Type;
    server.injectMouse(T::leftMouseDown, at(0.15));
    server.injectMouse(T::leftMouseDragged, at(0.2));
    server.injectMouse(T::leftMouseDragged, at(0.25));
    server.injectMouse(T::leftMouseUp, at(0.25));
    // Two calls or more show that values are sent on the way and not just at the release.
    ASSERT_GE(recorded.calls.size(), 2u);
    double last = -1;
    for (const std::string &call : recorded.calls) {
        ASSERT_EQ(call.rfind("knob 0 ", 0), 0u) << call;
        // The prefix "knob 0 " is 7 characters long, so the rest is the number. Equal neighbours
        // are allowed, since the release happens where the last drag ended.
        double v = std::stod(call.substr(7));
        EXPECT_GE(v, last);
        last = v;
    }
    EXPECT_NEAR(last, 0.1, 0.01);
    EXPECT_EQ(f.readouts[0]->text(), "10%");
}

TEST_F(PreferencesWindowTest, LastCheckedTextWithTheUsersDates) {
    GeneralPane &g = prefs.general();
    Date noon = Date::fromUnixSeconds(1772625600); // 2026-03-04 12:00 UTC
    // One minute after noon UTC. In a time zone offset by whole or half hours that minute cannot
    // cross midnight, so both times fall on the same local day.
    g.now = [noon] { return Date{noon.sinceReference + 60}; };
    std::string today = g.lastCheckedText(noon);
    EXPECT_EQ(today.rfind("Last checked today at ", 0), 0u) << today;
    // Two full days back is another calendar day in whatever time zone the test runs. The expected
    // text uses the same formatters as the app, so it does not depend on the user's date format.
    Date before{noon.sinceReference - 2 * 86400};
    EXPECT_EQ(g.lastCheckedText(before), "Last checked " +
                                             Words::shortDateFormatter().string(before) + " at " +
                                             Dates::shortTime().string(before));
}

TEST_F(PreferencesWindowTest, FineTunePaneFollowsTheState) {
    FineTunePane &f = prefs.fineTune();
    f.actions = recorded.actions();
    f.dates.dayLongMonth = [](Date) { return "4 March"; };
    MenuState s = state();
    f.update(s);
    std::vector<std::string> shown;
    for (const auto &r : f.readouts)
        shown.push_back(r->text());
    EXPECT_EQ(shown, (std::vector<std::string>{"6%", "8%", "30%", "30%", "10%", "0%", "1.50"}));
    EXPECT_EQ(f.calibrate->title(), "Calibrate…");
    EXPECT_EQ(f.calibrationLine->text(), "Not calibrated yet. These set the rough correction.");
    s.calibrated = true;
    s.calibratedAt = Date{1};
    s.testScreen = 2;
    s.status = MenuState::Status::paused;
    // Sent while paused: the controls are disabled, yet sliders and readouts must still take the
    // new values.
    s.knobs = {0.1, 0.2, 0.3, 0.4, 0.0, 0.0, 5.0};
    f.update(s);
    EXPECT_EQ(f.calibrate->title(), "Calibrate Again…");
    EXPECT_EQ(f.calibrationLine->text(), "Calibrated on 4 March. These start from that result.");
    EXPECT_EQ(f.testScreen->selectedSegment(), 2);
    EXPECT_FALSE(f.receiverNotice->isHidden());
    EXPECT_FALSE(f.calibrate->isEnabled());
    EXPECT_FALSE(f.testScreen->isEnabled());
    EXPECT_FALSE(f.reset->isEnabled());
    for (const auto &sl : f.sliders)
        EXPECT_FALSE(sl->isEnabled());
    EXPECT_EQ(f.sliders[6]->value(), 5.0); // values kept while disabled
    EXPECT_EQ(f.readouts[6]->text(), "5.00");
    // A short knobs array updates only that many.
    s.status = MenuState::Status::correcting;
    s.knobs = {0.2};
    s.testScreen = 0;
    f.update(s);
    EXPECT_EQ(f.readouts[0]->text(), "20%");
    // This 20% is left over from the earlier 0.2 for knob 1, while the one above is new: knob 0
    // went from 10% to 20%.
    EXPECT_EQ(f.readouts[1]->text(), "20%");
    EXPECT_EQ(f.testScreen->selectedSegment(), 0);
    // setValue moves the slider and slid handles the move, updating the readout and sending the
    // value; together they record a single call.
    f.sliders[6]->setValue(1.0);
    f.slid(6);
    EXPECT_EQ(f.readouts[6]->text(), "1.00");
    // A drag sends every value it passes.
    for (double v : {0.06, 0.08, 0.1}) {
        f.sliders[0]->setValue(v);
        f.slid(0);
    }
    f.testScreen->setSelectedSegment(3);
    f.testScreen->sendAction();
    // The list has no entries from the three updates. Setting controls from a state must not send
    // actions, or a state would echo back as if the user had changed it.
    EXPECT_EQ(recorded.calls,
              (std::vector<std::string>{"knob 6 1.000000", "knob 0 0.060000", "knob 0 0.080000",
                                        "knob 0 0.100000", "test 3"}));
    EXPECT_EQ(f.readouts[0]->text(), "10%");
}

} // namespace
} // namespace corvex
