// The receiver and the test sender, both real programs, over loopback on a private X server:
// the first connection pairs by XX (the receiver's user types "p", then "y" when the codes
// match; the sender's user types the code), the next one by KK from the sender's remembered
// state, with nothing typed.
#include "tests/receiver/core/program/xvfb/child_process.h"
#include "tests/receiver/core/program/xvfb/free_port.h"
#include "tests/receiver/core/program/xvfb/program_child.h"
#include "receiver/link/bonjour.h"
#include "tests/support/avahi/private_mdns.h"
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

// The sender finds the receiver on a private mDNS daemon by the record the receiver's own
// publication code makes (listen-any: one record, its "ip" entry the address to use), takes the
// record's address and port, and pairs. The test publishes the record for the running receiver:
// the receiver publishes only an address on a bridge, a USB cable or a private network, and the
// machines these tests run on need have none of them (the publication itself is checked against
// the daemon in the Bonjour tests). The daemon resolves the host to an address in its own network
// namespace, which this side cannot reach: the sender must take the record's address first.
TEST(ReceiverAndSenderBrowsing, TheSenderFindsTheReceiverByItsService) {
    mwtest::PrivateMdns mdns;
    if (!mdns.ready) GTEST_SKIP() << "no private mDNS daemon: " << mdns.error;
    mwtest::XvfbServer x(320, 240);
    if (!x.started()) GTEST_SKIP() << x.error();
    char t[] = "/tmp/mw-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(t), nullptr);
    fs::path home = t;
    std::ofstream(home / "lsan.supp") << "leak:libdbus\nleak:libavahi\nleak:libX11\nleak:libSDL2\n"
                                         "leak:libGLX_mesa\nleak:swrast_dri\nleak:libLLVM\n";
    const std::string port = std::to_string(free_port());
    const std::string lsan =
        "LSAN_OPTIONS=print_suppressions=0:suppressions=" + (home / "lsan.supp").string();
    const std::string bus =
        std::string("DBUS_SYSTEM_BUS_ADDRESS=") + getenv("DBUS_SYSTEM_BUS_ADDRESS");
    std::vector<std::string> env = {"HOME=" + home.string(), "DISPLAY=" + x.display(),
                                    "MW_RECEIVER_STATS_LOG=off", "MW_RECEIVER_LISTEN_ANY=1",
                                    "MW_RECEIVER_PORT=" + port, lsan, bus};
    for (const std::string &e : mwtest::gl_driver_kept_env()) env.push_back(e);
    Child receiver;
    receiver.start({kReceiver, "--windowed"}, env, (home / "receiver.err").string());
    ASSERT_TRUE(wait_for_text(home / "receiver.err", "[net] listening on port " + port, 60000))
        << slurp(home / "receiver.err");
    mw_bonjour_inputs in{};
    in.name = "Marlowave browsed";
    in.display_uuid = "9C1C6F0E-2D4B-4E8A-9F57-0B8E2C1D3A44";
    in.computer = "e2e";
    in.listen_any = true;
    in.primary = "127.0.0.1";
    in.bridge = in.usb_ncm = in.lan = in.ethernet = in.wifi = in.usb_address = "";
    in.panel = "320 x 240 px";
    in.model = in.os = "";
    in.tile_presenter = true;
    mw_dnssd_use(nullptr);
    mw_bonjour_records recs{};
    mw_bonjour_publish(&recs, &in, uint16_t(std::stoi(port)));
    ASSERT_NE(recs.main_ref, nullptr);
    receiver.type("p");
    Child sender;
    sender.start({kSender, "--browse", "Marlowave browsed", "--size", "128x96", "--seconds", "1"},
                 {"HOME=" + home.string(), lsan, bus}, (home / "sender.err").string());
    std::smatch m;
    std::string said = sender.read_until(std::regex("code is ([0-9]{6})"), 30000);
    ASSERT_TRUE(std::regex_search(said, m, std::regex("code is ([0-9]{6})")))
        << said << slurp(home / "sender.err") << slurp(home / "receiver.err");
    EXPECT_NE(said.find("found \"Marlowave browsed\" at 127.0.0.1, 10.77.0.1 port " + port),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("connected to 127.0.0.1 port " + port), std::string::npos) << said;
    receiver.type("y");
    sender.type(m[1].str());
    said += sender.read_until(std::regex("paired"), 30000);
    EXPECT_NE(said.find("paired (XX)"), std::string::npos) << said;
    EXPECT_EQ(sender.wait(60000), 0) << slurp(home / "sender.err");
    mw_bonjour_records_withdraw(&recs);
    mw_dnssd_shutdown();
    kill(receiver.pid, SIGINT);
    EXPECT_EQ(receiver.wait(60000), 0);
    std::string err = slurp(home / "receiver.err");
    EXPECT_NE(err.find("[net] pairing: paired with \"Test Sender\""), std::string::npos) << err;
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    x.stop();
    std::error_code ec;
    fs::remove_all(home, ec);
}

