/*
 * Turns the switch's text into a byte count and asks the kernel for it, settling for less when
 * refused.
 */
#include "receiver/link/socket_rcvbuf.h"

#include "platform/link/net_link.h"
#include "receiver/base/switches.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kMiB = 1024 * 1024;
constexpr int kLeast = 4 * kMiB;
constexpr int kStep = 256 * 1024;

bool only_space(const char *p) {
    for (; *p; ++p)
        if (!(*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f'))
            return false;
    return true;
}

} // namespace

int mw_net_rcvbuf_asked(const char *text) {
    long mib = 4;
    if (text) {
        char *end = nullptr;
        long v = strtol(text, &end, 10);
        // Trailing text, as in "8 MB", rejects the number and leaves 4; a number too large for
        // long saturates in strtol and is clamped to 64 below.
        if (end != text && only_space(end)) mib = v;
    }
    if (mib < 5) mib = 4;
    if (mib > 64) mib = 64;
    return static_cast<int>(mib) * kMiB; // 4 to 64 MiB, inside the bounds already
}

int mw_net_apply_rcvbuf(int fd) {
    char text[64];
    if (!mw_cfg_read_switch("MW_RECEIVER_RCVBUF", "rcvbuf", text, sizeof text)) return 0;
    const int asked = mw_net_rcvbuf_asked(text);
    int value = asked;
    // Ends at the first accepted size or once 4 MiB is refused too, so the outcome is read back
    // from the socket.
    while (mw_sock_set_rcvbuf(fd, value) != 0 && value > kLeast)
        value = value - kStep < kLeast ? kLeast : value - kStep;
    int granted = mw_sock_rcvbuf(fd);
    fprintf(stderr, "[main] socket receive buffer: %d bytes (asked %d)\n", granted, asked);
    return granted;
}
