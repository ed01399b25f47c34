// `corvex` as the running app on a private X server with a private session bus and a stand-in
// tray: it registers its item with its icon, a click maps the panel where the tray points, a
// later start hands over its URL (a calibration starts) or a reopen and ends with 0, without a
// tray the panel opens once at launch, a first start shows the first-run card, closing the
// preferences never ends it; SIGTERM and SIGINT end it with 0.
#include "main/app/menu_panel.h"
#include "main/app/status_menu.h"
#include "main/foundation/first_run_lifecycle.h"
#include "tests/main/program/xvfb/corvex_run.h"
#include "tests/platform/ui_live/wm_close.h"
#include "tests/support/dbus/private_bus.h"
#include "tests/support/dbus/sni_watcher.h"
#include "tests/support/xvfb/xvfb_server.h"

#include <gtest/gtest.h>

#include <memory>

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
