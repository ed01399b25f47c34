// The receiver and the test sender, both real programs, over loopback on a private X server:
// the first connection pairs by XX (the receiver's user types "p", then "y" when the codes
// match; the sender's user types the code), the next one by KK from the sender's remembered
// state, with nothing typed.
#include "tests/receiver/core/program/xvfb/free_port.h"
#include "tests/support/xvfb/xvfb.h"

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

const std::string kReceiver =
    std::string(MW_BINARY_DIR) + "/Marlowave Display.app/Contents/MacOS/marlowave-display";
const std::string kSender = std::string(MW_BINARY_DIR) + "/tools/test-sender/marlowave-test-sender";

// A child with its standard input and output on pipes and standard error in a file.
struct Child {
    pid_t pid = -1;
    int in = -1, out = -1;

    void start(const std::vector<std::string> &args, const std::vector<std::string> &env,
               const std::string &err_file) {
        int pin[2], pout[2];
        ASSERT_EQ(pipe(pin), 0);
        ASSERT_EQ(pipe(pout), 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, pin[0], 0);
        posix_spawn_file_actions_adddup2(&fa, pout[1], 1);
        posix_spawn_file_actions_addopen(&fa, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addclose(&fa, pin[1]);
        posix_spawn_file_actions_addclose(&fa, pout[0]);
        std::vector<char *> argv, envp;
        std::vector<std::string> a = args, e = env;
        for (auto &s : a)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        for (auto &s : e)
            envp.push_back(s.data());
        envp.push_back(nullptr);
        ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&fa);
        close(pin[0]);
        close(pout[1]);
        in = pin[1];
        out = pout[0];
        fcntl(out, F_SETFL, fcntl(out, F_GETFL) | O_NONBLOCK);
    }
    void type(const std::string &line) {
        std::string l = line + "\n";
        ASSERT_EQ(write(in, l.data(), l.size()), static_cast<ssize_t>(l.size()));
    }
    // Reads standard output until it matches, at most bound_ms.
    std::string read_until(const std::regex &re, int bound_ms) {
        std::string text;
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
        while (std::chrono::steady_clock::now() < until && !std::regex_search(text, re)) {
            pollfd p{out, POLLIN, 0};
            if (poll(&p, 1, 50) > 0) {
                char buf[512];
                ssize_t n = read(out, buf, sizeof buf);
                if (n > 0) text.append(buf, static_cast<size_t>(n));
                if (n == 0) break;
            }
        }
        return text;
    }
    // The exit status, or -1 when it did not end within the bound (it is then killed).
    int wait(int bound_ms) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
        int status = 0;
        while (std::chrono::steady_clock::now() < until) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        pid = -1;
        return -1;
    }
    ~Child() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (in >= 0) close(in);
        if (out >= 0) close(out);
    }
};

using mwtest::free_port;

std::string slurp(const fs::path &p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The address report on standard output comes before the socket listens; the log line after it.
bool wait_for_text(const fs::path &p, const std::string &text, int bound_ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
    while (std::chrono::steady_clock::now() < until) {
        if (slurp(p).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The session is read by the main loop, or by the socket reader thread whose wake event ends the
// loop's wait.
class ReceiverAndSender : public testing::TestWithParam<const char *> {};

TEST_P(ReceiverAndSender, XXFirstThenKKOnTheNextConnection) {
    mwtest::Xvfb x;
    x.start("320x240x24");
    if (x.display.empty()) GTEST_SKIP() << x.error;
    ASSERT_TRUE(fs::exists(kSender)) << kSender;
    char t[] = "/tmp/mw-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(t), nullptr);
    fs::path home = t;
    std::ofstream(home / "lsan.supp") << "leak:libdbus\nleak:libX11\nleak:libSDL2\n";
    const std::string port = std::to_string(free_port());
    const std::string lsan =
        "LSAN_OPTIONS=print_suppressions=0:suppressions=" + (home / "lsan.supp").string();
    std::vector<std::string> env = {"HOME=" + home.string(), "DISPLAY=" + x.display,
                                    "MW_RECEIVER_STATS_LOG=off", "MW_RECEIVER_LISTEN_ANY=1",
                                    "MW_RECEIVER_PORT=" + port, lsan};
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
