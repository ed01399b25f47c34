/*
 * Receives signed UDP tokens on a background thread, hands the accepted ones to the main loop
 * through a small ring queue, and signs and sends the replies from the same socket. A datagram
 * goes through poll, recvfrom and mw_nudge_token_check, is then queued under the listener's lock,
 * and the arrival callback tells the main loop to call mw_nudge_take and later mw_nudge_answer.
 * The running listener is found through one atomic pointer, while the DNS hooks, the registration
 * and the file path sit behind a separate settings lock. Starting publishes the pointer before the
 * thread runs; stopping clears it, joins the thread and only then closes the socket.
 */
#include "receiver/link/nudge_listener.h"

#include "platform/clock/clock.h"
#include "platform/crypto/crypto.h"
#include "shared/support_file.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Twice the size of a token, so a longer datagram, even when cut to 128 bytes, never comes out as
// exactly 64 and fails the length check.
constexpr size_t kDatagramMax = 128;
// The longest line the parser can accept is 79 bytes (11 + 19 + 6 + 19 + 4 + 19 + 1), so a read
// that fills this buffer is refused there.
constexpr size_t kWordFileMax = 127;
constexpr int64_t kRefusalLogGapNs = 10 * MW_NS_PER_SEC;

// The socket, key and callbacks are set before the thread starts and stay unchanged until it is
// joined, so both threads read them without the lock. Only the queue, count and head need it.
struct mw_nudge_listener {
    int fd = -1;
    uint16_t port = 0;
    const char *socket_kind = "";
    uint8_t key[MW_NUDGE_KEY_BYTES] = {};
    mw_nudge_replay ring = {};
    mw_nudge_arrival_fn arrival = nullptr;
    mw_nudge_stamp_fn stamp = nullptr;
    void *ctx = nullptr;
    std::mutex lock; // the queue
    // A ring: head is the oldest entry and the next free slot is (head + count) % 8. With head 6
    // and count 3 the entries sit in slots 6, 7 and 0, and the next goes to 1.
    mw_nudge_msg queue[MW_NUDGE_QUEUE_SLOTS] = {};
    uint32_t count = 0;
    uint32_t head = 0;
    std::atomic<bool> stop{false};
    pthread_t thread{};
};

// How often the thread looks at its stop flag while no datagram comes.
constexpr int kStopCheckMs = 100;

// Also the claim that keeps a second listener from starting: it is set by compare-and-exchange and
// cleared by mw_nudge_stop.
std::atomic<mw_nudge_listener *> g_listener{nullptr};

std::mutex g_settings_lock; // the settings below
mw_nudge_dns_ops g_dns = {};
bool g_dns_set = false;
std::string g_asked_naps_path = MW_NUDGE_ASKED_NAPS_FILE;
void *g_registration = nullptr;
mw_nudge_dns_ops g_registration_ops = {};

// INT64_MIN means nothing was logged yet. It is tested before the subtraction, which would
// overflow with it.
int64_t refusal_logged_at = INT64_MIN; // listener thread only

int64_t wall_ms() {
    return mw_clock_wall_ns() / MW_NS_PER_MS;
}

// The sender as text; an IPv4-mapped IPv6 address reads as IPv4.
void address_text(const sockaddr_storage *sa, char *buf, size_t size) {
    // Stays in place for an address family other than the two below.
    snprintf(buf, size, "?");
    if (sa->ss_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(sa)->sin_addr, buf,
                  static_cast<socklen_t>(size));
    } else if (sa->ss_family == AF_INET6) {
        const in6_addr *a = &reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_addr;
        // The dual-stack socket reports an IPv4 sender as ::ffff:a.b.c.d; the IPv4 address is the
        // last 4 of the 16 bytes.
        if (IN6_IS_ADDR_V4MAPPED(a))
            inet_ntop(AF_INET, a->s6_addr + 12, buf, static_cast<socklen_t>(size));
        else
            inet_ntop(AF_INET6, a, buf, static_cast<socklen_t>(size));
    }
}

