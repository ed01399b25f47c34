// The first run in the real receiver on a private X server and a fresh home: its window comes
// up on the ready screen, and keys a person presses walk it through to Done, which stores
// `firstRunDone`, the terms record and the autostart entry.
#include "platform/defaults/defaults_store.h"
#include "receiver/base/receiver_domain.h"
#include "tests/receiver/program/xvfb/child_process.h"
#include "tests/receiver/program/xvfb/program_child.h"
#include "tests/receiver/program/xvfb/receiver_home.h"
#include "tests/support/xclient/x_window.h"
#include "tests/support/xvfb/xvfb_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

using mwtest::Child;
using mwtest::kReceiver;
using mwtest::slurp;
using mwtest::wait_for_text;

void tap(mwtest::XWindow &keys, const char *key) {
    ASSERT_TRUE(keys.key(key, true));
    ASSERT_TRUE(keys.key(key, false));
}

// The page the walk-through shows last, from its log; -1 before any.
int last_page(const fs::path &err) {
    std::string log = slurp(err);
    size_t at = log.rfind("[ui] first run: page ");
    if (at == std::string::npos) return -1;
    return log[at + 21] - '0';
}

// Taps `key` until the walk-through shows one of the pages it may lead to (a tap can miss
// while the window is still taking the focus), or the time is up.
bool press_until(mwtest::XWindow &keys, const fs::path &err, const char *key,
                 std::initializer_list<int> pages, int bound_s = 45) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(bound_s);
    while (std::chrono::steady_clock::now() < until) {
        keys.key(key, true);
        keys.key(key, false);
        for (int i = 0; i < 40; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            int p = last_page(err);
            for (int want : pages)
                if (p == want) return true;
        }
    }
    return false;
}

TEST(ReceiverFirstRun, AFreshHomeWalksThroughToDone) {
    mwtest::XvfbServer x(1024, 768);
    if (!x.started()) GTEST_SKIP() << x.error();
    mwtest::XWindow keys(x.display(), 1000, 740, 20, 20);
    ASSERT_TRUE(keys.open()) << "no XTest on " << x.display();

    mwtest::ReceiverHome rh("first-run-e2e", true);
    ASSERT_TRUE(rh.ok());
    const fs::path home = rh.home, err = home / "receiver.err";
    Child receiver;
    receiver.start({kReceiver}, rh.receiver_env(x.display()), err.string());
    ASSERT_TRUE(wait_for_text(err, "[net] listening on port " + rh.port, 60000)) << slurp(err);
    ASSERT_TRUE(wait_for_text(err, "[ui] first run window shown", 60000)) << slurp(err);
    ASSERT_EQ(last_page(err), 0) << slurp(err);

    // Continue: the terms are recorded; the Accessibility page or, when XTEST counts as
    // granted already, the Input Monitoring page.
    ASSERT_TRUE(press_until(keys, err, "Return", {1, 2})) << slurp(err);
    ASSERT_TRUE(wait_for_text(err, "[ui] terms 2026-11-18 agreed on the first run", 20000))
        << slurp(err);
    // Later (Escape) goes on to keep ready; on a granted Input Monitoring page Continue does.
    if (!press_until(keys, err, "Escape", {3}, 15)) {
        ASSERT_TRUE(press_until(keys, err, "Return", {3})) << slurp(err);
    }
    // Continue applies both switches (on in a fresh home) and offers the helper.
    ASSERT_TRUE(press_until(keys, err, "Return", {4, 5})) << slurp(err);
    ASSERT_TRUE(wait_for_text(err, "[ui] keep this iMac ready as a display: on", 20000))
        << slurp(err);
    if (last_page(err) == 4) {
        ASSERT_TRUE(press_until(keys, err, "Escape", {5})) << slurp(err);
    }
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(45);
    while (slurp(err).find("[ui] first run done") == std::string::npos &&
           std::chrono::steady_clock::now() < until) {
        tap(keys, "Return");
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    ASSERT_NE(slurp(err).find("[ui] first run done"), std::string::npos) << slurp(err);

    const fs::path prefs = home / "Library/Preferences/app.marlowave.MarlowaveDisplay.plist";
    ASSERT_TRUE(wait_for_text(prefs, "firstRunDone", 20000));
    mw::DefaultsStore store((home / "Library/Preferences").string());
    auto done = store.get(MW_RECEIVER_DOMAIN, "firstRunDone");
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(done->asBool(), std::optional<bool>(true));
    EXPECT_EQ(slurp(home / "Library/Application Support/Marlowave Display/terms-accepted")
                  .rfind("version=2026-11-18\ndate=", 0),
              0u);
    const std::string entry =
        slurp(home / ".config/autostart/app.marlowave.MarlowaveDisplay.desktop");
    EXPECT_NE(entry.find("X-GNOME-Autostart-enabled=true"), std::string::npos) << entry;
    EXPECT_NE(entry.find("marlowave-display"), std::string::npos) << entry;
    kill(receiver.pid, SIGINT);
    EXPECT_EQ(receiver.wait(60000), 0);
    std::string log = slurp(err);
    EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
}

} // namespace
