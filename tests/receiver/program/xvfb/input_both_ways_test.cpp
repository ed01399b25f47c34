// Input both ways through the real programs on a private X server: the test sender, as the Mac,
// types and clicks on the receiver's machine (posted through XTest and seen by the test's own
// window), then a person's keys and clicks on the receiver's display (XTest on the test's own
// connection) reach the sender as input messages, and so do the moves of a pointer walk.
#include "platform/pasteboard/pasteboard.h"
#include "tests/receiver/program/xvfb/child_process.h"
#include "tests/receiver/program/xvfb/first_run_done.h"
#include "tests/receiver/program/xvfb/free_port.h"
#include "tests/receiver/program/xvfb/program_child.h"
#include "tests/receiver/program/xvfb/receiver_home.h"
#include "tests/support/xclient/x_window.h"
#include "tests/support/xvfb/xvfb_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using mwtest::Child;
using mwtest::kReceiver;
using mwtest::kSender;
using mwtest::slurp;
using mwtest::wait_for_text;

TEST(ReceiverAndSender, TheMacsInputIsPostedHereAndThisMachinesReachesTheMac) {
    mwtest::XvfbServer x(640, 480);
    if (!x.started()) GTEST_SKIP() << x.error();
    // In the corner: the pairing card's outcome stays a moment over the screen's middle, and a
    // click there would land on it.
    mwtest::XWindow probe(x.display(), 440, 340, 200, 140);
    ASSERT_TRUE(probe.open()) << "no XTest on " << x.display();

    char t[] = "/tmp/mw-input-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(t), nullptr);
    fs::path home = t;
    mwtest::mark_first_run_done(home);
    std::ofstream(home / "lsan.supp")
        << "leak:libfontconfig\nleak:libdbus\nleak:libX11\nleak:libXi\nleak:libSDL2\n";
    const std::string port = std::to_string(mwtest::free_port());
    const std::string lsan =
        "LSAN_OPTIONS=print_suppressions=0:suppressions=" + (home / "lsan.supp").string();
    std::vector<std::string> env = {"HOME=" + home.string(), "DISPLAY=" + x.display(),
                                    "MW_RECEIVER_STATS_LOG=off", "MW_RECEIVER_LISTEN_ANY=1",
                                    "MW_RECEIVER_PORT=" + port, lsan,
                                    // A picture in a window that is not full screen leaves the
                                    // mouse to this machine: no tile presenter, no picture.
                                    "MW_RECEIVER_TILES=0"};
    Child receiver;
    receiver.start({kReceiver, "--windowed"}, env, (home / "receiver.err").string());
    ASSERT_TRUE(wait_for_text(home / "receiver.err", "[net] listening on port " + port, 60000))
        << slurp(home / "receiver.err");
    // The picture window may have taken the focus when it showed.
    probe.focus();
    receiver.type("p");

    Child sender;
    sender.start({kSender, "127.0.0.1", "--port", port, "--size", "64x48", "--fps", "10",
                  "--seconds", "90", "--show-input", "--type", "Hi there", "--click", "560,420"},
                 {"HOME=" + home.string(), lsan}, (home / "sender.err").string());
    std::smatch m;
    std::string said = sender.read_until(std::regex("code is ([0-9]{6})"), 30000);
    ASSERT_TRUE(std::regex_search(said, m, std::regex("code is ([0-9]{6})")))
        << said << slurp(home / "sender.err") << slurp(home / "receiver.err");
    receiver.type("y");
    sender.type(m[1].str());
    said += sender.read_until(std::regex("input sent"), 30000);
    ASSERT_NE(said.find("input sent"), std::string::npos) << said << slurp(home / "sender.err");

    // The Mac's keys and click, posted here, reach the focused window in order.
    probe.pump_until([&] { return probe.typed().size() >= 8 && !probe.clicks().empty(); }, 20000);
    EXPECT_EQ(probe.typed(), "Hi there");
    ASSERT_EQ(probe.clicks().size(), 1u) << slurp(home / "receiver.err");
    EXPECT_EQ(probe.clicks()[0], std::make_pair(560, 420));

    // Control is back with this machine: a person's keys and clicks go to the Mac.
    ASSERT_TRUE(mwtest::wait_capture_steady(home / "receiver.err", "global-tap"))
        << slurp(home / "receiver.err");
    ASSERT_TRUE(probe.key("a", true));
    ASSERT_TRUE(probe.key("a", false));
    ASSERT_TRUE(probe.key("Shift_L", true));
    ASSERT_TRUE(probe.key("b", true));
    ASSERT_TRUE(probe.key("b", false));
    ASSERT_TRUE(probe.key("Shift_L", false));
    ASSERT_TRUE(probe.move_to(420, 330));
    ASSERT_TRUE(probe.button(1, true));
    ASSERT_TRUE(probe.button(1, false));
    std::string heard = sender.read_until(std::regex("\"kind\":\"leftUp\""), 20000);
    const std::vector<std::string> in_order = {R"({"kind":"keyDown","keyCode":0})",
                                               R"({"kind":"keyUp","keyCode":0})",
                                               R"({"kind":"keyDown","keyCode":56})",
                                               R"({"kind":"keyDown","keyCode":11})",
                                               R"({"kind":"keyUp","keyCode":11})",
                                               R"({"kind":"keyUp","keyCode":56})",
                                               R"("kind":"move")",
                                               R"({"kind":"leftDown","clickCount":1})",
                                               R"({"kind":"leftUp","clickCount":1})"};
    size_t at = 0;
    for (const auto &want : in_order) {
        size_t found = heard.find(want, at);
        ASSERT_NE(found, std::string::npos) << want << " after " << at << " in\n"
                                            << heard << slurp(home / "receiver.err");
        at = found + want.size();
    }
    // The Mac's own keys, posted here, were never sent back to it.
    EXPECT_EQ(said.find("\"keyCode\":4}"), std::string::npos) << said;
    EXPECT_EQ(heard.find("\"keyCode\":4}"), std::string::npos) << heard;

    // Text copied here by another program reaches the Mac as its clipboard, escaped.
    if (access("/usr/bin/xclip", X_OK) == 0) {
        const std::string text = "copied \"here\"\tthen sent";
        ASSERT_EQ(mw_pasteboard_copy(text.data(), text.size()), 0);
        const std::string want = R"(clipboard {"text":"copied \"here\"\tthen sent"})";
        std::string got = sender.read_until(std::regex("clipboard \\{[^\n]*\n"), 20000);
        EXPECT_NE(got.find(want), std::string::npos) << got << slurp(home / "receiver.err");
    } else {
        printf("clipboard part skipped: no clipboard tool (xclip)\n");
    }

    // A one-second pointer walk stands in for a person's mouse: posted here as relative XTest
    // moves, heard by the tap as motion and sent to the Mac as move messages whose deltas add
    // up to the walk's way (a sixth of a lap from the screen's centre: right and up).
    fs::path support = home / "Library/Application Support/Marlowave Display";
    fs::create_directories(support);
    // Written whole under another name first: the receiver may look between a create and a
    // write, and an empty request is refused.
    std::ofstream(support / "walk.tmp") << "1\n";
    fs::rename(support / "walk.tmp", support / "input-walk");
    ASSERT_TRUE(wait_for_text(home / "receiver.err", "[input] walk moves heard by the tap", 20000))
        << slurp(home / "receiver.err");
    std::string walk_log = slurp(home / "receiver.err");
    std::smatch w, q;
    ASSERT_TRUE(std::regex_search(
        walk_log, w,
        std::regex("walk finished seconds=1 rate_hz=125 posted=([0-9]+) skipped=([0-9]+)")))
        << walk_log;
    ASSERT_TRUE(std::regex_search(walk_log, q, std::regex("queued for the Mac: ([0-9]+) of ")))
        << walk_log;
    int posted = std::stoi(w[1].str()), skipped = std::stoi(w[2].str()),
        queued = std::stoi(q[1].str());
    // A step that comes due while the walk's thread is held up is skipped, never replayed, so
    // how many are posted depends on the host's load; each of the 125 is one or the other.
    EXPECT_EQ(posted + skipped, 125) << walk_log;
    EXPECT_GT(posted, 0) << walk_log;
    EXPECT_GT(queued, 0) << walk_log;
    EXPECT_LE(queued, posted) << walk_log;
    std::regex move_re(R"re("kind":"move","dx":(-?[0-9]+),"dy":(-?[0-9]+))re");
    std::string moves;
    int n = 0, sum_dx = 0, sum_dy = 0;
    auto until_moves = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (n < queued && std::chrono::steady_clock::now() < until_moves) {
        moves += sender.read_until(std::regex("\n"), 500);
        n = sum_dx = sum_dy = 0;
        for (std::sregex_iterator it(moves.begin(), moves.end(), move_re), end; it != end; ++it) {
            n++;
            sum_dx += std::stoi((*it)[1].str());
            sum_dy += std::stoi((*it)[2].str());
        }
    }
    // How far the deltas add up to depends on the last step posted; their way does not.
    EXPECT_GT(n, 0) << moves << walk_log;
    EXPECT_GT(sum_dx, 0) << moves;
    EXPECT_LT(sum_dy, 0) << moves;
    // The walk's own moves never counted as outside input.
    EXPECT_EQ(walk_log.find("walk cancelled"), std::string::npos) << walk_log;

    kill(sender.pid, SIGTERM);
    sender.wait(10000);
    kill(receiver.pid, SIGINT);
    EXPECT_EQ(receiver.wait(60000), 0);
    std::string err = slurp(home / "receiver.err");
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.substr(err.size() - 11), "[main] bye\n") << err;
    std::error_code ec;
    fs::remove_all(home, ec);
}