// One gap serves all senders and reasons, so a flood of bad tokens writes at most one line in 10
// s. The caller has already dropped MW_NUDGE_NOT_TOKEN, which leaves a replay as the last case.
void log_refusal(const sockaddr_storage *from, int rc) {
    int64_t now = mw_clock_monotonic_ns();
    if (refusal_logged_at != INT64_MIN && now - refusal_logged_at < kRefusalLogGapNs) return;
    refusal_logged_at = now;
    const char *why = rc == MW_NUDGE_BAD_SIGNATURE ? "not signed with this iMac's key"
                      : rc == MW_NUDGE_CLOCK_OFF   ? "its clock is off"
                                                   : "a replay";
    char text[INET6_ADDRSTRLEN];
    address_text(from, text, sizeof text);
    fprintf(stderr, "[main] nudge from %s ignored (%s)\n", text, why);
}

// Tries one IPv6 socket that also takes IPv4, and falls back to plain IPv4 when the host has no
// IPv6 or the bind fails. The caller owns the returned descriptor; on failure none stays open.
int open_socket(uint16_t port, const char **kind) {
    int one = 1, zero = 0;
    int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
        sockaddr_in6 sa{};
        sa.sin6_family = AF_INET6;
        sa.sin6_port = htons(port);
        sa.sin6_addr = in6addr_any;
        if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0) {
            *kind = "IPv4 + IPv6";
            return fd;
        }
        close(fd);
    }
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        close(fd);
        return -1;
    }
    *kind = "IPv4 only";
    return fd;
}

// Asks the kernel, because a requested port of 0 is replaced by a free one at bind.
uint16_t bound_port(int fd) {
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len) != 0) return 0;
    if (sa.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6 *>(&sa)->sin6_port);
    if (sa.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in *>(&sa)->sin_port);
    return 0;
}

void *listener_thread(void *arg) {
    auto *l = static_cast<mw_nudge_listener *>(arg);
    while (!l->stop.load()) {
        pollfd pfd{l->fd, POLLIN, 0};
        // A timeout and a failed poll both lead back to the stop flag, so a stop is normally
        // noticed within about 100 ms.
        if (poll(&pfd, 1, kStopCheckMs) <= 0) continue;
        uint8_t buf[kDatagramMax];
        sockaddr_storage from{};
        socklen_t from_len = sizeof from;
        // Readiness from poll is no promise that a datagram is still there; a blocking receive
        // could then hang and miss the stop flag.
        ssize_t n =
            recvfrom(l->fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from),
                     &from_len);
        if (n < 0) continue;
        int rc = mw_nudge_token_check(buf, static_cast<size_t>(n), l->key,
                                      static_cast<uint64_t>(wall_ms()), &l->ring);
        // Stray traffic gets neither a log line nor an answer.
        if (rc == MW_NUDGE_NOT_TOKEN) continue;
        if (rc != MW_NUDGE_OK) {
            log_refusal(&from, rc);
            continue;
        }
        // From here the id is in the replay ring, so the same token sent again is refused even if
        // this one finds the queue full.
        mw_nudge_msg msg{};
        memcpy(msg.id, buf + 16, MW_NUDGE_ID_BYTES);
        // Taken before queueing, so the stamp does not include the time the nudge waits for the
        // main loop.
        msg.stamp = l->stamp(l->ctx);
        size_t alen = from_len < sizeof msg.addr ? from_len : sizeof msg.addr;
        memcpy(msg.addr, &from, alen);
        msg.addr_len = static_cast<uint32_t>(alen);
        msg.flags = mw_nudge_token_flags(buf);
        // Carries the outcome out of the locked block. The callback and the answer run unlocked: a
        // callback that called mw_nudge_take would otherwise deadlock, and an answer may read a
        // file.
        bool queued = false;
        {
            std::lock_guard<std::mutex> hold(l->lock);
            if (l->count < MW_NUDGE_QUEUE_SLOTS) {
                l->queue[(l->head + l->count) % MW_NUDGE_QUEUE_SLOTS] = msg;
                l->count++;
                queued = true;
            }
        }
        // A Mac always hears back from an accepted token, also when the main loop is behind.
        if (queued)
            l->arrival(l->ctx);
        else
            mw_nudge_answer(&msg, MW_NUDGE_ANSWER_BUSY, 0);
    }
    return nullptr;
}

