// The receiver and the test sender, both real programs, over loopback on a private X server:
// the first connection pairs by XX (the receiver's user types "p", then "y" when the codes
// match; the sender's user types the code), the next one by KK from the sender's remembered
// state, with nothing typed.
#include "platform/input/poster.h"
#include "receiver/link/bonjour.h"
#include "tests/receiver/program/xvfb/child_process.h"
#include "tests/receiver/program/xvfb/first_run_done.h"
#include "tests/receiver/program/xvfb/free_port.h"
#include "tests/receiver/program/xvfb/program_child.h"
#include "tests/support/avahi/private_mdns.h"
#include "tests/support/xvfb/xvfb_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <sstream>
#include <string>
#include <sys/resource.h>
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

// A receiver of the test's own: its X server, home folder (with the leak suppressions of the
// libraries that keep what they made), a free port, pairing open.
struct Receiving {
    mwtest::XvfbServer x{320, 240};
    fs::path home;
    std::string port, lsan;
    Child receiver;

    // Starts it (with more environment); afterwards the test checks HasFatalFailure.
    void start(const std::vector<std::string> &more) {
        ASSERT_TRUE(fs::exists(kSender)) << kSender;
        char t[] = "/tmp/mw-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        home = t;
        mwtest::mark_first_run_done(home);
        std::ofstream(home / "lsan.supp")
            << "leak:libfontconfig\nleak:libdbus\nleak:libavahi\nleak:libX11\n"
               "leak:libSDL2\nleak:libGLX_mesa\nleak:swrast_dri\n"
               "leak:libLLVM\n";
        port = std::to_string(free_port());
        lsan = "LSAN_OPTIONS=print_suppressions=0:suppressions=" + (home / "lsan.supp").string();
        std::vector<std::string> env = {"HOME=" + home.string(),     "DISPLAY=" + x.display(),
                                        "MW_RECEIVER_STATS_LOG=off", "MW_RECEIVER_LISTEN_ANY=1",
                                        "MW_RECEIVER_PORT=" + port,  lsan};
        // The sender's tiles reach the window, and with them the GL driver.
        for (const std::string &e : mwtest::gl_driver_kept_env())
            env.push_back(e);
        env.insert(env.end(), more.begin(), more.end());
        receiver.start({kReceiver, "--windowed"}, env, (home / "receiver.err").string());
        std::string out = receiver.read_until(std::regex("listening on TCP port"), 60000);
        ASSERT_NE(out.find("listening on TCP port " + port), std::string::npos) << out;
        ASSERT_TRUE(wait_for_text(home / "receiver.err", "[net] listening on port " + port, 60000))
            << err();
        receiver.type("p");
    }
    // Answers the sender's code on both sides; what the sender said up to it.
    std::string pair_xx(Child &sender, const std::string &sender_err) {
        std::smatch m;
        std::string said = sender.read_until(std::regex("code is ([0-9]{6})"), 30000);
        if (!std::regex_search(said, m, std::regex("code is ([0-9]{6})"))) {
            ADD_FAILURE() << said << slurp(sender_err) << err();
            return said;
        }
        receiver.type("y");
        sender.type(m[1].str());
        return said;
    }
    // Interrupts the receiver: status 0, no sanitizer report, "[main] bye" last.
    void stop() {
        kill(receiver.pid, SIGINT);
        EXPECT_EQ(receiver.wait(60000), 0);
        const std::string text = err();
        EXPECT_EQ(text.find("Sanitizer"), std::string::npos) << text;
        const std::string bye = "[main] bye\n";
        EXPECT_TRUE(text.size() >= bye.size() && text.substr(text.size() - bye.size()) == bye)
            << text;
        x.stop();
    }
    std::string err() const { return slurp(home / "receiver.err"); }
    std::vector<std::string> sender_env(const std::vector<std::string> &more = {}) const {
        std::vector<std::string> env = {"HOME=" + home.string(), lsan};
        env.insert(env.end(), more.begin(), more.end());
        return env;
    }
    ~Receiving() {
        std::error_code ec;
        if (!home.empty()) fs::remove_all(home, ec);
    }
};

// The session is read by the main loop, or by the socket reader thread whose wake event ends the
// loop's wait.
class ReceiverAndSender : public testing::TestWithParam<const char *> {};

