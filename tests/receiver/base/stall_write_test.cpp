/*
 * Sends data over a local pair of stream sockets and checks how a send with a stall limit ends
 * when the peer reads, never reads, is gone, or a signal interrupts the wait. The test thread is
 * the sender and, where something has to be read, a second thread plays the peer. The reader
 * thread must be joined before its bytes are compared. The blocking mode of the writer is set
 * before the send, since it decides whether a full buffer is refused at once or holds the call up.
 */
#include "receiver/base/stall_write.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Owns both descriptors and closes them at the end. They stay -1 if the pair cannot be made, which
// the tests check first. A test that closes an end itself must set it back to -1, or the number
// would be closed twice.
struct SocketPair {
    int writer = -1;
    int reader = -1;
    SocketPair() {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
            writer = fds[0];
            reader = fds[1];
        }
    }
    ~SocketPair() {
        if (writer >= 0) close(writer);
        if (reader >= 0) close(reader);
    }
    void set_nonblocking(bool on) const {
        int flags = fcntl(writer, F_GETFL);
        fcntl(writer, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK));
    }
    // Fills the writer's buffer until the socket refuses more; returns the bytes written.
    size_t fill() const {
        // Leaves the writer non-blocking, so a test that wants a blocking send has to switch it
        // back.
        set_nonblocking(true);
        std::vector<char> chunk(4096, 'f');
        size_t total = 0;
        for (;;) {
            ssize_t n = write(writer, chunk.data(), chunk.size());
            if (n <= 0) break;
            total += static_cast<size_t>(n);
        }
        return total;
    }
};

// Neighbouring bytes differ by 31 (7, 38, 69 and so on) and the sequence repeats only after 256
// bytes, so a lost or repeated piece of another length shows up in the comparison.
std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(i * 31 + 7);
    return v;
}

// Reads until want bytes arrived or the peer closes.
std::vector<uint8_t> read_exactly(int fd, size_t want) {
    std::vector<uint8_t> got;
    got.reserve(want);
    uint8_t buf[65536];
    while (got.size() < want) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // The peer closing or an error ends the loop early with fewer bytes, so the caller has to
        // check the size.
        if (n <= 0) break;
        got.insert(got.end(), buf, buf + n);
    }
    return got;
}

TEST(StallLimitedSend, GivesUpWhenThePeerNeverReads) {
    SocketPair s;
    ASSERT_GE(s.writer, 0);
    s.set_nonblocking(true);
    // Far more than a socket buffer normally holds, so the send has to get stuck.
    const auto data = pattern(16 * 1024 * 1024);
    mwtest::StderrCapture cap;
    int rc = mw_net_send_stall_limited(s.writer, data.data(), data.size());
    std::string log = cap.finish();
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(log, "[net] send stalled for 2s; dropping write\n");
}

TEST(StallLimitedSend, CompletesWhenThePeerDrains) {
    SocketPair s;
    ASSERT_GE(s.writer, 0);
    s.set_nonblocking(true);
    const auto data = pattern(4 * 1024 * 1024);
    std::vector<uint8_t> got;
    std::thread peer([&] {
        // Long enough for the sender to fill the buffer and wait, but well below the stall limit
        // of 2 seconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        got = read_exactly(s.reader, data.size());
    });
    mwtest::StderrCapture cap;
    int rc = mw_net_send_stall_limited(s.writer, data.data(), data.size());
    std::string log = cap.finish();
    peer.join();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(log, "");
    EXPECT_TRUE(got == data);
}

TEST(StallLimitedSend, NothingToWriteAndBrokenPeers) {
    SocketPair s;
    ASSERT_GE(s.writer, 0);
    EXPECT_EQ(mw_net_send_stall_limited(s.writer, nullptr, 0), 0);
    EXPECT_EQ(mw_net_send_stall_limited(-1, "x", 1), -1);
    close(s.reader);
    s.reader = -1;
    // Cleared so that the EPIPE checked below can only come from this send.
    errno = 0;
    // A peer that is gone is an error, not a SIGPIPE that ends the program.
    EXPECT_EQ(mw_net_send_stall_limited(s.writer, "abc", 3), -1);
    EXPECT_EQ(errno, EPIPE);
}

// Does nothing, but it must exist: an ignored signal would not interrupt the write, and the
// default action would end the program.
void on_usr1(int) {}

TEST(StallLimitedSend, ASignalDoesNotBreakTheConnection) {
    SocketPair s;
    ASSERT_GE(s.writer, 0);
    size_t prefill = s.fill();
    s.set_nonblocking(false); // the next write blocks until the peer reads
    struct sigaction sa {
    }, old{};
    sa.sa_handler = on_usr1;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no SA_RESTART: the blocked write ends with EINTR
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);

    const auto data = pattern(256 * 1024);
    pthread_t self = pthread_self();
    std::vector<uint8_t> got;
    std::thread peer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Aimed at the sending thread, since a signal for the whole process could be delivered to
        // this one. The pause before it gives the send time to block on the full buffer.
        pthread_kill(self, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        got = read_exactly(s.reader, prefill + data.size());
    });
    int rc = mw_net_send_stall_limited(s.writer, data.data(), data.size());
    shutdown(s.writer, SHUT_WR); // the peer stops reading even when the send gave up
    peer.join();
    // Put back only after the join, when the signal can no longer arrive.
    sigaction(SIGUSR1, &old, nullptr);

    EXPECT_EQ(rc, 0);
    ASSERT_EQ(got.size(), prefill + data.size());
    // The filler bytes come out first, so the data is compared from behind them.
    EXPECT_TRUE(std::equal(data.begin(), data.end(), got.begin() + static_cast<long>(prefill)));
}

} // namespace
