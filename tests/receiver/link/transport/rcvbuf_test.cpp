/*
 * Checks how the receiver sizes a socket's receive buffer: reading the wanted size from text,
 * stepping down when the system refuses it, and reporting the outcome on stderr. Most cases use a
 * fake backend that records each size asked for and can refuse sizes above a limit, so the whole
 * sequence can be compared. The setting comes from an environment variable or a support file, and
 * the last test uses a real socket.
 */
#include "receiver/link/socket_rcvbuf.h"

#include "tests/receiver/link/transport/transport_util.h"
#include "tests/support/linkfakes/fake_sysfs.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

using namespace transport;

namespace {

constexpr int kMiB = 1024 * 1024;

// Builds the whole expected message, so wording and newline are compared too; a granted value of
// -1 stands for a failed read-back.
std::string line(int granted, int asked) {
    return "[main] socket receive buffer: " + std::to_string(granted) + " bytes (asked " +
           std::to_string(asked) + ")\n";
}

} // namespace

TEST(Rcvbuf, AskedSizeFromTheSwitchText) {
    // Numbers are held between 4 and 64 MiB: "2" gives 4, "80" gives 64, and a number too long to
    // fit gives 64. Text that is not a number gives 4, as does "8x", while the trailing space in
    // "8 " is accepted.
    struct Case {
        const char *text;
        int mib;
    } cases[] = {
        {"2", 4}, {"4", 4},  {"5", 5},  {"16", 16}, {"64", 64},   {"80", 64},           {"on", 4},
        {"", 4},  {"8 ", 8}, {"8x", 4}, {"-7", 4},  {nullptr, 4}, {"9999999999999", 64}};
    for (const Case &c : cases)
        EXPECT_EQ(mw_net_rcvbuf_asked(c.text), c.mib * kMiB) << (c.text ? c.text : "(none)");
}

TEST(Rcvbuf, SwitchOffLeavesTheSocketAlone) {
    mwtest::TempHome home;
    mwtest::ScopedEnv env("MW_RECEIVER_RCVBUF", std::nullopt);
    linkfake::FakeLinkBackend backend;
    mwtest::StderrCapture err;
    EXPECT_EQ(mw_net_apply_rcvbuf(3), 0);
    home.put_support_file("rcvbuf", "off\n");
    EXPECT_EQ(mw_net_apply_rcvbuf(3), 0);
    EXPECT_EQ(err.finish(), "");
    EXPECT_TRUE(backend.asked().empty());
}

TEST(Rcvbuf, StepsDownWhileTheSystemRefuses) {
    mwtest::TempHome home;
    // Each refusal lowers the request by 262144 bytes (256 KiB). From 64 MiB with a limit of 63
    // MiB that makes four steps, so five requests. A limit of 0 makes the fake refuse nothing.
    struct Case {
        const char *value;
        int refuse_above;
        std::vector<int> asked;
        int granted;
    } cases[] = {
        {"2", 0, {4 * kMiB}, 4 * kMiB},
        {"80", 0, {64 * kMiB}, 64 * kMiB},
        {"nonsense", 0, {4 * kMiB}, 4 * kMiB},
        {"64",
         63 * kMiB,
         {64 * kMiB, 64 * kMiB - 262144, 64 * kMiB - 2 * 262144, 64 * kMiB - 3 * 262144, 63 * kMiB},
         63 * kMiB},
        {"5",
         4 * kMiB,
         {5 * kMiB, 5 * kMiB - 262144, 5 * kMiB - 2 * 262144, 5 * kMiB - 3 * 262144, 4 * kMiB},
         4 * kMiB},
    };
    for (const Case &c : cases) {
        mwtest::ScopedEnv env("MW_RECEIVER_RCVBUF", c.value);
        linkfake::FakeLinkBackend backend;
        backend.refuse_above = c.refuse_above;
        mwtest::StderrCapture err;
        EXPECT_EQ(mw_net_apply_rcvbuf(3), c.granted) << c.value;
        // The message names the first size asked for, not the reduced one that was accepted in the
        // end.
        EXPECT_EQ(err.finish(), line(c.granted, c.asked.front())) << c.value;
        EXPECT_EQ(backend.asked(), c.asked) << c.value;
    }
}

TEST(Rcvbuf, GivesUpAtFourMebibytesAndReportsAFailedReadBack) {
    mwtest::TempHome home;
    home.put_support_file("rcvbuf", "6\n");
    linkfake::FakeLinkBackend backend;
    backend.refuse_above = 1; // refuses everything
    backend.fail_readback = true;
    mwtest::StderrCapture err;
    EXPECT_EQ(mw_net_apply_rcvbuf(3), -1);
    EXPECT_EQ(err.finish(), line(-1, 6 * kMiB));
    std::vector<int> asked = backend.asked();
    // The first request counts as well: 2 MiB / 256 KiB = 8 steps, plus 1, makes 9.
    ASSERT_EQ(asked.size(), 9u); // 6 MiB down to 4 MiB in eight steps of 256 KiB
    EXPECT_EQ(asked.back(), 4 * kMiB);
}

TEST(Rcvbuf, RealSocketReportsWhatTheKernelGranted) {
    mwtest::TempHome home;
    mwtest::ScopedEnv env("MW_RECEIVER_RCVBUF", "64");
    TcpPair pair;
    mwtest::StderrCapture err;
    int granted = mw_net_apply_rcvbuf(pair.server);
    // The granted size depends on the system's limits, so only its range is checked, and that the
    // message states the same number.
    EXPECT_GT(granted, 0);
    EXPECT_LE(granted, 64 * kMiB);
    EXPECT_EQ(err.finish(), line(granted, 64 * kMiB));
}
