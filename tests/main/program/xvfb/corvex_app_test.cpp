// `corvex` as the running app on a private X server with a private session bus and a stand-in
// tray: it registers its item with its icon, a click maps the panel where the tray points, a
// later start hands over its URL (a calibration starts) or a reopen and ends with 0, starts at
// the same moment leave one app, a killed app is replaced by the next start, without a tray the
// panel opens once at launch, a first start shows the first-run card and its Done button stores
// that it was seen, the preferences change pane on a click and stay above the test screen,
// closing them never ends it; SIGTERM and SIGINT end it with 0. Where a control is, is taken
// from the same window made offscreen with the app's fonts.
#include "main/app/menu_panel.h"
#include "main/app/status_menu.h"
#include "main/foundation/first_run_lifecycle.h"
#include "main/foundation/theme.h"
#include "main/windows/first_run_card.h"
#include "main/windows/preferences.h"
#include "platform/ui/offscreen_server.h"
#include "tests/main/program/xvfb/corvex_run.h"
#include "tests/platform/screencapture/painted_window.h"
#include "tests/platform/ui_live/wm_close.h"
#include "tests/support/dbus/private_bus.h"
#include "tests/support/dbus/sni_watcher.h"
#include "tests/support/ui_fonts.h"
#include "tests/support/xvfb/xvfb_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>

namespace {

using namespace corvextest;
using dbustest::SniWatcher;

// The X server, the bus and the tray for one test.
class CorvexApp : public ::testing::Test {
  protected:
    // Tall enough for the preferences' Fine-tune pane.
    static constexpr int kScreenWidth = 640, kScreenHeight = 1024;

