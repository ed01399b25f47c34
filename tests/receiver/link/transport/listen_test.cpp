/*
 * Exercises the receiver's listening socket over real loopback connections: the options it
 * carries, the address text it refuses, its tie to one interface, its queue of waiting
 * connections, and reading a framed stream from the accepted end. Listeners are opened on port 0,
 * so the kernel picks a free port and local_port reads it back for the client. Failure cases
 * capture stderr around the call and compare the reported text, and two of them also compare the
 * number of open descriptors before and after. The last test joins a sending thread, non-blocking
 * reads and the packet framer, and checks what comes out against what went in.
 */
#include "receiver/link/framer.h"
#include "receiver/link/listen.h"

#include "tests/receiver/link/transport/transport_util.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <net/if.h>
#include <netinet/tcp.h>

using namespace transport;

namespace {

// The count includes "." and ".." and the descriptor opendir itself holds, so one result means
// little alone. The extras are the same in each call, so two counts can be compared to find a
// leaked descriptor.
int open_fd_count() {
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d))
            ++n;
        closedir(d);
    }
    return n;
}

// A failed getsockopt leaves v at -1, which matches none of the values expected here, so the
// failure shows up as a mismatch.
int int_opt(int fd, int level, int name) {
    int v = -1;
    socklen_t len = sizeof v;
    getsockopt(fd, level, name, &v, &len);
    return v;
}

bool nonblocking(int fd) {
    return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0;
}

// A sender on loopback connects and the listener accepts it.
bool accepts_on_loopback(int listener) {
    // The kernel completes the handshake for a listening socket by itself, so one thread can
    // connect first and accept afterwards.
    int client = connect_to("127.0.0.1", local_port(listener));
    if (client < 0) return false;
    int server = wait_readable(listener) ? mw_net_accept(listener) : -1;
    bool ok = server >= 0;
    close_fd(server);
    close_fd(client);
    return ok;
}

} // namespace

TEST(Listen, AcceptedConnectionIsNonBlockingAndTunedForTheStream) {
    TcpPair pair;
    EXPECT_TRUE(nonblocking(pair.listener));
    EXPECT_TRUE(nonblocking(pair.server));
    EXPECT_EQ(int_opt(pair.listener, SOL_SOCKET, SO_REUSEADDR), 1);
    // A second listener of the same user must find the port taken, not share it.
    EXPECT_EQ(int_opt(pair.listener, SOL_SOCKET, SO_REUSEPORT), 0);
    EXPECT_EQ(int_opt(pair.server, IPPROTO_TCP, TCP_NODELAY), 1);
    EXPECT_EQ(int_opt(pair.server, SOL_SOCKET, SO_KEEPALIVE), 1);
    // A silent peer is probed after 5 idle seconds, then again 5 seconds later; with two probes
    // unanswered the connection is given up after about 5 + 2 * 5 = 15 seconds.
    EXPECT_EQ(int_opt(pair.server, IPPROTO_TCP, TCP_KEEPIDLE), 5);
    EXPECT_EQ(int_opt(pair.server, IPPROTO_TCP, TCP_KEEPINTVL), 5);
    EXPECT_EQ(int_opt(pair.server, IPPROTO_TCP, TCP_KEEPCNT), 2);
    EXPECT_GT(int_opt(pair.server, SOL_SOCKET, SO_RCVBUF), 0);
    // Nothing else waits: accept answers at once instead of blocking the main loop.
    EXPECT_EQ(mw_net_accept(pair.listener), -1);
}

TEST(Listen, RefusesNonIpv4TextWithoutMakingASocket) {
    // Near misses matter here: "1.2.3" is a short form that some parsers accept, and the last
    // entry differs from a valid address by one trailing space.
    for (const char *text : {"::1", "fe80::1", "localhost", "1.2.3", "", "127.0.0.1 "}) {
        int before = open_fd_count();
        mwtest::StderrCapture err;
        EXPECT_EQ(mw_net_listen_addr(0, 0, text), -1) << text;
        EXPECT_EQ(err.finish(), std::string("[net] listen: not an IPv4 address: ") + text + "\n");
        EXPECT_EQ(open_fd_count(), before) << text;
    }
}

TEST(Listen, BindFailureLeavesNoSocketOpen) {
    int before = open_fd_count();
    mwtest::StderrCapture err;
    EXPECT_EQ(mw_net_listen_addr(0, 0, "192.0.2.77"), -1); // not an address of this machine
    // rfind with position 0 can match at the start alone, so this is a prefix test that leaves the
    // rest of the message open.
    EXPECT_EQ(err.finish().rfind("[net] bind: ", 0), 0u);
    EXPECT_EQ(open_fd_count(), before);
}

