/*
 * Stores integers byte by byte for packets and pushes whole buffers through a descriptor that may
 * accept only part at a time.
 */
#include "receiver/base/stall_write.h"

#include "receiver/base/clocks.h"

#include <cerrno>
#include <cstdio>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr uint64_t kStallLimitMs = 2000;

// A peer that went away must come back as an error (EPIPE), not as a signal.
ssize_t send_some(int fd, const uint8_t *data, size_t len) {
#ifdef MSG_NOSIGNAL
    ssize_t n = send(fd, data, len, MSG_NOSIGNAL);
    // ENOTSOCK means fd is something like a pipe, which needs write; other errors go back to the
    // caller with errno intact.
    if (n >= 0 || errno != ENOTSOCK) return n;
#endif
    return write(fd, data, len);
}

} // namespace

void mw_put_be32(uint8_t *dst, uint32_t value) {
    // Shifts make the result independent of host byte order and dst's alignment: 0x00000105 is
    // stored as 00 00 01 05.
    dst[0] = static_cast<uint8_t>(value >> 24);
    dst[1] = static_cast<uint8_t>(value >> 16);
    dst[2] = static_cast<uint8_t>(value >> 8);
    dst[3] = static_cast<uint8_t>(value);
}

int mw_net_send_stall_limited(int fd, const void *data, size_t len) {
    // Tested before data, so a null pointer with length 0 succeeds.
    if (len == 0) return 0;
    if (!data) return -1;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    const uint64_t deadline = mw_now_ms() + kStallLimitMs;
    while (len > 0) {
        ssize_t n = send_some(fd, p, len);
        if (n > 0) {
            // After 300 of 1000 bytes, the next call sends the remaining 700.
            p += n;
            len -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue; // a signal is not a broken connection
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (mw_now_ms() >= deadline) {
                fputs("[net] send stalled for 2s; dropping write\n", stderr);
                return -1;
            }
            struct timespec pause = {0, 1000000};
            nanosleep(&pause, nullptr);
            continue;
        }
        return -1;
    }
    return 0;
}
