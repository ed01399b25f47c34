// The driver's side of the black-level probe and of screen recording, on a virtual clock with
// real children: when the probe starts and what its end does, the ask and its second look, the
// wait with one check child at a time, the give-up and the reopen after a quit from the
// settings.
#include "main/program/probe_driver.h"

#include "main/probes/probe_launcher.h"
#include "platform/clock/clock.h"
#include "platform/dispatch/main_queue.h"
#include "platform/ui/offscreen_server.h"
#include "tests/main/probes/stub_program.h"
#include "tests/support/ui_fonts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace corvex {
namespace {

using probetest::StubFolder;
using probetest::turnUntil;

// The program in this path is called x, so the driver has to know the settings by the bundle's
// path and not by the executable's name.
const std::string kSettingsPath = "/System/Applications/System Settings.app/Contents/MacOS/x";

// Holds the driver with hooks that answer from the fields and count what they are asked to do.
// Timers follow the virtual clock, but the child processes are real and take real time, so
// advance() brings a timer due while until() waits for a child to end.
struct Rig {
    StubFolder folder;
    mw_vclock *vc = mw_vclock_create(1000 * MW_NS_PER_SEC);
    mw_main_queue *queue = nullptr;
    ChildProcesses children;
    mw::ui::OffscreenWindowServer server;
    std::unique_ptr<ProbeDriver> driver;

    bool affected = true, needsVerdict = true, covers = false;
    // Both paths are read at each launch, not when the rig is built, so a test can put in another
    // script after construction.
    std::string probeProgram, checkProgram;
    int stops = 0, applies = 0, refreshes = 0, opens = 0, probes = 0, checks = 0, reopens = 0;
    std::vector<std::string> lines;
    std::map<pid_t, std::string> senders;

    explicit Rig(bool captureAllowed) {
        mwtest::useAppFonts();
        mw_clock clock = mw_vclock_source(vc);
        queue = mw_main_queue_create(&clock);
        probeProgram = folder.script("probe", "exit 3");
        checkProgram = folder.script("check", "exit 1");
        ProbeDriver::Hooks h;
        h.nowNs = [this] { return mw_main_queue_now_ns(queue); };
        // Seconds become whole nanoseconds by rounding, so a delay does not fall a nanosecond
        // short through truncation. The same helper serves the driver and the probe's launcher,
        // which keeps both on the virtual clock.
        auto after = [this](double s, std::function<void()> work) {
            mw_main_queue_after(queue, static_cast<int64_t>(std::llround(s * 1e9)),
                                std::move(work));
        };
        h.after = after;
        h.affected = [this] { return affected; };
        h.needsVerdict = [this] { return needsVerdict; };
        h.receiverCovers = [this] { return covers; };
        h.stopOverlay = [this] { ++stops; };
        // Applying ends in a refresh here as it does in the overlay driver, so a probe's end leads
        // back to considerAfterRefresh.
        h.applyOverlay = [this] {
            ++applies;
            refresh();
        };
        h.refresh = [this] { refresh(); };
        h.log = [this](const std::string &l) { lines.push_back(l); };
        h.launchProbe = [this, after](std::function<void(int32_t)> done) {
            // Counted before the launch, so an attempt that fails to start counts too.
            ++probes;
            return NativeBlackProbe::launch(77, probeProgram, std::move(done), children, after);
        };
        h.launchCheck = [this](std::function<void(bool)> done) {
            ++checks;
            return ScreenCaptureAsk::launchCheck(checkProgram, std::move(done), children);
        };
        h.openSettings = [this] { ++opens; };
        h.macOS13OrLater = [] { return false; };
        h.makeWindow = [this](const ScreenCaptureAsk::Copy &copy) {
            return std::shared_ptr<ScreenCaptureWindow>(ScreenCaptureWindow::make(copy, &server));
        };
        h.showWindow = [this](ScreenCaptureWindow &w) { w.show(server.mainScreen()); };
        h.senderPath = [this](pid_t pid) -> std::optional<std::string> {
            auto it = senders.find(pid);
            if (it == senders.end()) return std::nullopt;
            return it->second;
        };
        h.arrangeReopen = [this] { ++reopens; };
        driver = std::make_unique<ProbeDriver>(h, captureAllowed);
    }
    // The driver goes first because its hooks use the queue, and the queue goes before the clock
    // it reads the time from.
    ~Rig() {
        driver.reset();
        mw_main_queue_destroy(queue);
        mw_vclock_destroy(vc);
    }