// A session's end takes this machine's input from the Mac; the next Mac to connect gets it again
// without having to ask: a person's key after a second connection reaches the second sender.
TEST(ReceiverAndSender, ThisMachinesInputReachesTheMacOnASecondConnection) {
    mwtest::XvfbServer x(640, 480);
    if (!x.started()) GTEST_SKIP() << x.error();
    mwtest::XWindow probe(x.display(), 400, 300, 200, 150);
    ASSERT_TRUE(probe.open()) << "no XTest on " << x.display();

    char t[] = "/tmp/mw-input-again-XXXXXX";
    ASSERT_NE(mkdtemp(t), nullptr);
    fs::path home = t;
    mwtest::mark_first_run_done(home);
    std::ofstream(home / "lsan.supp")
        << "leak:libfontconfig\nleak:libdbus\nleak:libX11\nleak:libXi\nleak:libSDL2\n";
    const std::string port = std::to_string(mwtest::free_port());
    const std::string lsan =
        "LSAN_OPTIONS=print_suppressions=0:suppressions=" + (home / "lsan.supp").string();
    Child receiver;
    receiver.start({kReceiver, "--windowed"},
                   {"HOME=" + home.string(), "DISPLAY=" + x.display(), "MW_RECEIVER_STATS_LOG=off",
                    "MW_RECEIVER_LISTEN_ANY=1", "MW_RECEIVER_PORT=" + port, lsan,
                    "MW_RECEIVER_TILES=0"},
                   (home / "receiver.err").string());
    ASSERT_TRUE(wait_for_text(home / "receiver.err", "[net] listening on port " + port, 60000))
        << slurp(home / "receiver.err");
    probe.focus();
    receiver.type("p");
    {
        Child first;
        first.start({kSender, "127.0.0.1", "--port", port, "--size", "64x48", "--fps", "10",
                     "--seconds", "1"},
                    {"HOME=" + home.string(), lsan}, (home / "sender1.err").string());
        std::smatch m;
        std::string said = first.read_until(std::regex("code is ([0-9]{6})"), 30000);
        ASSERT_TRUE(std::regex_search(said, m, std::regex("code is ([0-9]{6})")))
            << said << slurp(home / "sender1.err") << slurp(home / "receiver.err");
        receiver.type("y");
        first.type(m[1].str());
        EXPECT_EQ(first.wait(60000), 0) << slurp(home / "sender1.err");
    }
    ASSERT_TRUE(wait_for_text(home / "receiver.err", "client disconnected", 30000))
        << slurp(home / "receiver.err");

    Child second;
    second.start({kSender, "127.0.0.1", "--port", port, "--size", "64x48", "--fps", "10",
                  "--seconds", "60", "--show-input"},
                 {"HOME=" + home.string(), lsan}, (home / "sender2.err").string());
    std::string said = second.read_until(std::regex("paired"), 30000);
    ASSERT_NE(said.find("paired (KK)"), std::string::npos) << said << slurp(home / "sender2.err");
    // Capture is on again after the second connection, and a key crosses.
    auto after_second = [&] {
        std::string log = slurp(home / "receiver.err");
        size_t second_at = log.rfind("client connected");
        size_t first_at = log.find("client connected");
        return second_at != first_at &&
               mwtest::capture_on_last(log.substr(second_at), "global-tap");
    };
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!after_second() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(after_second()) << slurp(home / "receiver.err");
    ASSERT_TRUE(probe.key("a", true));
    ASSERT_TRUE(probe.key("a", false));
    std::string heard = second.read_until(std::regex(R"(\{"kind":"keyUp","keyCode":0\})"), 20000);
    EXPECT_NE(heard.find(R"({"kind":"keyDown","keyCode":0})"), std::string::npos)
        << heard << slurp(home / "receiver.err");

    kill(second.pid, SIGTERM);
    second.wait(10000);
    kill(receiver.pid, SIGINT);
    EXPECT_EQ(receiver.wait(60000), 0);
    std::string err = slurp(home / "receiver.err");
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    std::error_code ec;
    fs::remove_all(home, ec);
}

} // namespace
