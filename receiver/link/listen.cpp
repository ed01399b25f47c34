#include "receiver/link/listen.h"

#include "platform/link/net_link.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kStreamRcvbuf = 4194304;
constexpr int kKeepIdleS = 5;
constexpr int kKeepIntervalS = 5;
constexpr int kKeepCount = 2;

void report(const char *what) {
    int err = errno;
    fprintf(stderr, "[net] %s: %s\n", what, strerror(err));
    errno = err;
}

void close_keep_errno(int fd) {
    int err = errno;
    close(fd);
    errno = err;
}

void set_int(int fd, int level, int name, int value) {
    (void)setsockopt(fd, level, name, &value, sizeof value);
}

void make_nonblocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) (void)fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// The listening socket of both ways in: `quiet` writes no line and gives up on a socket that
// cannot be tied to its interface.
int listen_on(unsigned short port, unsigned ifindex, const char *address, bool quiet) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    if (address && inet_pton(AF_INET, address, &sa.sin_addr) != 1) {
        if (!quiet) fprintf(stderr, "[net] listen: not an IPv4 address: %s\n", address);
        errno = EINVAL;
        return -1;
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (!quiet) report("socket");
        return -1;
    }
    set_int(fd, SOL_SOCKET, SO_REUSEADDR, 1);
#ifndef __linux__
    // Linux lets a second listener of the same user share the port and splits the connections
    // between the two, so a second receiver must find the port taken instead.
    set_int(fd, SOL_SOCKET, SO_REUSEPORT, 1);
#endif
    if (ifindex != 0 && mw_sock_bind_ifindex(fd, ifindex) != 0) {
        if (quiet) {
            close_keep_errno(fd);
            return -1;
        }
        report("IP_BOUND_IF");
    }
    if (bind(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) != 0) {
        if (!quiet) report("bind");
        close_keep_errno(fd);
        return -1;
    }
    if (listen(fd, MW_NET_BACKLOG) != 0) {
        if (!quiet) report("listen");
        close_keep_errno(fd);
        return -1;
    }
    make_nonblocking(fd);
    return fd;
}

} // namespace

int mw_net_listen_addr(unsigned short port, unsigned ifindex, const char *address) {
    return listen_on(port, ifindex, address, false);
}

int mw_net_listen_quiet(unsigned short port, unsigned ifindex) {
    return ifindex == 0 ? -1 : listen_on(port, ifindex, nullptr, true);
}

int mw_net_listen(unsigned short port, unsigned ifindex) {
    return mw_net_listen_addr(port, ifindex, nullptr);
}

bool mw_net_tied_to(int fd, unsigned ifindex) {
    unsigned tied = 0;
    return ifindex != 0 && mw_sock_bound_ifindex(fd, &tied) == 0 && tied == ifindex;
}

int mw_net_accept(int listener) {
    int fd;
    do {
        fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    make_nonblocking(fd);
    set_int(fd, SOL_SOCKET, SO_RCVBUF, kStreamRcvbuf);
    set_int(fd, IPPROTO_TCP, TCP_NODELAY, 1);
    set_int(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
    // A dead peer shows about 15 s after the last traffic: 5 s idle, then two probes 5 s apart.
    set_int(fd, IPPROTO_TCP, TCP_KEEPIDLE, kKeepIdleS);
    set_int(fd, IPPROTO_TCP, TCP_KEEPINTVL, kKeepIntervalS);
    set_int(fd, IPPROTO_TCP, TCP_KEEPCNT, kKeepCount);
    return fd;
}