    void SetUp() override {
        if (system("command -v dbus-daemon >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "dbus-daemon is not installed (scripts/setup installs dbus)";
        x_ = std::make_unique<mwtest::XvfbServer>(kScreenWidth, kScreenHeight);
        if (!x_->started()) GTEST_SKIP() << x_->error();
        bus_ = std::make_unique<dbustest::PrivateBus>("", dbustest::BusKind::session);
        if (bus_->address().empty()) GTEST_SKIP() << "the private dbus-daemon did not start";
    }

    const std::string &display() const { return x_->display(); }
    const std::string &bus() const { return bus_->address(); }

    // The panel: the process's shown window as wide as the menu panel.
    static std::optional<mw_window_info> panelOf(pid_t pid) {
        for (const mw_window_info &w : shownWindowsOf(pid))
            if (w.width == static_cast<int>(corvex::MenuPanel::width)) return w;
        return std::nullopt;
    }

    // The calibration's test screen: the process's shown window over the whole screen.
    static std::optional<mw_window_info> coverOf(pid_t pid) {
        for (const mw_window_info &w : shownWindowsOf(pid))
            if (w.x == 0 && w.y == 0 && w.width == kScreenWidth && w.height == kScreenHeight)
                return w;
        return std::nullopt;
    }

    // Any other shown window of the process: a card or the preferences.
    static std::optional<mw_window_info> otherOf(pid_t pid) {
        for (const mw_window_info &w : shownWindowsOf(pid))
            if (w.width != static_cast<int>(corvex::MenuPanel::width) &&
                w.width != static_cast<int>(corvex::StatusMenuPopup::width) &&
                !(w.width == kScreenWidth && w.height == kScreenHeight))
                return w;
        return std::nullopt;
    }

    // xdotool on this display; a focus that never comes fails it rather than hanging.
    bool xdotool(const std::string &args) const {
        std::string command = "DISPLAY=";
        command.append(display()).append(" timeout 60 xdotool ").append(args);
        command.append(" >/dev/null 2>&1");
        return system(command.c_str()) == 0;
    }

    bool focus(unsigned long window) const {
        std::string args = "windowfocus --sync ";
        args.append(std::to_string(window));
        return xdotool(args);
    }

    // The preferences, opened as a person does: the tray item's click shows the panel, and
    // Command-comma there shows them.
    ::testing::AssertionResult openPreferences(SniWatcher &watcher, pid_t pid,
                                               const CorvexHome &home) const {
        if (!waitFor(30000, [&] { return watcher.item().icon.size() == 2; }))
            return ::testing::AssertionFailure() << "no tray item\n" << slurp(home.err());
        watcher.click("Activate", 600, 10);
        if (!waitFor(20000, [&] { return panelOf(pid).has_value(); }))
            return ::testing::AssertionFailure() << "no panel\n" << slurp(home.err());
        if (!focus(panelOf(pid)->window)) return ::testing::AssertionFailure() << "no focus";
        if (!xdotool("key super+comma")) return ::testing::AssertionFailure() << "no key";
        if (!waitFor(20000, [&] { return otherOf(pid).has_value(); }))
            return ::testing::AssertionFailure() << "no preferences\n" << slurp(home.err());
        return ::testing::AssertionSuccess();
    }

    // Still running: not ended nor a zombie.
    static bool running(pid_t pid) {
        int status = 0;
        return waitpid(pid, &status, WNOHANG) == 0;
    }

    // The context menu: the process's shown window as wide as the pop-up.
    static std::optional<mw_window_info> menuOf(pid_t pid) {
        for (const mw_window_info &w : shownWindowsOf(pid))
            if (w.width == static_cast<int>(corvex::StatusMenuPopup::width)) return w;
        return std::nullopt;
    }

    std::unique_ptr<mwtest::XvfbServer> x_;
    std::unique_ptr<dbustest::PrivateBus> bus_;
};

TEST_F(CorvexApp, RegistersItsItemAndAClickMapsThePanel) {
    SniWatcher watcher(bus());
    ASSERT_TRUE(waitFor(10000, [&] { return watcher.ready(); }));
    CorvexHome home;
    pid_t pid = start(home.env(display(), bus()), home.err());
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitFor(30000, [&] { return !watcher.registrations().empty(); }))
        << slurp(home.err());
    ASSERT_TRUE(waitFor(30000, [&] { return watcher.item().icon.size() == 2; }))
        << slurp(home.err());
    EXPECT_EQ(watcher.item().text["Id"], "corvex");
    std::vector<int> sides;
    for (const dbustest::SniPixmap &p : watcher.item().icon)
        sides.push_back(p.width);
    EXPECT_EQ(sides, (std::vector<int>{22, 44}));
    EXPECT_FALSE(panelOf(pid)) << "a tray is there: no panel at launch";

    watcher.click("Activate", 600, 10);
    ASSERT_TRUE(waitFor(20000, [&] { return panelOf(pid).has_value(); })) << slurp(home.err());
    const mw_window_info panel = *panelOf(pid);
    EXPECT_GE(panel.y, 10) << "it hangs below the click";
    EXPECT_LE(panel.x + panel.width, kScreenWidth);
    EXPECT_LE(panel.x, 600);

    // The right click: the panel goes, the context menu comes.
    watcher.click("ContextMenu", 600, 10);
    ASSERT_TRUE(waitFor(20000, [&] { return menuOf(pid).has_value(); })) << slurp(home.err());
    EXPECT_TRUE(waitFor(20000, [&] { return !panelOf(pid).has_value(); }));

    kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(pid, 15000), 0) << slurp(home.err());
    EXPECT_TRUE(shownWindowsOf(pid).empty());
}

TEST_F(CorvexApp, ALaterStartHandsOverItsURLOrAReopen) {
    SniWatcher watcher(bus());
    ASSERT_TRUE(waitFor(10000, [&] { return watcher.ready(); }));
    CorvexHome home;
    pid_t pid = start(home.env(display(), bus()), home.err());
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitFor(30000, [&] { return watcher.item().icon.size() == 2; }))
        << slurp(home.err());

    const fs::path second = home.path / "second.err";
    pid_t url = start(home.env(display(), bus()), second, {"local-corvex://calibrate"});
    EXPECT_EQ(waitExit(url, 30000), 0) << slurp(second);
    // The calibration starts: its white test screen covers the whole screen.
    EXPECT_TRUE(waitFor(20000, [&] { return coverOf(pid).has_value(); })) << slurp(home.err());
    EXPECT_FALSE(panelOf(pid));
    // Escape ends it: the test screen goes.
    ASSERT_TRUE(coverOf(pid));
    ASSERT_TRUE(focus(coverOf(pid)->window));
    ASSERT_TRUE(xdotool("key Escape"));
    EXPECT_TRUE(waitFor(20000, [&] { return !coverOf(pid).has_value(); })) << slurp(home.err());

    pid_t reopen = start(home.env(display(), bus()), second);
    EXPECT_EQ(waitExit(reopen, 30000), 0) << slurp(second);
    EXPECT_TRUE(waitFor(20000, [&] { return panelOf(pid).has_value(); })) << slurp(home.err());

    kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(pid, 15000), 0) << slurp(home.err());
}

