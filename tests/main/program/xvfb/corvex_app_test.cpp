// `corvex` as the running app on a private X server with a private session bus and a stand-in
// tray: it registers its item with its icon, a click maps the panel where the tray points, a
// later start hands over its URL (a calibration starts) or a reopen and ends with 0, starts at
// the same moment leave one app, a killed app is replaced by the next start, without a tray the
// panel opens once at launch, a first start shows the first-run card, closing the preferences
// never ends it; SIGTERM and SIGINT end it with 0.
#include "main/app/menu_panel.h"
#include "main/app/status_menu.h"
#include "main/foundation/first_run_lifecycle.h"
#include "tests/main/program/xvfb/corvex_run.h"
#include "tests/platform/ui_live/wm_close.h"
#include "tests/support/dbus/private_bus.h"
#include "tests/support/dbus/sni_watcher.h"
#include "tests/support/xvfb/xvfb_server.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>

namespace {

using namespace corvextest;
using dbustest::SniWatcher;

// The X server, the bus and the tray for one test.
class CorvexApp : public ::testing::Test {
  protected:
    void SetUp() override {
        if (system("command -v dbus-daemon >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "dbus-daemon is not installed (scripts/setup installs dbus)";
        x_ = std::make_unique<mwtest::XvfbServer>(640, 480);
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
            if (w.x == 0 && w.y == 0 && w.width == 640 && w.height == 480) return w;
        return std::nullopt;
    }

    // Any other shown window of the process: a card or the preferences.
    static std::optional<mw_window_info> otherOf(pid_t pid) {
        for (const mw_window_info &w : shownWindowsOf(pid))
            if (w.width != static_cast<int>(corvex::MenuPanel::width) &&
                w.width != static_cast<int>(corvex::StatusMenuPopup::width) &&
                !(w.width == 640 && w.height == 480))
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
    EXPECT_LE(panel.x + panel.width, 640);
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

// A first start with nothing stored greets with the first-run card, not the panel; once the card
// was seen, a start with nothing stored opens the panel. The updater is there and, with no feed
// built in, says nothing.
TEST_F(CorvexApp, AFirstStartShowsTheFirstRunCard) {
    SniWatcher watcher(bus());
    ASSERT_TRUE(waitFor(10000, [&] { return watcher.ready(); }));
    {
        CorvexHome home(false);
        pid_t pid = start(home.env(display(), bus()), home.err());
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(waitFor(30000, [&] { return otherOf(pid).has_value(); })) << slurp(home.err());
        EXPECT_FALSE(panelOf(pid));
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
    ASSERT_TRUE(waitFor(30000, [&] { return watcher.item().icon.size() == 2; }))
        << slurp(home.err());
    watcher.click("Activate", 600, 10);
    ASSERT_TRUE(waitFor(20000, [&] { return panelOf(pid).has_value(); })) << slurp(home.err());

    ASSERT_TRUE(focus(panelOf(pid)->window));
    ASSERT_TRUE(xdotool("key super+comma"));
    ASSERT_TRUE(waitFor(20000, [&] { return otherOf(pid).has_value(); })) << slurp(home.err());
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

} // namespace
