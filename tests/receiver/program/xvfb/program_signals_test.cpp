// The receiver program on its own X server: it starts, runs its loop, and ends on SIGINT or
// SIGTERM with status 0 and "[main] bye" as its last line; two signals at once end it with 130;
// an X server that goes away under it ends it in order with status 1.
#include "platform/process/process.h"
#include "tests/receiver/program/xvfb/first_run_done.h"
#include "tests/receiver/program/xvfb/free_port.h"
#include "tests/receiver/program/xvfb/program_child.h"
#include "tests/support/xvfb/xvfb_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string kProgram =
    std::string(MW_BINARY_DIR) + "/Marlowave Display.app/Contents/MacOS/marlowave-display";

mwtest::XvfbServer g_xvfb;

using mwtest::free_port;

class ReceiverOnXvfb : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { g_xvfb.start(640, 480); }
    static void TearDownTestSuite() { g_xvfb.stop(); }
    void SetUp() override {
        if (!g_xvfb.started()) GTEST_SKIP() << g_xvfb.error();
        char t[] = "/tmp/mw-receiver-XXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        home = t;
        mwtest::mark_first_run_done(home);
        std::ofstream(home / "lsan.supp")
            << "leak:libfontconfig\nleak:libdbus\nleak:libX11\nleak:libSDL2\n";
    }
    void TearDown() override {
        std::error_code ec;
        if (!home.empty()) fs::remove_all(home, ec);
    }

    // Starts the receiver; waits until its loop runs (the drain-budget line is the last one
    // before it).
    mw_process *start(int port, const std::string &display = g_xvfb.display()) {
        env = {"HOME=" + home.string(),
               "DISPLAY=" + display,
               "MW_RECEIVER_STATS_LOG=off",
               "MW_RECEIVER_LISTEN_ANY=1",
               "MW_RECEIVER_PORT=" + std::to_string(port),
               "LSAN_OPTIONS=print_suppressions=0:suppressions=" + (home / "lsan.supp").string(),
               "PATH=" + path_front + "/usr/bin:/bin"};
        mwtest::keep_gl_driver_loaded(env);
        envp.clear();
        for (auto &e : env)
            envp.push_back(e.c_str());
        envp.push_back(nullptr);
        argv = {kProgram.c_str(), "--windowed", nullptr};
        mw_process_options o;
        o.path = kProgram.c_str();
        o.argv = argv.data();
        o.envp = envp.data();
        mw_process *p = nullptr;
        EXPECT_EQ(mw_process_spawn(&o, &p), 0);
        // The listening socket is up once a connection is accepted.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until) {
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(static_cast<uint16_t>(port));
            sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            bool up = connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
            close(fd);
            if (up) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // into the loop
        return p;
    }

    fs::path home;
    std::string path_front; // folders searched before the system's, each ending in ':'
    std::vector<std::string> env;
    std::vector<const char *> envp, argv;
};

std::string last_line(const std::string &text) {
    size_t end = text.find_last_not_of('\n');
    if (end == std::string::npos) return "";
    size_t start = text.rfind('\n', end);
    return text.substr(start == std::string::npos ? 0 : start + 1,
                       end - (start == std::string::npos ? 0 : start + 1) + 1);
}

TEST_F(ReceiverOnXvfb, SigintAndSigtermEndItInOrder) {
    ASSERT_TRUE(fs::exists(kProgram)) << kProgram;
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        mw_process *p = start(free_port());
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(mw_process_signal(p, sig), 0);
        mw_process_result res;
        ASSERT_EQ(mw_process_wait(p, 60 * MW_NS_PER_SEC, &res), 0);
        mw_process_destroy(p);
        EXPECT_TRUE(res.exited) << res.err;
        EXPECT_EQ(res.exit_code, 0) << res.err;
        EXPECT_NE(res.out.find("MarlowaveReceiver: listening on TCP port"), std::string::npos);
        EXPECT_EQ(last_line(res.err), "[main] bye") << res.err;
        EXPECT_EQ(res.err.find("Sanitizer"), std::string::npos) << res.err;
        EXPECT_NE(res.err.find("[net] listening on port"), std::string::npos) << res.err;
    }
}

