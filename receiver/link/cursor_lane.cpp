/*
 * Receives cursor samples and clock probes on one UDP socket, served by one thread. For each
 * datagram lane_thread takes a copy of the hooks, opens the datagram if it is sealed, and then
 * either answers a probe or decodes a sample and passes it to the callback. g_lane holds the one
 * running lane: mw_lane_start claims it before the thread exists, and mw_lane_stop clears it after
 * the thread has ended. The hooks live apart from the lane, so they can be set before it starts
 * and outlast a restart.
 */
#include "receiver/link/cursor_lane.h"

#include "platform/clock/clock.h"
#include "platform/link/net_link.h"
#include "receiver/link/byte_order.h"
#include "receiver/link/clock_sync.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr size_t kCursorShort = 28; // kind 1
constexpr size_t kCursorLong = 36;  // kinds 2 and 3

struct Lane {
    // The socket, callback and user pointer are set before the thread starts and stay unchanged
    // while it runs, so it reads them without a lock. Only the stop flag changes under it.
    int fd = -1;
    uint16_t port = 0;
    mw_lane_cursor_fn callback = nullptr;
    void *user = nullptr;
    pthread_t thread{};
    std::atomic<bool> stop{false};
};

// How often the receive thread looks at its stop flag while no datagram comes.
constexpr int kStopCheckMs = 100;

struct Hooks {
    mw_lane_admit_fn admit = nullptr;
    void *admit_ctx = nullptr;
    mw_lane_crypt_fn unseal = nullptr;
    mw_lane_crypt_fn seal = nullptr;
    void *seal_ctx = nullptr;
};

std::atomic<Lane *> g_lane{nullptr};
// Counts across restarts of the lane; nothing here resets it.
std::atomic<uint64_t> g_plain_refused{0};
std::mutex g_hooks_lock; // a hook and its context change together
Hooks g_hooks;

// Returns a copy, so the hooks run without the lock held and may call the setters themselves. In
// return, a hook replaced during a datagram can still be called for that datagram, so its old
// context must live that long.
Hooks current_hooks() {
    std::lock_guard<std::mutex> hold(g_hooks_lock);
    return g_hooks;
}

void answer_probe(const Lane *lane, const Hooks &hooks, const uint8_t *probe, bool sealed,
                  const sockaddr_in *from) {
    // Without an admission hook no probe is answered, whereas a plain cursor sample passes when no
    // hook is set.
    if (!hooks.admit || !hooks.admit(from->sin_addr.s_addr, sealed, hooks.admit_ctx)) return;
    // The two readings are taken one right after the other; the reply says how long we held it.
    uint64_t t2 = static_cast<uint64_t>(mw_clock_monotonic_ns());
    if (t2 == 0) return;
    uint8_t reply[MW_CLOCK_REPLY_BYTES];
    if (mw_clock_probe_reply(probe, MW_CLOCK_PROBE_BYTES, t2,
                             static_cast<uint64_t>(mw_clock_monotonic_ns()), reply) != 0)
        return;
    uint8_t sealed_reply[MW_LANE_DATAGRAM_MAX];
    const uint8_t *out = reply;
    size_t out_len = sizeof reply;
    // A sealed probe gets a sealed reply or none: a missing or failing seal hook must not lead to
    // a plain answer.
    if (sealed) {
        if (!hooks.seal || hooks.seal(hooks.seal_ctx, reply, sizeof reply, sealed_reply,
                                      sizeof sealed_reply, &out_len) != 0)
            return;
        out = sealed_reply;
    }
    // Does not wait: a reply that cannot go out now is dropped, so the receive thread is not held
    // up.
    sendto(lane->fd, out, out_len, MSG_DONTWAIT, reinterpret_cast<const sockaddr *>(from),
           sizeof *from);
}

void *lane_thread(void *arg) {
    auto *lane = static_cast<Lane *>(arg);
    while (!lane->stop.load()) {
        pollfd pfd{lane->fd, POLLIN, 0};
        // A timeout and a failed poll both lead back to the stop flag.
        if (poll(&pfd, 1, kStopCheckMs) <= 0) continue;
        uint8_t buf[MW_LANE_DATAGRAM_MAX];
        sockaddr_in from{};
        socklen_t from_len = sizeof from;
        // A datagram longer than the buffer is cut to 128 bytes. A plain one is then refused,
        // since the accepted plain lengths are 16, 28 and 36.
        ssize_t n = recvfrom(lane->fd, buf, sizeof buf, MSG_DONTWAIT,
                             reinterpret_cast<sockaddr *>(&from), &from_len);
        if (n < 0 || from.sin_family != AF_INET) continue;
        Hooks hooks = current_hooks();
        const uint8_t *bytes = buf;
        size_t len = static_cast<size_t>(n);
        bool sealed = false;
        uint8_t opened[MW_LANE_DATAGRAM_MAX];
        if (len >= 4 && memcmp(buf, "MWE1", 4) == 0) {
            size_t opened_len = 0;
            // Both directions share seal_ctx. A sealed datagram that cannot be opened is dropped
            // and not tried as plain.
            if (!hooks.unseal ||
                hooks.unseal(hooks.seal_ctx, buf, len, opened, sizeof opened, &opened_len) != 0)
                continue;
            bytes = opened;
            len = opened_len;
            sealed = true;
        }
        if (len == MW_CLOCK_PROBE_BYTES && memcmp(bytes, "MWT1", 4) == 0) {
            answer_probe(lane, hooks, bytes, sealed, &from);
            continue;
        }
        mw_lane_cursor sample;
        // Decoding comes before admission, so the refusal counter counts well-formed samples and
        // not stray datagrams.
        if (mw_lane_decode_cursor(bytes, len, &sample) != 0) continue;
        // Once the lane is keyed, a plain sample is someone else's: the admission hook says so
        // for plain datagrams, and the callback never sees one it refuses.
        if (!sealed && hooks.admit && !hooks.admit(from.sin_addr.s_addr, false, hooks.admit_ctx)) {
            g_plain_refused.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        sample.sealed = sealed;
        // Runs on the lane thread, so a slow callback delays the next datagram and probe. The
        // sample lives on this stack and is gone after the call.
        if (lane->callback) lane->callback(&sample, from.sin_addr.s_addr, lane->user);
    }
    return nullptr;
}

} // namespace

