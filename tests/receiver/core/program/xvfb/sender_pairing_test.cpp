// The receiver and the test sender, both real programs, over loopback on a private X server:
// the first connection pairs by XX (the receiver's user types "p", then "y" when the codes
// match; the sender's user types the code), the next one by KK from the sender's remembered
// state, with nothing typed.
#include "tests/receiver/core/program/xvfb/child_process.h"
#include "tests/receiver/core/program/xvfb/free_port.h"
#include "tests/receiver/core/program/xvfb/program_child.h"
#include "tests/support/xvfb/xvfb_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <regex>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using mwtest::Child;
using mwtest::free_port;
using mwtest::kReceiver;
using mwtest::kSender;
using mwtest::slurp;
using mwtest::wait_for_text;

// The session is read by the main loop, or by the socket reader thread whose wake event ends the
// loop's wait.
class ReceiverAndSender : public testing::TestWithParam<const char *> {};

TEST_P(ReceiverAndSender, XXFirstThenKKOnTheNextConnection) {
    mwtest::XvfbServer x(320, 240);
    if (!x.started()) GTEST_SKIP() << x.error();
    ASSERT_TRUE(fs::exists(kSender)) << kSender;
    char t[] = "/tmp/mw-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(t), nullptr);
    fs::path home = t;
    std::ofstream(home / "lsan.supp") << "leak:libdbus\nleak:libX11\nleak:libSDL2\n"
                                         "leak:libGLX_mesa\nleak:swrast_dri\nleak:libLLVM\n";
    const std::string port = std::to_string(free_port());
    const std::string lsan =
        "LSAN_OPTIONS=print_suppressions=0:suppressions=" + (home / "lsan.supp").string();
    std::vector<std::string> env = {"HOME=" + home.string(), "DISPLAY=" + x.display(),
                                    "MW_RECEIVER_STATS_LOG=off", "MW_RECEIVER_LISTEN_ANY=1",
                                    "MW_RECEIVER_PORT=" + port, lsan};
    // The sender's tiles reach the window now, and with them the GL driver.
    for (const std::string &e : mwtest::gl_driver_kept_env()) env.push_back(e);
    const std::string reader = GetParam();
    if (!reader.empty()) env.push_back("MW_RECEIVER_READER=" + reader);
    Child receiver;
    receiver.start({kReceiver, "--windowed"}, env, (home / "receiver.err").string());
    std::string out = receiver.read_until(std::regex("listening on TCP port"), 60000);
    ASSERT_NE(out.find("listening on TCP port " + port), std::string::npos) << out;
    ASSERT_TRUE(wait_for_text(home / "receiver.err", "[net] listening on port " + port, 60000))
        << slurp(home / "receiver.err");
    receiver.type("p");

    std::vector<std::string> sender_env = {"HOME=" + home.string(), lsan};
    {
        Child sender;
        sender.start({kSender, "127.0.0.1", "--port", port, "--size", "128x96", "--seconds", "1"},
                     sender_env, (home / "sender1.err").string());
        std::smatch m;
        std::string said = sender.read_until(std::regex("code is ([0-9]{6})"), 30000);
        ASSERT_TRUE(std::regex_search(said, m, std::regex("code is ([0-9]{6})")))
            << said << slurp(home / "sender1.err") << slurp(home / "receiver.err");
        receiver.type("y");
        sender.type(m[1].str());
        said += sender.read_until(std::regex("paired"), 30000);
        EXPECT_NE(said.find("paired (XX)"), std::string::npos) << said;
        EXPECT_EQ(sender.wait(60000), 0) << slurp(home / "sender1.err");
    }
    fs::path state = home / ".local/state/marlowave-test-sender/state";
    ASSERT_TRUE(fs::exists(state));
    EXPECT_EQ(fs::status(state).permissions() & fs::perms::all, fs::perms(0600));
    {
        Child sender;
        sender.start({kSender, "127.0.0.1", "--port", port, "--size", "128x96", "--seconds", "1"},
                     sender_env, (home / "sender2.err").string());
        std::string said = sender.read_until(std::regex("paired"), 30000);
        EXPECT_NE(said.find("paired (KK)"), std::string::npos) << said;
        EXPECT_EQ(sender.wait(60000), 0) << slurp(home / "sender2.err");
    }
    kill(receiver.pid, SIGINT);
    EXPECT_EQ(receiver.wait(60000), 0);
    std::string err = slurp(home / "receiver.err");
    EXPECT_NE(err.find("[net] pairing: paired with \"Test Sender\""), std::string::npos) << err;
    EXPECT_NE(err.find("KK established"), std::string::npos) << err;
    EXPECT_NE(err.find(reader.empty() ? "[main] socket reader: main loop"
                                      : "[main] socket reader: thread, ring " + reader + " MB"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.substr(err.size() - 11), "[main] bye\n") << err;
    x.stop();
    std::error_code ec;
    fs::remove_all(home, ec);
}

INSTANTIATE_TEST_SUITE_P(Reads, ReceiverAndSender, testing::Values("", "8"),
                         [](const testing::TestParamInfo<const char *> &i) {
                             return std::string(i.param[0] ? "ReaderThread" : "MainLoop");
                         });

} // namespace