// The X server goes away under the running receiver (a logout, a server restart): the receiver
// says so once, shuts down in order and ends with status 1, rather than hanging in Xlib's exit
// from inside its event poll while its threads still wait (and holding its port for ever).
TEST_F(ReceiverOnXvfb, AnXServerThatGoesAwayEndsItInOrder) {
    mwtest::XvfbServer own(640, 480);
    if (!own.started()) GTEST_SKIP() << own.error();
    const std::string display = own.display();
    const int port = free_port();
    mw_process *p = start(port, display);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(kill(own.pid(), SIGKILL), 0);
    own.stop();
    mw_process_result res;
    // Generous: the orderly shutdown takes well under a second; a hang never ends.
    const int waited = mw_process_wait(p, 20 * MW_NS_PER_SEC, &res);
    if (waited != 0) mw_process_terminate(p, &res);
    mw_process_destroy(p);
    ASSERT_EQ(waited, 0) << "still running 20 s after its X server went away\n" << res.err;
    EXPECT_TRUE(res.exited) << res.err;
    EXPECT_EQ(res.exit_code, 1) << res.err;
    EXPECT_NE(res.err.find("[net] listening on port " + std::to_string(port)), std::string::npos)
        << res.err;
    const std::string gone = "[main] the display " + display + " went away: quitting\n";
    EXPECT_NE(res.err.find(gone), std::string::npos) << res.err;
    EXPECT_EQ(res.err.find(gone), res.err.rfind(gone)) << "told once\n" << res.err;
    EXPECT_EQ(last_line(res.err), "[main] bye") << res.err;
    EXPECT_EQ(res.err.find("Sanitizer"), std::string::npos) << res.err;
    // The port is free again for the next receiver.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_NE(connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    close(fd);
}

// No session bus named and none at its usual place: the receiver never asks for one to be
// started, since the launcher would be forked from its threaded process, where a lock held at
// the fork can hang start-up. A launcher found first on PATH would leave its mark.
TEST_F(ReceiverOnXvfb, NoSessionBusIsStartedWhereNoneRuns) {
    fs::create_directories(home / "bin");
    const fs::path launcher = home / "bin" / "dbus-launch";
    std::ofstream(launcher) << "#!/bin/sh\ntouch '" << (home / "launched").string()
                            << "'\nexit 1\n";
    fs::permissions(launcher, fs::perms::owner_all);
    path_front = (home / "bin").string() + ":";
    mw_process *p = start(free_port());
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(mw_process_signal(p, SIGINT), 0);
    mw_process_result res;
    ASSERT_EQ(mw_process_wait(p, 60 * MW_NS_PER_SEC, &res), 0);
    mw_process_destroy(p);
    EXPECT_EQ(res.exit_code, 0) << res.err;
    EXPECT_NE(res.err.find("[net] listening on port"), std::string::npos) << res.err;
    EXPECT_FALSE(fs::exists(home / "launched")) << "a session bus launcher was run";
}

// Two SIGINTs sent at once merge into one pending signal, so the second signal here is a
// SIGTERM: whichever is handled second ends the process at once with 128 + its number.
TEST_F(ReceiverOnXvfb, TwoSignalsAtOnceEndItWith128PlusTheSecond) {
    mw_process *p = start(free_port());
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(mw_process_signal(p, SIGINT), 0);
    ASSERT_EQ(mw_process_signal(p, SIGTERM), 0);
    mw_process_result res;
    ASSERT_EQ(mw_process_wait(p, 60 * MW_NS_PER_SEC, &res), 0);
    mw_process_destroy(p);
    EXPECT_TRUE(res.exited);
    EXPECT_TRUE(res.exit_code == 128 + SIGINT || res.exit_code == 128 + SIGTERM)
        << res.exit_code << "\n"
        << res.err;
    EXPECT_EQ(res.err.find("[main] bye"), std::string::npos) << "no clean-up";
}

