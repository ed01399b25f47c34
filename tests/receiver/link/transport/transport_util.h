// Helpers of the transport tests: wire packets, a recorder for the framer's callback and
// connected TCP pairs on loopback.
#pragma once

#include "receiver/link/listen.h"
#include "tests/support/loopback/main_pump.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace transport {

using Bytes = std::vector<uint8_t>;

inline void put_be32(Bytes &out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(static_cast<uint8_t>(v >> s));
}

// A packet as the sender writes it.
inline Bytes packet(uint8_t type, const Bytes &payload) {
    Bytes out;
    put_be32(out, static_cast<uint32_t>(payload.size() + 1));
    out.push_back(type);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

inline Bytes header(uint32_t len, uint8_t type) {
    Bytes out;
    put_be32(out, len);
    out.push_back(type);
    return out;
}

inline Bytes pattern(size_t n, uint32_t seed) {
    Bytes out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<uint8_t>((i * 131u + seed * 7u) >> 1);
    return out;
}

struct Delivered {
    uint8_t type;
    Bytes payload;
    bool zero_after; // the byte behind the payload was zero during the call
};

struct Recorder {
    std::vector<Delivered> packets;
    static void cb(uint8_t type, const uint8_t *p, size_t len, void *user) {
        auto *self = static_cast<Recorder *>(user);
        self->packets.push_back({type, Bytes(p, p + len), p[len] == 0});
    }
};

inline void close_fd(int &fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// Waits until the descriptor is readable; false after the bound (a hung test, not a timing).
inline bool wait_readable(int fd, int bound_ms = 10000) {
    pollfd pf = {fd, POLLIN, 0};
    return poll(&pf, 1, bound_ms) > 0;
}

// Polls a condition until it holds; false after a generous bound.
inline bool eventually(const std::function<bool()> &cond, int bound_ms = 20000) {
    return looptest::eventually(cond, bound_ms);
}

using looptest::local_port;

// Connects a blocking client to addr:port.
inline int connect_to(const char *addr, uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    inet_pton(AF_INET, addr, &sa.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

inline bool write_all(int fd, const uint8_t *p, size_t n) {
    while (n > 0) {
        ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd pf = {fd, POLLOUT, 0};
            poll(&pf, 1, 1000);
            continue;
        }
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

inline bool write_all(int fd, const Bytes &b) {
    return write_all(fd, b.data(), b.size());
}

// A connection accepted by the receiver's own listen and accept on loopback: `server` is the
// receiver's non-blocking end, `client` the sender's blocking end.
struct TcpPair {
    int listener = -1;
    int server = -1;
    int client = -1;
    // The listener tied to the interface with that index when it is not 0.
    explicit TcpPair(unsigned ifindex = 0) {
        listener = mw_net_listen_addr(0, ifindex, "127.0.0.1");
        if (listener < 0) throw std::runtime_error("listen failed");
        client = connect_to("127.0.0.1", local_port(listener));
        if (client < 0) throw std::runtime_error("connect failed");
        if (!wait_readable(listener)) throw std::runtime_error("no connection to accept");
        server = mw_net_accept(listener);
        if (server < 0) throw std::runtime_error("accept failed");
    }
    ~TcpPair() {
        close_fd(client);
        close_fd(server);
        close_fd(listener);
    }
    TcpPair(const TcpPair &) = delete;
    TcpPair &operator=(const TcpPair &) = delete;
};

} // namespace transport