TEST_P(ReceiverAndSender, XXFirstThenKKOnTheNextConnection) {
    Receiving r;
    if (!r.x.started()) GTEST_SKIP() << r.x.error();
    const std::string reader = GetParam();
    r.start(reader.empty() ? std::vector<std::string>{}
                           : std::vector<std::string>{"MW_RECEIVER_READER=" + reader});
    if (HasFatalFailure()) return;
    {
        Child sender;
        const std::string err = (r.home / "sender1.err").string();
        sender.start({kSender, "127.0.0.1", "--port", r.port, "--size", "128x96", "--seconds", "1"},
                     r.sender_env(), err);
        std::string said = r.pair_xx(sender, err);
        said += sender.read_until(std::regex("paired"), 30000);
        EXPECT_NE(said.find("paired (XX)"), std::string::npos) << said;
        EXPECT_EQ(sender.wait(60000), 0) << slurp(err);
    }
    fs::path state = r.home / ".local/state/marlowave-test-sender/state";
    ASSERT_TRUE(fs::exists(state));
    EXPECT_EQ(fs::status(state).permissions() & fs::perms::all, fs::perms(0600));
    {
        Child sender;
        sender.start({kSender, "127.0.0.1", "--port", r.port, "--size", "128x96", "--seconds", "1"},
                     r.sender_env(), (r.home / "sender2.err").string());
        std::string said = sender.read_until(std::regex("paired"), 30000);
        EXPECT_NE(said.find("paired (KK)"), std::string::npos) << said;
        EXPECT_EQ(sender.wait(60000), 0) << slurp(r.home / "sender2.err");
    }
    r.stop();
    std::string err = r.err();
    EXPECT_NE(err.find("[net] pairing: paired with \"Test Sender\""), std::string::npos) << err;
    EXPECT_NE(err.find("KK established"), std::string::npos) << err;
    EXPECT_NE(err.find(reader.empty() ? "[main] socket reader: main loop"
                                      : "[main] socket reader: thread, ring " + reader + " MB"),
              std::string::npos)
        << err;
}

// The drawn pairing card takes a person's keys: another program's Return (as xdotool posts it)
// confirms the code the sender prints, and the pairing completes; on the next code Escape
// cancels it. The receiver's own window has the focus (no window manager gives it elsewhere).
TEST(ReceiverAndSenderCard, AReturnFromAnotherProgramConfirmsAndEscapeCancels) {
    Receiving r;
    if (!r.x.started()) GTEST_SKIP() << r.x.error();
    r.start({});
    if (HasFatalFailure()) return;
    char why[128] = "";
    std::string display = r.x.display();
    mw_x_poster *person = mw_x_poster_open(display.c_str(), nullptr, why, sizeof why);
    ASSERT_NE(person, nullptr) << why;
    mw_poster keys = mw_x_poster_as_poster(person);
    auto press = [&](int evdev) {
        EXPECT_EQ(keys.ops->key(keys.ctx, evdev, true), 0);
        EXPECT_EQ(keys.ops->key(keys.ctx, evdev, false), 0);
    };
    {
        Child sender;
        const std::string err = (r.home / "sender1.err").string();
        sender.start({kSender, "127.0.0.1", "--port", r.port, "--size", "128x96", "--seconds", "1"},
                     r.sender_env(), err);
        std::smatch m;
        std::string said = sender.read_until(std::regex("code is ([0-9]{6})"), 30000);
        ASSERT_TRUE(std::regex_search(said, m, std::regex("code is ([0-9]{6})")))
            << said << r.err();
        ASSERT_TRUE(
            wait_for_text(r.home / "receiver.err", "waiting for both confirmations", 10000));
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the card is up and key
        press(28);                                                   // Return
        ASSERT_TRUE(wait_for_text(r.home / "receiver.err",
                                  "[net] pairing: the iMac's user confirmed the code", 10000))
            << r.err();
        sender.type(m[1].str());
        said += sender.read_until(std::regex("paired"), 30000);
        EXPECT_NE(said.find("paired (XX)"), std::string::npos) << said;
        EXPECT_EQ(sender.wait(60000), 0) << slurp(err);
    }
    // A second sender of its own home pairs anew; Escape on its code cancels.
    fs::path other = r.home / "other";
    fs::create_directories(other);
    {
        Child sender;
        const std::string err = (r.home / "sender2.err").string();
        r.receiver.type("p");
        sender.start({kSender, "127.0.0.1", "--port", r.port, "--size", "128x96", "--seconds", "1"},
                     {"HOME=" + other.string(), r.lsan}, err);
        std::string said = sender.read_until(std::regex("code is ([0-9]{6})"), 30000);
        ASSERT_NE(said.find("code is"), std::string::npos) << said << r.err();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        press(1); // Escape
        EXPECT_TRUE(wait_for_text(r.home / "receiver.err",
                                  "[net] pairing: the iMac's user cancelled", 10000))
            << r.err();
        kill(sender.pid, SIGTERM); // it would wait for its pairing to time out
        sender.wait(20000);
    }
    mw_x_poster_close(person);
    r.stop();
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
    Receiving r;
    if (!r.x.started()) GTEST_SKIP() << r.x.error();
    const std::string bus =
        std::string("DBUS_SYSTEM_BUS_ADDRESS=") + getenv("DBUS_SYSTEM_BUS_ADDRESS");
    r.start({bus});
    if (HasFatalFailure()) return;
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
    mw_bonjour_publish(&recs, &in, uint16_t(std::stoi(r.port)));
    ASSERT_NE(recs.main_ref, nullptr);
    Child sender;
    const std::string err = (r.home / "sender.err").string();
    sender.start({kSender, "--browse", "Marlowave browsed", "--size", "128x96", "--seconds", "1"},
                 r.sender_env({bus}), err);
    std::string said = r.pair_xx(sender, err);
    EXPECT_NE(said.find("found \"Marlowave browsed\" at 127.0.0.1, 10.77.0.1 port " + r.port),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("connected to 127.0.0.1 port " + r.port), std::string::npos) << said;
    said += sender.read_until(std::regex("paired"), 30000);
    EXPECT_NE(said.find("paired (XX)"), std::string::npos) << said;
    EXPECT_EQ(sender.wait(60000), 0) << slurp(err);
    mw_bonjour_records_withdraw(&recs);
    mw_dnssd_shutdown();
    r.stop();
    EXPECT_NE(r.err().find("[net] pairing: paired with \"Test Sender\""), std::string::npos)
        << r.err();
}