    // What the overlay driver's refresh ends with.
    void refresh() {
        ++refreshes;
        if (!covers && !driver->probing()) driver->considerAfterRefresh();
    }
    // Moves the clock in tenths of a second, running what comes due and reaping children.
    void advance(double seconds) {
        // Rounded, so that a product a little under a whole number does not lose a step: 2.9
        // seconds are 29 steps.
        const long steps = std::lround(seconds * 10);
        for (long i = 0; i < steps; ++i) {
            mw_vclock_advance(vc, MW_NS_PER_SEC / 10);
            mw_main_queue_run(queue);
            // The second turn takes work that the first one may have left on the queue, so that it
            // runs within the same tenth of a second.
            mw_main_queue_run(queue);
            children.service();
        }
    }
    bool until(const std::function<bool()> &done) { return turnUntil(queue, children, done); }
    int count(const std::string &line) const {
        return static_cast<int>(std::count(lines.begin(), lines.end(), line));
    }
};

// The expected log lines are compared whole, so a change of wording in the driver has to be made
// here too.
const std::string kEnded3 = "[corvex] native black: the probe ended (3)";
const std::string kAsking = "[corvex] screen capture: nothing verified keeps black black here "
                            "and macOS has not allowed Screen Recording; asking";
const std::string kNotNow = "[corvex] screen capture: Not Now; this iMac's blacks stay "
                            "untouched until CorVex can look";
const std::string kGiveUp = "[corvex] screen capture: still not allowed after ten minutes; "
                            "CorVex asks again at its next start";
const std::string kGranted = "[corvex] screen capture: macOS allows it now; CorVex looks at "
                             "this iMac";

TEST(ProbeDriver, TheProbeStartsThreeSecondsAfterItsConditionsHold) {
    Rig r(true);
    const std::string release = (r.folder.path() / "release").string();
    // The script holds the probe open until the release file exists, which gives the test time to
    // look at the running state; its exit code 3 is the number in the logged line.
    r.probeProgram = r.folder.script("held-probe", "while [ ! -e '" + release +
                                                       "' ]; do sleep 0.02; done; exit 3");
    r.refresh();
    EXPECT_TRUE(r.driver->probeStartPending());
    // 2.9 seconds stay short of the three-second delay, and 0.2 more reach 3.1 and pass it.
    r.advance(2.9);
    EXPECT_EQ(r.probes, 0);
    r.advance(0.2);
    EXPECT_EQ(r.probes, 1);
    EXPECT_EQ(r.stops, 1); // the bare screen for the probe
    EXPECT_TRUE(r.driver->probing());
    EXPECT_TRUE(r.driver->probeTried());
    EXPECT_TRUE(r.lines.empty());
    std::ofstream(release) << "";
    ASSERT_TRUE(r.until([&] { return !r.driver->probing(); }));
    EXPECT_EQ(r.lines, std::vector<std::string>{kEnded3});
    EXPECT_EQ(r.applies, 1); // which reads the new verdict
    r.advance(10);
    EXPECT_EQ(r.probes, 1); // tried once this run
}

TEST(ProbeDriver, NoProbeWhereNoneIsWanted) {
    struct Case {
        const char *what;
        bool affected, needsVerdict, allowed, tried;
    };
    // The last column is what probeTried must say. An unaffected Mac leaves it false, while a
    // verdict at hand or missing permission marks the probe as dealt with although none ran.
    const Case cases[] = {
        {"another Mac", false, true, true, false},
        {"a verdict for this Mac", true, false, true, true},
        {"no screen recording", true, true, false, true},
    };
    for (const Case &c : cases) {
        Rig r(c.allowed);
        r.affected = c.affected;
        r.needsVerdict = c.needsVerdict;
        r.refresh();
        r.advance(4);
        EXPECT_EQ(r.probes, 0) << c.what;
        EXPECT_EQ(r.driver->probeTried(), c.tried) << c.what;
    }
}

TEST(ProbeDriver, AStartThatFindsTheScreenCoveredWaitsForTheNextRefresh) {
    Rig r(true);
    r.refresh();
    // Set without a refresh, so the pending start stays and finds out only when its time comes. It
    // must then leave probeTried false, or the refresh below could not arrange another start.
    r.covers = true;
    r.advance(3.1);
    EXPECT_EQ(r.probes, 0);
    EXPECT_FALSE(r.driver->probeTried());
    r.covers = false;
    r.refresh();
    r.advance(3.1);
    EXPECT_EQ(r.probes, 1);
}

TEST(ProbeDriver, AProbeThatCannotStartBringsTheOverlayBack) {
    Rig r(true);
    // No script is written at this path, so the launch fails. The overlay was stopped for the
    // probe, and with no child to end, the driver itself has to refresh; no line about an ended
    // probe is logged.
    r.probeProgram = (r.folder.path() / "missing").string();
    r.refresh();
    const int before = r.refreshes;
    r.advance(3.1);
    EXPECT_EQ(r.probes, 1);
    EXPECT_FALSE(r.driver->probing());
    EXPECT_TRUE(r.driver->probeTried());
    EXPECT_GT(r.refreshes, before);
    EXPECT_TRUE(r.lines.empty());
}

TEST(ProbeDriver, AsksAfterASecondLookAndNotNowKeepsItAway) {
    Rig r(false);
    r.refresh();
    r.advance(2.9);
    EXPECT_EQ(r.driver->window(), nullptr);
    r.advance(0.2);
    ASSERT_NE(r.driver->window(), nullptr);
    EXPECT_TRUE(r.driver->window()->isVisible());
    // The rig answers that macOS is older than 13, which selects this title.
    EXPECT_EQ(r.driver->window()->openButton->title(), "Open System Preferences");
    EXPECT_EQ(r.lines, std::vector<std::string>{kAsking});

    r.driver->window()->notNowButton->performClick();
    // The click is followed by a turn of the queue before the window is expected to be gone.
    r.advance(0.1);
    EXPECT_EQ(r.driver->window(), nullptr);
    EXPECT_EQ(r.count(kNotNow), 1);
    EXPECT_FALSE(r.driver->waiting());
    r.refresh();
    r.advance(10);
    EXPECT_EQ(r.driver->window(), nullptr); // not again by itself
    EXPECT_EQ(r.count(kAsking), 1);
    EXPECT_TRUE(r.driver->moment(true, true).offersCapture()); // the menu still offers it
}

TEST(ProbeDriver, TheSecondLookFindsTheMomentGone) {
    Rig r(false);
    r.refresh();
    r.covers = true;
    r.advance(3.1);
    EXPECT_EQ(r.driver->window(), nullptr);
    // The ask that was called off must not count as made, or the refresh after the cover goes
    // would not bring the window.
    EXPECT_FALSE(r.driver->captureAsked());
    r.covers = false;
    r.refresh();
    r.advance(3.1);
    EXPECT_NE(r.driver->window(), nullptr);
}

TEST(ProbeDriver, AskedAgainItShowsTheSameWindow) {
    Rig r(false);
    // Asking directly skips the delay and the second look: the window is there at once.
    r.driver->askScreenCapture();
    ScreenCaptureWindow *first = r.driver->window();
    ASSERT_NE(first, nullptr);
    // The window is only hidden, not dismissed through its button, so the driver still has it and
    // shows it again without a second log line.
    first->orderOut();
    r.driver->askScreenCapture();
    EXPECT_EQ(r.driver->window(), first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(r.count(kAsking), 1);
}

TEST(ProbeDriver, WaitsWithOneCheckAtATimeUntilTheGrant) {
    Rig r(false);
    const std::string release = (r.folder.path() / "release").string();
    const std::string answer = (r.folder.path() / "answer").string();
    // Each check waits for the release file, removes it so that the next check waits in turn, and
    // exits with the number in the answer file: 0 means allowed, 1 not allowed.
    r.checkProgram = r.folder.script("slow-check", "while [ ! -e '" + release +
                                                       "' ]; do sleep 0.02; done; rm -f '" +
                                                       release + "'; exit $(cat '" + answer + "')");
    r.refresh(); // no capture: the probe is not wanted for now
    EXPECT_TRUE(r.driver->probeTried());
    r.driver->askScreenCapture();
    r.driver->window()->openButton->performClick();
    EXPECT_EQ(r.opens, 1);
    EXPECT_TRUE(r.driver->waiting());
    r.advance(1.9);
    EXPECT_EQ(r.checks, 0);
    r.advance(0.2);
    EXPECT_EQ(r.checks, 1);
    // The clock goes from 2.1 to 8.1 seconds, past the ticks at 4, 6 and 8; each finds the first
    // check still running and starts no other.
    r.advance(6); // three more ticks while it runs
    EXPECT_EQ(r.checks, 1);

    // The answer has to be written before the release, because the child reads it as soon as it
    // sees the release file. Each temporary stream closes at the end of its statement, so the text
    // is on disk by then.
    std::ofstream(answer) << "1\n";
    std::ofstream(release) << "";
    ASSERT_TRUE(r.until([&] { return !r.driver->checking(); }));
    EXPECT_TRUE(r.driver->waiting()); // not allowed: the wait goes on
    r.advance(2);
    EXPECT_EQ(r.checks, 2);

    std::ofstream(answer) << "0\n";
    std::ofstream(release) << "";
    ASSERT_TRUE(r.until([&] { return !r.driver->waiting(); }));
    EXPECT_TRUE(r.driver->captureAllowed());
    EXPECT_EQ(r.count(kGranted), 1);
    EXPECT_FALSE(r.driver->probeTried());       // the grant clears it
    EXPECT_TRUE(r.driver->probeStartPending()); // the probe may run now
    // This passes the probe's three-second delay and a two-second check interval as well: the
    // probe starts, while the count of checks stays at 2 because the wait has ended.
    r.advance(3.1);
    EXPECT_EQ(r.probes, 1);
    EXPECT_EQ(r.checks, 2);
}

TEST(ProbeDriver, TheWaitGivesUpAfterTenMinutes) {
    Rig r(false);
    r.driver->askScreenCapture();
    r.driver->window()->openButton->performClick();
    // Each round moves one tick of two seconds and then lets the check end, since a child still
    // running would make the next tick skip its check and spoil the count. The bound of 301 rounds
    // stops the loop if the driver does not give up.
    for (int tick = 0; tick < 301 && r.driver->waiting(); ++tick) {
        r.advance(2);
        ASSERT_TRUE(r.until([&] { return !r.driver->checking(); }));
    }
    EXPECT_FALSE(r.driver->waiting());
    EXPECT_EQ(r.checks, 300); // at 2 s … 600 s; at 602 s it gives up
    EXPECT_EQ(r.count(kGiveUp), 1);
    r.advance(10);
    EXPECT_EQ(r.checks, 300);
    EXPECT_FALSE(r.driver->captureAllowed());
    r.refresh();
    r.advance(5);
    EXPECT_EQ(r.driver->window(), nullptr); // asked already this run
}

TEST(ProbeDriver, ReopensWhenTheSettingsQuitItSoonAfterAGrant) {
    struct Case {
        const char *what;
        bool open, grant;
        double later;
        const char *sender;
        int reopens;
    };
    // A reopen needs the settings as the sender and either a wait in progress or a grant not too
    // old: 599 seconds still count, 601 do not. The third number is the seconds let pass after the
    // grant.
    const Case cases[] = {
        {"waiting, the settings", true, false, 0, "settings", 1},
        {"waiting, another process", true, false, 0, "other", 0},
        {"waiting, no sender", true, false, 0, nullptr, 0},
        {"never asked", false, false, 0, "settings", 0},
        {"599 s after the grant", true, true, 599, "settings", 1},
        {"601 s after the grant", true, true, 601, "settings", 0},
    };
    for (const Case &c : cases) {
        Rig r(false);
        r.senders[4242] = kSettingsPath;
        r.senders[4343] = "/usr/bin/kill";
        r.checkProgram = r.folder.script("ok-check", "exit 0");
        // Without this a grant would let the probe start while the clock moves on.
        r.needsVerdict = false; // no probe in the way
        if (c.open) {
            r.driver->askScreenCapture();
            r.driver->window()->openButton->performClick();
        }
        if (c.grant) {
            // Two seconds bring the first check due; its script exits with 0, which is the grant.
            r.advance(2);
            ASSERT_TRUE(r.until([&] { return r.driver->captureAllowed(); })) << c.what;
            r.advance(c.later);
        }
        // Without a sender the pid is 0, which is not in the senders map, so the path lookup gives
        // nothing.
        const pid_t sender = !c.sender ? 0 : std::string(c.sender) == "settings" ? 4242 : 4343;
        r.driver->willQuit(sender);
        EXPECT_EQ(r.reopens, c.reopens) << c.what;
    }
}

} // namespace
} // namespace corvex