// The wake helper's word, or false when there is none that is fresh and well formed.
bool read_word(int64_t now_s, mw_nudge_word *word) {
    // The path is copied under the lock so that the file is opened and read without holding it.
    std::string path;
    {
        std::lock_guard<std::mutex> hold(g_settings_lock);
        path = g_asked_naps_path;
    }
    int fd = mw_support_open(path.c_str(), MW_SUPPORT_FILE_MAX);
    if (fd < 0) return false;
    char text[kWordFileMax];
    ssize_t n;
    do {
        n = read(fd, text, sizeof text);
    } while (n < 0 && errno == EINTR);
    close(fd);
    if (n <= 0) return false;
    return mw_nudge_word_parse(text, static_cast<size_t>(n), now_s, word);
}

} // namespace

// Copies the table, so the caller's struct may go afterwards, but what its ctx points to must stay
// valid while the hooks are in use.
void mw_nudge_use_dns(const mw_nudge_dns_ops *ops) {
    std::lock_guard<std::mutex> hold(g_settings_lock);
    g_dns_set = ops != nullptr;
    g_dns = ops ? *ops : mw_nudge_dns_ops{};
}

int mw_nudge_register(const mw_nudge_dns_ops *ops, void **handle, const char *name,
                      const uint8_t *txt, size_t txt_len) {
    if (!handle || !name) return -1;
    *handle = nullptr;
    // Works on a copy, so register_service is called without the settings lock.
    mw_nudge_dns_ops use{};
    if (ops) {
        use = *ops;
    } else {
        std::lock_guard<std::mutex> hold(g_settings_lock);
        if (!g_dns_set) return -1;
        use = g_dns;
    }
    // DNS-SD carries the TXT record length in 16 bits.
    if (!use.register_service || txt_len > 65535) return -1;
    uint16_t port = mw_nudge_listener_port();
    if (port == 0) port = MW_NUDGE_PORT;
    return use.register_service(use.ctx, name, MW_NUDGE_SERVICE_TYPE, port, txt, txt_len, handle) ==
                   0
               ? 0
               : -1;
}

int mw_nudge_listen(const uint8_t key[MW_NUDGE_KEY_BYTES], const char *service_name,
                    const uint8_t *txt, size_t txt_len, mw_nudge_arrival_fn arrival,
                    mw_nudge_stamp_fn stamp, void *ctx) {
    return mw_nudge_listen_on(MW_NUDGE_PORT, key, service_name, txt, txt_len, arrival, stamp, ctx);
}

int mw_nudge_listen_on(uint16_t port, const uint8_t key[MW_NUDGE_KEY_BYTES],
                       const char *service_name, const uint8_t *txt, size_t txt_len,
                       mw_nudge_arrival_fn arrival, mw_nudge_stamp_fn stamp, void *ctx) {
    if (!arrival || !stamp || !key) return -1;
    if (g_listener.load()) return -1; // one per process
    const char *kind = "";
    int fd = open_socket(port, &kind);
    if (fd < 0) return -1;

    auto l = std::make_unique<mw_nudge_listener>();
    l->fd = fd;
    l->port = bound_port(fd);
    l->socket_kind = kind;
    memcpy(l->key, key, MW_NUDGE_KEY_BYTES);
    l->arrival = arrival;
    l->stamp = stamp;
    l->ctx = ctx;
    mw_nudge_listener *raw = l.get();
    mw_nudge_listener *none = nullptr;
    // Settles a race between two starts that both passed the check above. Publishing comes before
    // pthread_create because the new thread may call mw_nudge_answer, which finds the listener
    // through this pointer.
    if (!g_listener.compare_exchange_strong(none, raw)) {
        close(fd);
        return -1;
    }
    int rc = pthread_create(&raw->thread, nullptr, listener_thread, raw);
    if (rc != 0) {
        g_listener.store(nullptr);
        close(fd);
        mw_crypto_wipe(raw->key, sizeof raw->key);
        return -1;
    }
    l.release(); // until mw_nudge_stop; its thread holds it

    const char *bonjour = "";
    const char *find = "";
    // Runs after publishing, so the record carries the port really bound, also when 0 was
    // requested. A failed registration only changes the log line; the listener still counts as
    // started.
    if (service_name && txt_len <= 65535) {
        void *handle = nullptr;
        if (mw_nudge_register(nullptr, &handle, service_name, txt, txt_len) == 0) {
            std::lock_guard<std::mutex> hold(g_settings_lock);
            g_registration = handle;
            // Kept with the handle, so a later mw_nudge_use_dns does not change which release
            // function mw_nudge_withdraw calls.
            g_registration_ops = g_dns;
            bonjour = ", advertised as " MW_NUDGE_SERVICE_TYPE;
            if (txt && txt_len > 0) find = " with the find record (name, model, version)";
        } else {
            bonjour = ", Bonjour record failed";
        }
    }
    fprintf(stderr, "[main] nudge listener on UDP %d (every interface, %s)%s%s\n", raw->port, kind,
            bonjour, find);
    return 0;
}