// The sender's pair probe against the running receiver: filler traffic while the stream
// pauses, the receiver's own offscreen measurement, the sender's profile echoing it, stored by
// the receiver under the sender's identity; the stream goes on afterwards.
TEST(ReceiverAndSenderProbe, TheSendersProfileIsStoredByTheReceiver) {
    Receiving r;
    if (!r.x.started()) GTEST_SKIP() << r.x.error();
    r.start({});
    if (HasFatalFailure()) return;
    Child sender;
    const std::string err = (r.home / "sender.err").string();
    sender.start({kSender, "127.0.0.1", "--port", r.port, "--size", "128x96", "--seconds", "5",
                  "--probe", "--show-stats"},
                 r.sender_env(), err);
    std::string said = r.pair_xx(sender, err);
    said += sender.read_until(std::regex("probe (stored|not stored)[^\n]*\n(.|\n)*frames "), 60000);
    EXPECT_EQ(sender.wait(60000), 0) << slurp(err);
    r.stop();
    const std::string text = r.err();
    EXPECT_NE(text.find("[pair] probe: begin received"), std::string::npos) << text;
    // The stream went on after the pause: the receiver still reported frames.
    const size_t outcome = said.find("probe ");
    ASSERT_NE(outcome, std::string::npos) << said;
    EXPECT_NE(said.find("frames {", outcome), std::string::npos) << said;
    std::vector<fs::path> stored;
    for (const auto &e : fs::recursive_directory_iterator(r.home))
        if (e.path().parent_path().filename() == "pair-profiles") stored.push_back(e.path());
    if (said.find("probe stored: link ") == std::string::npos) {
        EXPECT_TRUE(stored.empty());
        // The receiver measures a whole 5K frame offscreen within a 2 s budget; a sanitizer build
        // on a loaded machine may not make it. Only that is a reason to stop here.
        const bool budget = text.find("[pair] probe: skipped: offscreen tile worker failed or "
                                      "exceeded budget") != std::string::npos;
        ASSERT_TRUE(budget) << said << text;
        GTEST_SKIP() << "the receiver's offscreen measurement did not fit its 2 s budget here";
    }
    ASSERT_EQ(stored.size(), 1u) << text;
    const std::string profile = slurp(stored[0]);
    for (const char *key : {"\"identity\"", "\"macEncodeMs\"", "\"imacFullFrameMs\"",
                            "\"imacTiming\"", "\"linkGbps\""})
        EXPECT_NE(profile.find(key), std::string::npos) << key << " in " << profile;
}