// The sender's pair probe against the running receiver: filler traffic while the stream
// pauses, the receiver's own offscreen measurement, the sender's profile echoing it, stored by
// the receiver under the sender's identity; the stream goes on afterwards.
TEST(ReceiverAndSenderProbe, TheSendersProfileIsStoredByTheReceiver) {
    mwtest::XvfbServer x(320, 240);
    if (!x.started()) GTEST_SKIP() << x.error();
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
    for (const std::string &e : mwtest::gl_driver_kept_env()) env.push_back(e);
    Child receiver;
    receiver.start({kReceiver, "--windowed"}, env, (home / "receiver.err").string());
    ASSERT_TRUE(wait_for_text(home / "receiver.err", "[net] listening on port " + port, 60000))
        << slurp(home / "receiver.err");
    receiver.type("p");
    Child sender;
    sender.start({kSender, "127.0.0.1", "--port", port, "--size", "128x96", "--seconds", "5",
                  "--probe", "--show-stats"},
                 {"HOME=" + home.string(), lsan}, (home / "sender.err").string());
    std::smatch m;
    std::string said = sender.read_until(std::regex("code is ([0-9]{6})"), 30000);
    ASSERT_TRUE(std::regex_search(said, m, std::regex("code is ([0-9]{6})")))
        << said << slurp(home / "sender.err") << slurp(home / "receiver.err");
    receiver.type("y");
    sender.type(m[1].str());
    said += sender.read_until(std::regex("probe (stored|not stored)[^\n]*\n(.|\n)*frames "), 60000);
    EXPECT_EQ(sender.wait(60000), 0) << slurp(home / "sender.err");
    kill(receiver.pid, SIGINT);
    EXPECT_EQ(receiver.wait(60000), 0);
    const std::string err = slurp(home / "receiver.err");
    x.stop();
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    EXPECT_NE(err.find("[pair] probe: begin received"), std::string::npos) << err;
    // The stream went on after the pause: the receiver still reported frames.
    const size_t outcome = said.find("probe ");
    ASSERT_NE(outcome, std::string::npos) << said;
    EXPECT_NE(said.find("frames {", outcome), std::string::npos) << said;
    std::vector<fs::path> stored;
    for (const auto &e : fs::recursive_directory_iterator(home))
        if (e.path().parent_path().filename() == "pair-profiles") stored.push_back(e.path());
    if (said.find("probe stored: link ") == std::string::npos) {
        EXPECT_TRUE(stored.empty());
        // The receiver measures a whole 5K frame offscreen within a 2 s budget; a sanitizer build
        // on a loaded machine may not make it. Only that is a reason to stop here.
        const bool budget = err.find("[pair] probe: skipped: offscreen tile worker failed or "
                                     "exceeded budget") != std::string::npos;
        ASSERT_TRUE(budget) << said << err;
        std::error_code ec;
        fs::remove_all(home, ec);
        GTEST_SKIP() << "the receiver's offscreen measurement did not fit its 2 s budget here";
    }
    ASSERT_EQ(stored.size(), 1u) << err;
    const std::string profile = slurp(stored[0]);
    for (const char *key : {"\"identity\"", "\"macEncodeMs\"", "\"imacFullFrameMs\"",
                            "\"imacTiming\"", "\"linkGbps\""})
        EXPECT_NE(profile.find(key), std::string::npos) << key << " in " << profile;
    std::error_code ec;
    fs::remove_all(home, ec);
}

INSTANTIATE_TEST_SUITE_P(Reads, ReceiverAndSender, testing::Values("", "8"),
                         [](const testing::TestParamInfo<const char *> &i) {
                             return std::string(i.param[0] ? "ReaderThread" : "MainLoop");
                         });

} // namespace