void mw_nudge_stop(void) {
    // The exchange gives the listener to one caller; a second stop gets null and returns. The
    // object is freed on return, so mw_nudge_take and mw_nudge_answer must not be running on
    // another thread by then.
    std::unique_ptr<mw_nudge_listener> l(g_listener.exchange(nullptr));
    if (!l) return;
    l->stop.store(true);
    // The thread polls the socket and reads the key, so both must outlive it.
    pthread_join(l->thread, nullptr);
    close(l->fd);
    mw_crypto_wipe(l->key, sizeof l->key);
}

uint16_t mw_nudge_listener_port(void) {
    mw_nudge_listener *l = g_listener.load();
    return l ? l->port : 0;
}

void mw_nudge_withdraw(void) {
    void *handle;
    mw_nudge_dns_ops ops;
    {
        std::lock_guard<std::mutex> hold(g_settings_lock);
        handle = g_registration;
        ops = g_registration_ops;
        // Cleared under the lock so that a second call finds no handle and releases nothing twice.
        g_registration = nullptr;
    }
    if (handle && ops.release) ops.release(ops.ctx, handle);
}

bool mw_nudge_take(mw_nudge_msg *out) {
    mw_nudge_listener *l = g_listener.load();
    if (!l || !out) return false;
    std::lock_guard<std::mutex> hold(l->lock);
    if (l->count == 0) return false;
    *out = l->queue[l->head];
    // Wraps from slot 7 to slot 0, matching the index the listener thread writes to.
    l->head = (l->head + 1) % MW_NUDGE_QUEUE_SLOTS;
    l->count--;
    return true;
}

// Runs on the main thread and, for a full queue, on the listener thread. It takes no queue lock,
// since it uses only the fixed socket and key. Code 0 means there is no answer to give, so nothing
// is sent.
int mw_nudge_answer(const mw_nudge_msg *msg, int code, uint16_t value) {
    mw_nudge_listener *l = g_listener.load();
    if (!msg || code == 0 || !l || msg->addr_len < 1 || msg->addr_len > MW_NUDGE_ADDR_MAX)
        return -1;
    bool want_word = (msg->flags & MW_NUDGE_FLAG_WANT_WORD) != 0;
    mw_nudge_word word{};
    bool word_valid = false;
    uint16_t minutes = 0;
    // The file is read anew for each nudge that asks for it, so the freshness check uses the time
    // of this answer.
    if (want_word) {
        int64_t now_s = mw_clock_wall_ns() / MW_NS_PER_SEC;
        word_valid = read_word(now_s, &word);
        if (word_valid) {
            minutes = mw_nudge_minutes_until(word.next, now_s);
            fprintf(stderr,
                    "[main] nudge answered with the cable helper's word: %d asked nap%s in this "
                    "outage, the next one %s\n",
                    word.asked, word.asked == 1 ? "" : "s",
                    now_s < word.next ? "held back by the back-off" : "not held back");
        } else {
            fprintf(stderr, "[main] nudge answered: no word from the cable helper on its asked "
                            "naps\n");
        }
    }
    // Sized for the longer answer; n says how much of it is used.
    uint8_t answer[MW_NUDGE_ANSWER2_BYTES];
    size_t n = mw_nudge_answer_make(answer, l->key, msg->flags, code, value, word_valid, word.asked,
                                    minutes, msg->id);
    if (n == 0) return -1;
    // With a full send buffer the call fails at once instead of stalling the calling thread.
    ssize_t sent = sendto(l->fd, answer, n, MSG_DONTWAIT,
                          reinterpret_cast<const sockaddr *>(msg->addr), msg->addr_len);
    return sent == static_cast<ssize_t>(n) ? 0 : -1;
}

void mw_nudge_set_asked_naps_path(const char *path) {
    std::lock_guard<std::mutex> hold(g_settings_lock);
    g_asked_naps_path = path ? path : MW_NUDGE_ASKED_NAPS_FILE;
}