// The decoders, presenters and sound are running by the time the port turns out taken: they
// must all be stopped and joined before the return, or `exit` hangs on a condition variable a
// presenter thread still waits on, or aborts on the latency worker's joinable thread.
TEST_F(ReceiverOnXvfb, ThePortTakenEndsStartUpWithStatus1) {
    int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    socklen_t len = sizeof sa;
    getsockname(holder, reinterpret_cast<sockaddr *>(&sa), &len);
    int port = ntohs(sa.sin_port);
    for (const char *probe : {"0", "1"}) {
        SCOPED_TRACE(std::string("latency probe ") + probe);
        env = {"HOME=" + home.string(),
               "DISPLAY=" + g_xvfb.display(),
               "MW_RECEIVER_STATS_LOG=off",
               "MW_RECEIVER_PORT=" + std::to_string(port),
               std::string("MW_RECEIVER_LATENCY_PROBE=") + probe,
               "LSAN_OPTIONS=print_suppressions=0:suppressions=" + (home / "lsan.supp").string()};
        mwtest::keep_gl_driver_loaded(env);
        envp.clear();
        for (auto &e : env)
            envp.push_back(e.c_str());
        envp.push_back(nullptr);
        const char *args[] = {kProgram.c_str(), nullptr};
        mw_process_options o;
        o.path = kProgram.c_str();
        o.argv = args;
        o.envp = envp.data();
        mw_process_result res;
        // Start-up under the sanitizers takes a few seconds; a hang at exit takes for ever.
        EXPECT_EQ(mw_process_run(&o, 45 * MW_NS_PER_SEC, &res), 0) << res.err;
        EXPECT_FALSE(res.timed_out) << res.err;
        EXPECT_TRUE(res.exited) << res.err;
        EXPECT_EQ(res.exit_code, 1) << res.err;
        size_t line = res.err.find("[net] listening on port " + std::to_string(port));
        size_t failed = res.err.find("mw_net_listen failed\n");
        ASSERT_NE(line, std::string::npos) << res.err;
        ASSERT_NE(failed, std::string::npos) << res.err;
        EXPECT_LT(line, failed);
        EXPECT_EQ(res.err.find("terminate called"), std::string::npos) << res.err;
        EXPECT_EQ(res.err.find("Sanitizer"), std::string::npos) << res.err;
    }
    close(holder);
}

// A second receiver of the same user on the port of a running one: the port is taken (no
// listener shares it), so it ends start-up with status 1 and the first goes on serving alone.
TEST_F(ReceiverOnXvfb, ASecondReceiverOnThePortEndsStartUpWithStatus1) {
    const int port = free_port();
    mw_process *first = start(port);
    ASSERT_NE(first, nullptr);
    mw_process_options o;
    o.path = kProgram.c_str();
    o.argv = argv.data();
    o.envp = envp.data();
    mw_process_result second;
    EXPECT_EQ(mw_process_run(&o, 45 * MW_NS_PER_SEC, &second), 0) << second.err;
    EXPECT_TRUE(second.exited) << second.err;
    EXPECT_EQ(second.exit_code, 1) << second.err;
    EXPECT_NE(second.err.find("mw_net_listen failed\n"), std::string::npos) << second.err;
    ASSERT_EQ(mw_process_signal(first, SIGINT), 0);
    mw_process_result res;
    ASSERT_EQ(mw_process_wait(first, 60 * MW_NS_PER_SEC, &res), 0);
    mw_process_destroy(first);
    EXPECT_EQ(res.exit_code, 0) << res.err;
}