// Starts the test has not seen end: killed when it leaves, so a failed check leaves no app behind.
struct Started {
    std::vector<pid_t> pids;
    std::map<pid_t, int> ended; // pid to exit status (128 + signal when killed)

    ~Started() {
        for (pid_t pid : pids)
            if (!ended.count(pid)) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
    }
    // Notes the starts that ended since the last look; how many have ended.
    std::size_t reap() {
        for (pid_t pid : pids) {
            int status = 0;
            if (!ended.count(pid) && waitpid(pid, &status, WNOHANG) == pid)
                ended[pid] = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        return ended.size();
    }
};

std::set<std::string> sendersOf(const SniWatcher &watcher) {
    std::set<std::string> senders;
    for (const SniWatcher::Registration &r : watcher.registrations())
        senders.insert(r.sender);
    return senders;
}

// Several plain starts at once: one becomes the app (one tray item, from one process); every
// other hands it a reopen and ends with 0, and the app shows its panel for them.
TEST_F(CorvexApp, SimultaneousStartsLeaveOneRunningApp) {
    SniWatcher watcher(bus());
    ASSERT_TRUE(waitFor(10000, [&] { return watcher.ready(); }));
    CorvexHome home;
    constexpr std::size_t kStarts = 4;
    Started started;
    for (std::size_t i = 0; i < kStarts; ++i) {
        const fs::path err = home.path / ("start-" + std::to_string(i) + ".err");
        started.pids.push_back(start(home.env(display(), bus()), err));
        ASSERT_GT(started.pids.back(), 0);
    }
    auto logs = [&] {
        std::string all;
        for (std::size_t i = 0; i < kStarts; ++i)
            all += slurp(home.path / ("start-" + std::to_string(i) + ".err"));
        return all;
    };
    ASSERT_TRUE(waitFor(60000, [&] { return started.reap() >= kStarts - 1; })) << logs();
    pid_t app = 0;
    for (pid_t pid : started.pids)
        if (!started.ended.count(pid))
            app = pid;
        else
            EXPECT_EQ(started.ended[pid], 0) << logs();
    ASSERT_NE(app, 0) << "every start ended";
    ASSERT_TRUE(waitFor(30000, [&] { return !watcher.registrations().empty(); })) << logs();
    EXPECT_TRUE(waitFor(20000, [&] { return panelOf(app).has_value(); })) << logs();
    EXPECT_EQ(sendersOf(watcher).size(), 1u) << "one process made a tray item";
    EXPECT_EQ(started.reap(), kStarts - 1) << "the app ended";

    if (started.ended.count(app)) return;
    kill(app, SIGTERM);
    EXPECT_EQ(waitExit(app, 15000), 0) << logs();
    started.ended[app] = 0;
}

// The running app killed outright leaves its socket behind; the next start takes the lock,
// replaces the socket and is the app a later start hands its reopen to.
TEST_F(CorvexApp, AKilledRunningAppIsReplacedByTheNextStart) {
    SniWatcher watcher(bus());
    ASSERT_TRUE(waitFor(10000, [&] { return watcher.ready(); }));
    CorvexHome home;
    Started started;
    started.pids.push_back(start(home.env(display(), bus()), home.err()));
    const pid_t first = started.pids.back();
    ASSERT_GT(first, 0);
    ASSERT_TRUE(waitFor(30000, [&] { return sendersOf(watcher).size() == 1; }))
        << slurp(home.err());
    kill(first, SIGKILL);
    started.ended[first] = waitExit(first, 15000);
    ASSERT_EQ(started.ended[first], 128 + SIGKILL);
    EXPECT_TRUE(fs::exists(home.path / "run" / "corvex" / "instance.sock"));

    const fs::path nextErr = home.path / "next.err";
    started.pids.push_back(start(home.env(display(), bus()), nextErr));
    const pid_t next = started.pids.back();
    ASSERT_GT(next, 0);
    ASSERT_TRUE(waitFor(30000, [&] { return sendersOf(watcher).size() == 2; })) << slurp(nextErr);
    EXPECT_EQ(started.reap(), 1u) << slurp(nextErr);

    const fs::path laterErr = home.path / "later.err";
    pid_t later = start(home.env(display(), bus()), laterErr);
    ASSERT_GT(later, 0);
    EXPECT_EQ(waitExit(later, 30000), 0) << slurp(laterErr);
    EXPECT_TRUE(waitFor(20000, [&] { return panelOf(next).has_value(); })) << slurp(nextErr);

    if (started.ended.count(next)) return;
    kill(next, SIGTERM);
    EXPECT_EQ(waitExit(next, 15000), 0) << slurp(nextErr);
    started.ended[next] = 0;
}

TEST_F(CorvexApp, WithoutATrayThePanelOpensOnceAtLaunch) {
    SniWatcher watcher(bus(), false);
    ASSERT_TRUE(waitFor(10000, [&] { return watcher.ready(); }));
    CorvexHome home;
    pid_t pid = start(home.env(display(), bus()), home.err());
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(waitForText(
        home.err(), "[corvex] tray: no host; start corvex again to reopen the panel", 30000))
        << slurp(home.err());
    EXPECT_TRUE(waitFor(20000, [&] { return panelOf(pid).has_value(); })) << slurp(home.err());
    kill(pid, SIGINT);
    EXPECT_EQ(waitExit(pid, 15000), 0) << slurp(home.err());
}

// No session bus at all: the item knows there is no tray before the launch has wired it up.
TEST_F(CorvexApp, WithoutASessionBusThePanelStillOpensAtLaunch) {
    CorvexHome home;
    pid_t pid = start(home.env(display()), home.err());
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(waitForText(
        home.err(), "[corvex] tray: no host; start corvex again to reopen the panel", 30000))
        << slurp(home.err());
    EXPECT_TRUE(waitFor(20000, [&] { return panelOf(pid).has_value(); })) << slurp(home.err());
    kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(pid, 15000), 0) << slurp(home.err());
}

} // namespace

