// The drawn menus in the real receiver on a private X server: F10 on the full-screen picture's
// ready screen shows the menu bar at the screen's top and Escape takes it away; once the picture
// forwards this machine's keys to a paired Mac, Control-C and F10 go to the Mac and never reach
// the menus.
#include "tests/receiver/program/xvfb/child_process.h"
#include "tests/receiver/program/xvfb/free_port.h"
#include "tests/receiver/program/xvfb/program_child.h"
#include "tests/receiver/program/xvfb/receiver_home.h"
#include "tests/support/xclient/x_window.h"
#include "tests/support/xvfb/xvfb_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using mwtest::Child;
using mwtest::kReceiver;
using mwtest::kSender;
using mwtest::slurp;
using mwtest::wait_for_text;

size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

void tap(mwtest::XWindow &keys, const std::vector<const char *> &held, const char *key) {
    for (const char *h : held)
        ASSERT_TRUE(keys.key(h, true));
    ASSERT_TRUE(keys.key(key, true));
    ASSERT_TRUE(keys.key(key, false));
    for (auto it = held.rbegin(); it != held.rend(); ++it)
        ASSERT_TRUE(keys.key(*it, false));
}

TEST(ReceiverMenus, F10ShowsTheBarAndForwardedKeysNeverReachTheMenus) {
    mwtest::XvfbServer x(640, 480);
    if (!x.started()) GTEST_SKIP() << x.error();
    // Made before the receiver, whose picture window takes the focus when it maps; the probe
    // only posts keys (XTest) to whichever window has it.
    mwtest::XWindow keys(x.display(), 600, 440, 40, 40);
    ASSERT_TRUE(keys.open()) << "no XTest on " << x.display();

    mwtest::ReceiverHome rh("menus-e2e");
    ASSERT_TRUE(rh.ok());
    const fs::path home = rh.home;
    const std::string port = rh.port;
    Child receiver;
    const fs::path err = home / "receiver.err";
    receiver.start({kReceiver}, rh.receiver_env(x.display()), err.string());
    ASSERT_TRUE(wait_for_text(err, "[net] listening on port " + port, 60000)) << slurp(err);
    ASSERT_TRUE(wait_for_text(err, "[ui] menus installed (", 20000)) << slurp(err);

    // F10 on the ready screen: the bar comes; Escape takes it away. The picture window may map
    // a moment after the listener, so F10 is pressed until the bar answers.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (slurp(err).find("the menu bar is up") == std::string::npos &&
           std::chrono::steady_clock::now() < until) {
        tap(keys, {}, "F10");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    ASSERT_NE(slurp(err).find("the menu bar is up at the top of the screen at 0,0"),
              std::string::npos)
        << slurp(err);
    tap(keys, {}, "Escape");
    ASSERT_TRUE(wait_for_text(err, "the menu bar is away", 20000)) << slurp(err);
    const size_t bars = count(slurp(err), "the menu bar is up");

    // A paired Mac; once this machine's keys go to it, Control-C and F10 are the Mac's.
    receiver.type("p");
    Child sender;
    sender.start({kSender, "127.0.0.1", "--port", port, "--size", "64x48", "--fps", "10",
                  "--seconds", "90", "--show-input"},
                 rh.sender_env(), (home / "sender.err").string());
    std::smatch m;
    std::string said = sender.read_until(std::regex("code is ([0-9]{6})"), 30000);
    ASSERT_TRUE(std::regex_search(said, m, std::regex("code is ([0-9]{6})")))
        << said << slurp(home / "sender.err") << slurp(err);
    receiver.type("y");
    sender.type(m[1].str());
    ASSERT_TRUE(mwtest::wait_capture_steady(err)) << slurp(err);

    tap(keys, {"Control_L"}, "c");
    tap(keys, {}, "F10");
    std::string heard = sender.read_until(std::regex("\"keyCode\":109\\}"), 20000);
    EXPECT_NE(heard.find(R"({"kind":"keyDown","keyCode":8})"), std::string::npos)
        << heard << slurp(err);
    EXPECT_NE(heard.find(R"({"kind":"keyDown","keyCode":109})"), std::string::npos)
        << heard << slurp(err);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(count(slurp(err), "the menu bar is up"), bars) << slurp(err);

    kill(sender.pid, SIGTERM);
    sender.wait(10000);
    kill(receiver.pid, SIGINT);
    EXPECT_EQ(receiver.wait(60000), 0);
    std::string log = slurp(err);
    EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
}

} // namespace
