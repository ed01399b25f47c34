// A port for a receiver under test, so it never fights another test (or a running receiver)
// over its fixed one. The receiver takes the port itself for TCP and the cursor lane's UDP, and
// the next one for its nudge listener, so both must be free for both protocols. Ports are chosen
// below the kernel's ephemeral range, where no test's outgoing connection can take one between
// this check and the receiver's bind, starting at a place of this process's own so tests running
// side by side look at different ports first.
#pragma once

#include <chrono>
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace mwtest {

inline bool port_free(int port, int type) {
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    sa.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
    close(fd);
    return ok;
}

inline int free_port() {
    constexpr int kLow = 20000, kPairs = 6000; // 20000..31999, below the ephemeral range
    static int next = -1;
    if (next < 0) {
        auto t = std::chrono::steady_clock::now().time_since_epoch().count();
        next = static_cast<int>(
            (static_cast<uint64_t>(getpid()) * 7919u + static_cast<uint64_t>(t)) % kPairs);
    }
    for (int i = 0; i < kPairs; i++) {
        int port = kLow + 2 * ((next + i) % kPairs);
        if (port_free(port, SOCK_STREAM) && port_free(port, SOCK_DGRAM) &&
            port_free(port + 1, SOCK_STREAM) && port_free(port + 1, SOCK_DGRAM)) {
            next = (next + i + 1) % kPairs;
            return port;
        }
    }
    return 0;
}

} // namespace mwtest