namespace {

// Where the small first-run card's Done button is, in points from the card's top left: the same
// card made on an offscreen server with the app's fonts.
mw::ui::Point doneButtonInCard(mw::ui::Size *card) {
    mwtest::useAppFonts();
    mw::ui::OffscreenWindowServer server;
    corvex::FirstRunCard replica(corvex::FirstRun::Offer::notNeeded, server.screens()[0], false,
                                 true, 0, &server);
    replica.show();
    mw::ui::Rect content = replica.card().contentRect();
    mw::ui::Rect done = *replica.primary->convertRectTo(replica.primary->bounds(), nullptr);
    *card = content.size;
    return {done.midX(), content.height() - done.midY()};
}

// A first start with nothing stored greets with the small first-run card (no built-in screen
// here), not the panel; a click on its Done button stores that the card was seen, in the app's
// defaults file, and opens the panel. Once the card was seen, a start with nothing stored opens
// the panel. The updater is there and, with no feed built in, says nothing.
TEST_F(CorvexApp, AFirstStartShowsTheFirstRunCardAndDoneStoresItWasSeen) {
    SniWatcher watcher(bus());
    ASSERT_TRUE(waitFor(10000, [&] { return watcher.ready(); }));
    mw::ui::Size cardSize;
    const mw::ui::Point done = doneButtonInCard(&cardSize);
    {
        CorvexHome home(false);
        const std::string folder = (home.path / "Library" / "Preferences").string();
        auto seen = [&] {
            mw::DefaultsStore store(folder);
            return mw::DefaultsDomain(store, std::string(corvex::kAppDomain))
                .get(corvex::FirstRunLifecycle::seenKey);
        };
        pid_t pid = start(home.env(display(), bus()), home.err());
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(waitFor(30000, [&] { return otherOf(pid).has_value(); })) << slurp(home.err());
        EXPECT_FALSE(panelOf(pid));
        EXPECT_FALSE(seen());
        const mw_window_info card = *otherOf(pid);
        const double scale = card.width / cardSize.width;
        EXPECT_NEAR(card.height, cardSize.height * scale, 1) << "the card as laid out here";
        const int x = card.x + int(std::lround(done.x * scale));
        const int y = card.y + int(std::lround(done.y * scale));
        // Clicked once the card is drawn: a click sent the moment its window was listed as shown
        // went unanswered here.
        mwtest::PixelReader screen(display());
        const int fill = card.x + int(std::lround(24 * scale)); // the button's own fill
        EXPECT_TRUE(waitFor(20000, [&] { return screen.at(fill, y) != screen.at(2, 2); }))
            << std::hex << screen.at(fill, y);
        ASSERT_TRUE(xdotool("mousemove --sync " + std::to_string(x) + " " + std::to_string(y) +
                            " click 1"));
        EXPECT_TRUE(waitFor(20000, [&] { return seen() == mw::DefaultsValue(true); }))
            << slurp(home.err());
        EXPECT_TRUE(waitFor(20000, [&] { return !otherOf(pid).has_value(); }));
        EXPECT_TRUE(waitFor(20000, [&] { return panelOf(pid).has_value(); })) << slurp(home.err());
        kill(pid, SIGTERM);
        EXPECT_EQ(waitExit(pid, 15000), 0) << slurp(home.err());
        EXPECT_EQ(slurp(home.err()).find("[corvex] update:"), std::string::npos)
            << slurp(home.err());
    }
    {
        CorvexHome home(false);
        {
            mw::DefaultsStore store((home.path / "Library" / "Preferences").string());
            mw::DefaultsDomain(store, std::string(corvex::kAppDomain))
                .set(corvex::FirstRunLifecycle::seenKey, mw::DefaultsValue(true));
        }
        pid_t pid = start(home.env(display(), bus()), home.err());
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(waitFor(30000, [&] { return panelOf(pid).has_value(); })) << slurp(home.err());
        EXPECT_FALSE(otherOf(pid));
        kill(pid, SIGTERM);
        EXPECT_EQ(waitExit(pid, 15000), 0) << slurp(home.err());
    }
}

// Command-comma from the panel opens the preferences; the window manager's close request
// closes them, and the app, with no window left, keeps running in the tray.
TEST_F(CorvexApp, ClosingThePreferencesLeavesTheAppRunning) {
    SniWatcher watcher(bus());
    ASSERT_TRUE(waitFor(10000, [&] { return watcher.ready(); }));
    CorvexHome home;
    pid_t pid = start(home.env(display(), bus()), home.err());
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(openPreferences(watcher, pid, home));
    EXPECT_EQ(otherOf(pid)->width, 560) << "the preferences, as wide as their pane";
    EXPECT_TRUE(waitFor(20000, [&] { return !panelOf(pid).has_value(); }));

    // The window manager's close request, as a close button sends it.
    ASSERT_TRUE(mwtest::askToClose(display(), otherOf(pid)->window));
    ASSERT_TRUE(waitFor(20000, [&] { return shownWindowsOf(pid).empty(); })) << slurp(home.err());
    // Give a wrongly taken quit time to end it.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_TRUE(running(pid)) << slurp(home.err());

    // Still answering: a click opens the panel again.
    watcher.click("Activate", 600, 10);
    EXPECT_TRUE(waitFor(20000, [&] { return panelOf(pid).has_value(); })) << slurp(home.err());
    kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(pid, 15000), 0) << slurp(home.err());
}