int mw_lane_decode_cursor(const uint8_t *b, size_t len, mw_lane_cursor *out) {
    // On any failure *out keeps its old contents. The sealed flag comes out false; lane_thread
    // sets it afterwards.
    if (!b || !out) return -1;
    uint8_t kind;
    // Length and magic must agree, so "MWC2" with 28 bytes is refused. The exact lengths also keep
    // the fixed offsets below in bounds: the last field ends at 28 + 8 = 36.
    if (len == kCursorShort && memcmp(b, "MWC1", 4) == 0)
        kind = 1;
    else if (len == kCursorLong && memcmp(b, "MWC2", 4) == 0)
        kind = 2;
    else if (len == kCursorLong && memcmp(b, "MWC3", 4) == 0)
        kind = 3;
    else
        return -1;
    mw_lane_cursor s{};
    s.sequence = mw_get_be32(b + 4);
    s.x = mw_get_be16(b + 8);
    s.y = mw_get_be16(b + 10);
    s.width = mw_get_be16(b + 12);
    s.height = mw_get_be16(b + 14);
    if (s.width == 0 || s.height == 0 || s.x > s.width || s.y > s.height) return -1;
    s.visible = (b[16] & 1) != 0;
    s.state = kind == 3 ? b[17] : 0;
    s.generation = mw_get_be16(b + 18);
    s.sent_at = mw_get_be64(b + 20);
    s.sample_time = kind == 1 ? 0 : mw_get_be64(b + 28);
    s.kind = kind;
    *out = s;
    return 0;
}

bool mw_lane_peer_matches(uint32_t source, uint32_t peer, bool lane_open) {
    // The test for 0 keeps a source of 0 from matching a peer that is not set.
    return peer != 0 && source == peer && lane_open;
}

int mw_lane_start(uint16_t port, unsigned ifindex, mw_lane_cursor_fn callback, void *user) {
    // Spares a socket in the plain case; between two starts at the same time the compare-exchange
    // below decides.
    if (g_lane.load()) return -1;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (ifindex != 0) mw_sock_bind_ifindex(fd, ifindex); // best effort
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        close(fd);
        return -1;
    }
    socklen_t sa_len = sizeof sa;
    // Reads the port back, because the system picks it when 0 was asked for.
    getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &sa_len);

    auto lane = std::make_unique<Lane>();
    lane->fd = fd;
    lane->port = ntohs(sa.sin_port);
    lane->callback = callback;
    lane->user = user;
    Lane *none = nullptr;
    // The loser of the race closes its own socket, and the unique_ptr frees its record.
    if (!g_lane.compare_exchange_strong(none, lane.get())) {
        close(fd);
        return -1;
    }
    if (pthread_create(&lane->thread, nullptr, lane_thread, lane.get()) != 0) {
        g_lane.store(nullptr);
        close(fd);
        return -1;
    }
    lane.release(); // the socket and record stay until mw_lane_stop
    return 0;
}

void mw_lane_stop(void) {
    Lane *lane = g_lane.load();
    if (!lane) return;
    // The order matters: the thread uses both the socket and the record until it is joined, so
    // they are closed and freed after that.
    lane->stop.store(true);
    pthread_join(lane->thread, nullptr);
    g_lane.store(nullptr);
    close(lane->fd);
    delete lane;
}

uint64_t mw_lane_plain_refused(void) {
    return g_plain_refused.load(std::memory_order_relaxed);
}

uint16_t mw_lane_port(void) {
    Lane *lane = g_lane.load();
    return lane ? lane->port : 0;
}

void mw_lane_set_admit_hook(mw_lane_admit_fn hook, void *ctx) {
    std::lock_guard<std::mutex> hold(g_hooks_lock);
    g_hooks.admit = hook;
    g_hooks.admit_ctx = ctx;
}

void mw_lane_set_seal_hooks(mw_lane_crypt_fn unseal, mw_lane_crypt_fn seal, void *ctx) {
    std::lock_guard<std::mutex> hold(g_hooks_lock);
    g_hooks.unseal = unseal;
    g_hooks.seal = seal;
    g_hooks.seal_ctx = ctx;
}