// On a display that offers XInput 2.2 and XTEST, both input permissions read as granted; the
// line comes before anything else is set up (no log, no address report).
TEST_F(ReceiverOnXvfb, ThePermissionLineReadsTheDisplay) {
    env = {"HOME=" + home.string(), "DISPLAY=" + g_xvfb.display()};
    mwtest::keep_gl_driver_loaded(env);
    envp.clear();
    for (auto &e : env)
        envp.push_back(e.c_str());
    envp.push_back(nullptr);
    for (const char *before : {"--windowed", "--permission-status"}) {
        SCOPED_TRACE(before);
        const char *args[] = {kProgram.c_str(), before, "--permission-status", nullptr};
        mw_process_options o;
        o.path = kProgram.c_str();
        o.argv = args;
        o.envp = envp.data();
        mw_process_result res;
        ASSERT_EQ(mw_process_run(&o, 45 * MW_NS_PER_SEC, &res), 0) << res.err;
        EXPECT_TRUE(res.exited);
        EXPECT_EQ(res.exit_code, 0) << res.err;
        EXPECT_EQ(res.out,
                  "MW_PERMISSION_STATUS:screen_recording=0:accessibility=1:input_monitoring=1\n");
        EXPECT_EQ(res.err, "");
    }
    EXPECT_FALSE(fs::exists(home / "Library" / "Logs"));
}

// An X server with no other client resets each time the last one leaves, and turns
// connections away for a moment: back-to-back answers on such a server all read both
// permissions as granted (each answer once looked twice, and a reset between the two looks
// made one of them wrong).
TEST(ReceiverPermissionLine, AServerThatResetsBetweenClientsStillAnswersRight) {
    mwtest::XvfbServer x;
    if (!x.start(320, 240, true)) GTEST_SKIP() << x.error();
    char t[] = "/tmp/mw-permission-XXXXXX";
    ASSERT_NE(mkdtemp(t), nullptr);
    const fs::path home = t;
    mwtest::mark_first_run_done(home);
    const std::vector<std::string> env = {"HOME=" + home.string(), "DISPLAY=" + x.display()};
    std::vector<const char *> envp;
    for (auto &e : env)
        envp.push_back(e.c_str());
    envp.push_back(nullptr);
    const char *args[] = {kProgram.c_str(), "--permission-status", nullptr};
    for (int i = 0; i < 20; i++) {
        mw_process_options o;
        o.path = kProgram.c_str();
        o.argv = args;
        o.envp = envp.data();
        mw_process_result res;
        ASSERT_EQ(mw_process_run(&o, 45 * MW_NS_PER_SEC, &res), 0) << res.err;
        EXPECT_EQ(res.exit_code, 0) << res.err;
        EXPECT_EQ(res.out,
                  "MW_PERMISSION_STATUS:screen_recording=0:accessibility=1:input_monitoring=1\n")
            << "run " << i;
    }
    std::error_code ec;
    fs::remove_all(home, ec);
}

} // namespace

namespace {

// An autostart entry of an older form (another place, hidden) is brought to the current one at
// start-up: this bundle's program, its comment and other keys kept.
TEST_F(ReceiverOnXvfb, StartUpBringsTheAutostartEntryToTheCurrentForm) {
    fs::path entry = home / ".config" / "autostart" / "app.marlowave.MarlowaveDisplay.desktop";
    fs::create_directories(entry.parent_path());
    std::ofstream(entry) << "[Desktop Entry]\n# mine\nType=Application\nName=Marlowave Display\n"
                            "Exec=/old/place/marlowave-display\nHidden=true\nComment=kept\n";
    mw_process *p = start(free_port());
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(mw_process_signal(p, SIGTERM), 0);
    mw_process_result res;
    ASSERT_EQ(mw_process_wait(p, 60 * MW_NS_PER_SEC, &res), 0);
    mw_process_destroy(p);
    EXPECT_EQ(res.exit_code, 0) << res.err;
    std::string exec = "\"" + kProgram + "\"";
    EXPECT_NE(res.err.find("[ui] open at login: " + entry.string() + " rewritten to start " + exec),
              std::string::npos)
        << res.err;
    std::ifstream in(entry);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Exec=" + exec + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("# mine\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Comment=kept\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Hidden"), std::string::npos) << text;
}

} // namespace