// Where the preferences' Fine-tune tab and the test screen's Grey segment are, in points from
// the window's top left, and the window's height on each pane: the same window made on an
// offscreen server with the app's fonts and the state a fresh app shows.
struct PreferencesPlaces {
    double width = 0, generalHeight = 0, fineTuneHeight = 0;
    mw::ui::Point fineTuneTab, greySegment;
};

PreferencesPlaces preferencesPlaces(const std::string &folder) {
    mwtest::useAppFonts();
    mw::ui::OffscreenWindowServer server;
    mw::DefaultsStore store(folder);
    corvex::PreferencesWindow replica(mw::DefaultsDomain(store, "app.corvex.replica"), &server);
    corvex::MenuState state;
    state.knobs = {0.06, 0.08, 0.3, 0.3, 0.1, 0, 1.5};
    replica.update(state);
    PreferencesPlaces p;
    replica.show(corvex::PreferencesPane::general);
    p.width = replica.window()->contentRect().width();
    p.generalHeight = replica.window()->contentRect().height();
    mw::ui::Rect tab = replica.tabs().itemFrame(1); // flipped, the strip at the top
    p.fineTuneTab = {tab.midX(), tab.midY()};
    replica.show(corvex::PreferencesPane::fineTune);
    const double height = replica.window()->contentRect().height();
    p.fineTuneHeight = height;
    const auto &picker = replica.fineTune().testScreen;
    mw::ui::Rect grey = *picker->convertRectTo(picker->segmentFrame(2), nullptr); // y-up
    p.greySegment = {grey.midX(), height - grey.midY()};
    return p;
}