// Machines that would keep every sender out: one trickles a byte a second into a connection it
// opens again whenever it is closed (from 127.0.0.2), another opens 500 connections and never
// says a word (from 127.0.0.3). The test sender (from 127.0.0.1) still gets its turn within one
// opening deadline and pairs; the trickler is closed at its deadline with its line.
TEST(ReceiverAndSenderUnderAFlood, TheSenderPairsWhileOthersHoldConnections) {
    constexpr int kIdle = 500;
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < kIdle + 256) {
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, kIdle + 256);
        setrlimit(RLIMIT_NOFILE, &files);
    }
    if (files.rlim_cur < kIdle + 256) GTEST_SKIP() << "too few file descriptors for the flood";
    Receiving r;
    if (!r.x.started()) GTEST_SKIP() << r.x.error();
    r.start({});
    if (HasFatalFailure()) return;
    const uint16_t port = static_cast<uint16_t>(std::stoi(r.port));
    auto open_from = [port](const char *from, bool nonblocking) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0);
        // Closed with a reset, so no port of theirs lingers in TIME_WAIT where a later test's
        // receiver may want to listen.
        linger hard{1, 0};
        if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        sockaddr_in src{};
        src.sin_family = AF_INET;
        inet_pton(AF_INET, from, &src.sin_addr);
        sockaddr_in dst{};
        dst.sin_family = AF_INET;
        dst.sin_port = htons(port);
        dst.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&src), sizeof src) != 0 ||
            (connect(fd, reinterpret_cast<sockaddr *>(&dst), sizeof dst) != 0 &&
             errno != EINPROGRESS)) {
            if (fd >= 0) close(fd);
            return -1;
        }
        return fd;
    };
    std::atomic<bool> stop{false};
    std::atomic<int> trickles{0};
    std::thread trickler([&] {
        const uint8_t hello[] = {0, 0, 0, 200, 0x10, '{', '"'};
        while (!stop) {
            int fd = open_from("127.0.0.2", false);
            if (fd < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            trickles++;
            for (size_t i = 0; !stop; i = (i + 1) % sizeof hello) {
                if (send(fd, &hello[i], 1, MSG_NOSIGNAL) != 1) break;
                // A second between bytes, looking every 50 ms whether the receiver closed it.
                bool closed = false;
                for (int w = 0; w < 20 && !stop && !closed; ++w) {
                    pollfd pf = {fd, POLLIN, 0};
                    char b[4096];
                    if (poll(&pf, 1, 50) == 1 && recv(fd, b, sizeof b, MSG_DONTWAIT) <= 0)
                        closed = true;
                }
                if (closed) break;
            }
            close(fd);
        }
    });
    // The trickler holds the session before the flood and the sender come.
    ASSERT_TRUE(wait_for_text(r.home / "receiver.err", "client connected", 30000)) << r.err();
    std::vector<int> idle;
    for (int i = 0; i < kIdle; ++i) {
        int fd = open_from("127.0.0.3", true);
        if (fd >= 0) idle.push_back(fd);
    }
    EXPECT_EQ(idle.size(), static_cast<size_t>(kIdle));
    Child sender;
    const std::string err = (r.home / "sender.err").string();
    sender.start({kSender, "127.0.0.1", "--port", r.port, "--size", "128x96", "--seconds", "1"},
                 r.sender_env(), err);
    std::string said = r.pair_xx(sender, err);
    said += sender.read_until(std::regex("paired"), 30000);
    EXPECT_NE(said.find("paired (XX)"), std::string::npos) << said << slurp(err) << r.err();
    EXPECT_EQ(sender.wait(60000), 0) << slurp(err);
    stop = true;
    trickler.join();
    for (int fd : idle)
        close(fd);
    r.stop();
    const std::string text = r.err();
    EXPECT_NE(text.find("[net] pairing: paired with \"Test Sender\""), std::string::npos) << text;
    EXPECT_NE(text.find("closed the connection from 127.0.0.2: not secure within 5000 ms"),
              std::string::npos)
        << text;
    // The idle ones left the lobby unserved, told in a line, not one line each.
    const std::string lobby = ": no turn at the session within 15000 ms, or no room among the 16 "
                              "waiting\n";
    EXPECT_NE(text.find(lobby), std::string::npos) << text;
    EXPECT_LT(std::count(text.begin(), text.end(), '\n'), 400) << text;
    EXPECT_GE(trickles.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(Reads, ReceiverAndSender, testing::Values("", "8"),
                         [](const testing::TestParamInfo<const char *> &i) {
                             return std::string(i.param[0] ? "ReaderThread" : "MainLoop");
                         });

} // namespace
