// The real receiver logs the auto-configuration registry when a Mac connects: the
// trackpad-follows line and one line for every knob the receiver owns, with its value and
// where the value came from (a switch file here, the rules elsewhere).
#include "tests/receiver/program/xvfb/child_process.h"
#include "tests/receiver/program/xvfb/first_run_done.h"
#include "tests/receiver/program/xvfb/free_port.h"
#include "tests/receiver/program/xvfb/program_child.h"
#include "tests/support/xvfb/xvfb_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using mwtest::Child;
using mwtest::kReceiver;
using mwtest::slurp;
using mwtest::wait_for_text;

// Opens a blocking TCP connection to the loopback address and sends nothing on it. The caller owns
// the returned descriptor and closes it; on a failed connect the socket is closed here and -1
// comes back.
int connect_to(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST(ReceiverRegistry, AConnectionLogsEveryReceiverKnobAndWhereItCameFrom) {
    mwtest::XvfbServer x(640, 480);
    if (!x.started()) GTEST_SKIP() << x.error();
    // A writable array, because mkdtemp replaces the XXXXXX in place; the path is copied into
    // `home` only after that.
    char t[] = "/tmp/mw-registry-XXXXXX";
    ASSERT_NE(mkdtemp(t), nullptr);
    const fs::path home = t;
    mwtest::mark_first_run_done(home);
    const fs::path support = home / "Library" / "Application Support" / "Marlowave Display";
    fs::create_directories(support);
    // Both switch files must exist before the connection, when the knobs are resolved. Their text
    // is not echoed raw: "On" plus a newline is expected back as trackpadFollows=on, followed by
    // the file's path below the home folder.
    std::ofstream(support / "keepwarm") << "off\n";
    std::ofstream(support / "trackpad-follows") << "On\n";
    std::ofstream(home / "lsan.supp")
        << "leak:libfontconfig\nleak:libdbus\nleak:libX11\nleak:libSDL2\n";
    const int port = mwtest::free_port();
    const fs::path err = home / "receiver.err";
    std::vector<std::string> env = {"HOME=" + home.string(),
                                    "DISPLAY=" + x.display(),
                                    "MW_RECEIVER_STATS_LOG=off",
                                    "MW_RECEIVER_LISTEN_ANY=1",
                                    "MW_RECEIVER_PORT=" + std::to_string(port),
                                    "LSAN_OPTIONS=print_suppressions=0:suppressions=" +
                                        (home / "lsan.supp").string()};
    Child receiver;
    receiver.start({kReceiver, "--windowed"}, env, err.string());
    // Connecting before this line appears could be refused, so the port is picked beforehand and
    // the wait names it.
    ASSERT_TRUE(wait_for_text(err, "[net] listening on port " + std::to_string(port), 60000))
        << slurp(err);
    // Has to be looked at before connect_to, since the connection itself brings the line.
    EXPECT_EQ(slurp(err).find("[config] keepWarm="), std::string::npos)
        << "resolved when a Mac connects, not at start-up";

    const int mac = connect_to(port);
    ASSERT_GE(mac, 0);
    // Holds the connection open until a registry line is in the log; closing at once could end the
    // session before the knobs are written.
    EXPECT_TRUE(wait_for_text(err, "[config] panelCare=", 30000)) << slurp(err);
    close(mac);
    kill(receiver.pid, SIGINT);
    EXPECT_EQ(receiver.wait(60000), 0);
    // Read again after the receiver has exited, so the checks below see everything it wrote.
    const std::string log = slurp(err);
    const size_t connected = log.find("client connected");
    ASSERT_NE(connected, std::string::npos) << log;
    // Only the text from the connection on is searched, so a knob line logged earlier could not
    // satisfy the loop.
    const std::string from = log.substr(connected);
    // The two knobs with switch files are matched to the end of the line, source included. The
    // other four stop at the opening parenthesis: their value is fixed here, the wording of their
    // source is not.
    for (const std::string &line : {
             std::string("[config] trackpadFollows=on (Library/Application Support/Marlowave "
                         "Display/trackpad-follows)\n"),
             std::string("[config] keepWarm=off (Library/Application Support/Marlowave "
                         "Display/keepwarm)\n"),
             std::string("[config] presentMode=fast:1+lock pfull ("),
             std::string("[config] partialPresents=pfull ("),
             std::string("[config] copyAhead=off ("),
             std::string("[config] language=auto ("),
         })
        EXPECT_NE(from.find(line), std::string::npos) << line << "\n" << log;
    // Only the receiver's own knobs.
    EXPECT_EQ(from.find("[config] transport="), std::string::npos) << log;
    // Searched in the whole log, since this line must not appear before the connection either.
    EXPECT_EQ(log.find("[config] no registry"), std::string::npos) << log;
    std::error_code ec;
    fs::remove_all(home, ec);
}

} // namespace