// The preferences change pane on a click on the Fine-tune tab, keeping their top edge, and the
// grey test screen picked there leaves them shown above it: the screen read back shows the
// window's own colour at its place and the test screen's grey (not the bare root's black) beside
// it.
TEST_F(CorvexApp, ThePreferencesChangePaneKeepingTheirTopAndStayAboveTheTestScreen) {
    SniWatcher watcher(bus());
    ASSERT_TRUE(waitFor(10000, [&] { return watcher.ready(); }));
    CorvexHome home(false);
    const PreferencesPlaces places = preferencesPlaces((home.path / "replica").string());
    {
        // Seen before, and the correction off: no overlay tints the pixels read back.
        mw::DefaultsStore store((home.path / "Library" / "Preferences").string());
        mw::DefaultsDomain domain(store, std::string(corvex::kAppDomain));
        corvex::Settings off;
        off.enabled = false;
        off.save(domain);
        domain.set(corvex::FirstRunLifecycle::seenKey, mw::DefaultsValue(true));
    }
    pid_t pid = start(home.env(display(), bus()), home.err());
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(openPreferences(watcher, pid, home));
    EXPECT_TRUE(waitFor(20000, [&] { return !panelOf(pid).has_value(); }));
    const mw_window_info general = *otherOf(pid);
    const double scale = general.width / places.width;
    EXPECT_NEAR(general.height, places.generalHeight * scale, 1) << "the General pane";
    auto click = [&](const mw_window_info &w, mw::ui::Point p) {
        return xdotool("mousemove --sync " + std::to_string(w.x + std::lround(p.x * scale)) + " " +
                       std::to_string(w.y + std::lround(p.y * scale)) + " click 1");
    };

    ASSERT_TRUE(click(general, places.fineTuneTab));
    ASSERT_TRUE(waitFor(20000, [&] {
        std::optional<mw_window_info> w = otherOf(pid);
        return w && w->height != general.height;
    })) << slurp(home.err());
    const mw_window_info fineTune = *otherOf(pid);
    EXPECT_EQ(fineTune.y, general.y) << "the top edge stays";
    EXPECT_EQ(fineTune.x, general.x);
    EXPECT_EQ(fineTune.width, general.width);
    EXPECT_NEAR(fineTune.height, places.fineTuneHeight * scale, 1) << "the Fine-tune pane";
    ASSERT_GT(fineTune.x, 4) << "room beside the window";
    ASSERT_TRUE(fineTune.y >= 0 && fineTune.y + fineTune.height <= kScreenHeight)
        << "the window on the screen: " << fineTune.y << " + " << fineTune.height << " (General "
        << general.height << ")";

    ASSERT_TRUE(click(fineTune, places.greySegment));
    ASSERT_TRUE(waitFor(20000, [&] { return coverOf(pid).has_value(); })) << slurp(home.err());
    // Inside the window's side margins, where only its background shows, and beside it.
    const mw::ui::Colour light = corvex::Theme::window()->resolve(mw::ui::Appearance::light);
    const mw::ui::Colour dark = corvex::Theme::window()->resolve(mw::ui::Appearance::dark);
    auto rgb = [](const mw::ui::Colour &c) {
        auto byte = [](double v) { return uint32_t(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
        return byte(c.r) << 16 | byte(c.g) << 8 | byte(c.b);
    };
    auto near = [](uint32_t a, uint32_t b) {
        for (int shift : {0, 8, 16})
            if (std::abs(int((a >> shift) & 255) - int((b >> shift) & 255)) > 2) return false;
        return true;
    };
    const int margin = int(std::lround(8 * scale));
    const std::pair<int, int> inside[] = {
        {fineTune.x + margin, fineTune.y + fineTune.height / 3},
        {fineTune.x + margin, fineTune.y + fineTune.height * 2 / 3},
        {fineTune.x + fineTune.width - margin, fineTune.y + fineTune.height / 2},
    };
    mwtest::PixelReader screen(display());
    uint32_t seen[3] = {}, beside = 0;
    bool shown = waitFor(20000, [&] {
        beside = screen.at(2, fineTune.y + fineTune.height / 2);
        bool all = beside != 0 && !near(beside, rgb(light)) && !near(beside, rgb(dark)) &&
                   (beside & 255) == (beside >> 16 & 255); // a grey
        for (size_t i = 0; i < 3; ++i) {
            seen[i] = screen.at(inside[i].first, inside[i].second);
            all = all && (near(seen[i], rgb(light)) || near(seen[i], rgb(dark)));
        }
        return all;
    });
    EXPECT_TRUE(shown) << std::hex << "beside " << beside << ", inside " << seen[0] << " "
                       << seen[1] << " " << seen[2] << "; the window's colour " << rgb(light)
                       << " or " << rgb(dark) << "\n"
                       << slurp(home.err());
    kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(pid, 15000), 0) << slurp(home.err());
}

} // namespace