TEST(Listen, TiedToOneInterfaceOrReportsAndStillListens) {
    unsigned lo = if_nametoindex("lo");
    ASSERT_NE(lo, 0u);
    // The silent, successful tie to "lo" is checked for root alone; the missing interface below is
    // tried for every user.
    if (geteuid() == 0) {
        mwtest::StderrCapture err;
        int fd = mw_net_listen_addr(0, lo, "127.0.0.1");
        EXPECT_EQ(err.finish(), "");
        ASSERT_GE(fd, 0);
        char dev[IF_NAMESIZE] = {};
        socklen_t len = sizeof dev;
        ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, dev, &len), 0);
        EXPECT_STREQ(dev, "lo");
        close(fd);
    }
    // An interface that does not exist: reported, and the socket is still used.
    mwtest::StderrCapture err;
    int fd = mw_net_listen_addr(0, 999999, "127.0.0.1");
    EXPECT_EQ(err.finish().rfind("[net] IP_BOUND_IF: ", 0), 0u);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(accepts_on_loopback(fd));
    close(fd);
}

TEST(Listen, ASecondListenerOnThePortFails) {
    int first = mw_net_listen(0, 0);
    ASSERT_GE(first, 0);
    mwtest::StderrCapture err;
    // The first listener must still be open here, since it is what holds the port.
    int second = mw_net_listen(local_port(first), 0);
    EXPECT_EQ(second, -1);
    EXPECT_EQ(err.finish().rfind("[net] bind: ", 0), 0u);
    close_fd(second);
    close(first);
}

// Connections made while the receiver accepts none all complete: none is dropped for want of
// room in the queue (a dropped one would wait for its retransmitted opening, past the bound).
TEST(Listen, TheQueueHoldsSeveralWaitingConnections) {
    int listener = mw_net_listen_addr(0, 0, "127.0.0.1");
    ASSERT_GE(listener, 0);
    constexpr int kWaiting = 12;
    std::vector<int> clients;
    for (int i = 0; i < kWaiting; ++i) {
        // Non-blocking clients let the loop start all twelve connections without waiting for any;
        // a blocking connect would stall the loop itself if the queue had no room.
        int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(local_port(listener));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int rc = connect(c, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
        EXPECT_TRUE(rc == 0 || errno == EINPROGRESS) << strerror(errno);
        clients.push_back(c);
    }
    int accepted = 0;
    for (int c : clients) {
        pollfd pf = {c, POLLOUT, 0};
        ASSERT_EQ(poll(&pf, 1, 5000), 1) << "a connection waits for room in the queue";
        // POLLOUT also fires when a connection attempt fails, so the socket's own error has to be
        // read to tell success from failure.
        int soerr = -1;
        socklen_t len = sizeof soerr;
        getsockopt(c, SOL_SOCKET, SO_ERROR, &soerr, &len);
        EXPECT_EQ(soerr, 0);
    }
    // The listener is non-blocking, so the loop ends with -1 once the queue is empty instead of
    // hanging.
    for (int fd; (fd = mw_net_accept(listener)) >= 0;) {
        ++accepted;
        close(fd);
    }
    EXPECT_EQ(accepted, kWaiting);
    for (int c : clients)
        close(c);
    close(listener);
}

TEST(Listen, AllAddressesListenerAcceptsOnLoopback) {
    int fd = mw_net_listen(0, 0);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(accepts_on_loopback(fd));
    close(fd);
    EXPECT_EQ(mw_net_accept(-1), -1);
}

// The main loop's own way of reading: reserve up to 1 MiB, read into it, commit.
TEST(Listen, SenderStreamFramedFromNonBlockingReads) {
    TcpPair pair;
    std::vector<Delivered> want;
    Bytes stream;
    // Sizes jump about and wrap: i = 0 gives an empty payload, i = 25 gives 197975 bytes, and i =
    // 26 gives 205894 - 200000 = 5894. Types cycle from 0x20 to 0x27.
    for (uint32_t i = 0; i < 64; ++i) {
        Bytes payload = pattern((i * 7919u) % 200000u, i);
        want.push_back({static_cast<uint8_t>(0x20 + i % 8), payload, true});
        Bytes p = packet(want.back().type, payload);
        stream.insert(stream.end(), p.begin(), p.end());
    }
    // The payloads add up to about 5.8 MB, more than the socket buffers can be relied on to hold,
    // so writing must run beside the reading loop. Shutting down the write side makes read return
    // 0, which ends that loop.
    std::thread sender([&] {
        write_all(pair.client, stream);
        shutdown(pair.client, SHUT_WR);
    });
    Recorder rec;
    mw_net_rxbuf buf;
    mw_net_rxbuf_init(&buf, &Recorder::cb, &rec);
    for (;;) {
        uint8_t *w = mw_net_rxbuf_reserve(&buf, 1 << 20);
        ASSERT_NE(w, nullptr);
        ssize_t n = read(pair.server, w, 1 << 20);
        if (n == 0) break;
        if (n < 0) {
            // An empty socket is the normal case for a non-blocking read; any other error fails
            // the test.
            ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << strerror(errno);
            ASSERT_TRUE(wait_readable(pair.server));
            continue;
        }
        ASSERT_EQ(mw_net_frame_packets(&buf, static_cast<size_t>(n)), 0);
    }
    sender.join();
    ASSERT_EQ(rec.packets.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(rec.packets[i].type, want[i].type);
        EXPECT_EQ(rec.packets[i].payload, want[i].payload);
    }
    // Nothing may be left over: the stream ends exactly on a packet boundary.
    EXPECT_EQ(buf.used, 0u);
    mw_net_rxbuf_free(&buf);
}
