// The receiver's side of a connection for the end-to-end tests: a listening socket on loopback,
// a thread that stands for the receiver's main thread (accept, read, frame, run every packet
// through the secure session, close a failed connection), a pairing store in a temporary folder,
// a display profile carrying a nudge key, and records of what reached the dispatcher and the
// pairing card. The session's clock is a virtual clock the test moves.
#pragma once

#include "platform/clock/clock.h"
#include "receiver/link/framer.h"
#include "receiver/link/key_store.h"
#include "receiver/link/listen.h"
#include "receiver/link/secure_session.h"
#include "tests/support/loopback/main_pump.h"
#include "tests/support/macpeer/mac_wire.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace sessiontest {

using macpeer::Bytes;
using macpeer::Packet;

// Tests search the plain profile for this exact text to show that the key is absent, so it must
// not occur anywhere else in the profile.
constexpr const char *kNudgeKeyText = "00112233445566778899aabbccddeeff";

// Copied into opt_ when the receiver is built, so changing the struct afterwards has no effect.
// link_kind and xdomain are given to the session again on each accept.
struct ReceiverOptions {
    bool identity = true;
    int link_kind = 0; // 1: the Thunderbolt bridge
    bool xdomain = false;
    bool save_fails = false; // the pairing store cannot be written
    // Goes into the profile's JSON without escaping, so it must hold no quote or backslash.
    std::string nudge_key = kNudgeKeyText;
};

using looptest::eventually;

class ReceiverSide {
  public:
    // Everything that step() touches must exist before the pump starts, so the start comes last.
    // From then on the session, the store and the connection belong to the pump's thread, and
    // tests reach them through run().
    explicit ReceiverSide(ReceiverOptions opt = {}) : opt_(std::move(opt)) {
        // mkdtemp writes the chosen name over the six X's, so this has to be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/mw-session-XXXXXX";
        if (!mkdtemp(tmpl)) throw std::runtime_error("no temporary folder");
        dir_ = tmpl;
        store_path_ = (dir_ / "pairing-v1.txt").string();
        if (opt_.identity &&
            mw_pair_store_ensure_identity(&store_, mw_pair_random, nullptr) != MW_PAIR_STORE_OK)
            throw std::runtime_error("no identity");
        clock_ = mw_vclock_create(1000000 * MW_NS_PER_MS);
        mw_session_hooks hooks{on_event, clock_ms, this};
        mw_session_init(&session_, &store_, raw_send, deliver, this, &hooks);
        listener_ = mw_net_listen_addr(0, 0, "127.0.0.1");
        if (listener_ < 0) throw std::runtime_error("listen failed");
        mw_net_rxbuf_init(&rx_, on_packet, this);
        pump_.start([this] { step(); });
    }

    // The pump stops first: a step() still running would use the sockets, buffer, session and
    // store that the next lines release.
    ~ReceiverSide() {
        pump_.stop();
        if (conn_ >= 0) close(conn_);
        close(listener_);
        mw_net_rxbuf_free(&rx_);
        mw_session_destroy(&session_);
        mw_pair_store_wipe(&store_);
        mw_vclock_destroy(clock_);
        // The overload with an error code reports a failed removal without throwing, and an
        // exception leaving a destructor would end the test program.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // The session's callbacks, the receive buffer and the pump hold this object's address, so a
    // copy would leave them pointing at the first one.
    ReceiverSide(const ReceiverSide &) = delete;
    ReceiverSide &operator=(const ReceiverSide &) = delete;

    uint16_t port() const { return looptest::local_port(listener_); }

    // Read without run(): the identity is in place before the pump starts, and restart() returns
    // only once its reload is done.
    Bytes public_key() const { return Bytes(store_.identity.pub, store_.identity.pub + 32); }

    // Before any connection: a Mac that is already paired.
    void add_paired_mac(const Bytes &key, const std::string &name) {
        run([&](mw_session &) {
            if (mw_pair_store_add_peer(store_path_.c_str(), &store_, key.data(), name.c_str(),
                                       1000) != MW_PAIR_STORE_OK)
                throw std::runtime_error("cannot add the Mac");
        });
    }

    // The receiver starts again, as a new process would: the session is made afresh and the
    // store is read back from its file. Any open connection is dropped first.
    void restart() {
        // Carried out of the work so that the exception below is thrown on the caller's thread.
        // The session goes before the store it was set up with, and both are rebuilt in the same
        // members, so their addresses stay the same.
        bool loaded = false;
        run([&](mw_session &) {
            if (conn_ >= 0) {
                close(conn_);
                conn_ = -1;
                closed_++;
            }
            mw_session_destroy(&session_);
            mw_pair_store_wipe(&store_);
            loaded = mw_pair_store_load(store_path_.c_str(), &store_) == MW_PAIR_STORE_OK;
            mw_session_hooks hooks{on_event, clock_ms, this};
            mw_session_init(&session_, &store_, raw_send, deliver, this, &hooks);
        });
        if (!loaded) throw std::runtime_error("the store could not be read back");
    }

    // Looks the key up on the receiver's thread, because on_event() can add a Mac to the store
    // there.
    bool store_knows(const Bytes &key) {
        bool found = false;
        run([&](mw_session &) { found = mw_pair_store_find_key(&store_, key.data()) != nullptr; });
        return found;
    }

    // Runs work on the receiver's thread and waits for it.
    void run(const std::function<void(mw_session &)> &work) {
        pump_.run([&] { work(session_); });
    }

    // Moves the clock and nothing more: step() makes no time-out check of its own, so a test calls
    // mw_session_pair_check_timeout or its like afterwards.
    void advance_ms(int64_t ms) { mw_vclock_advance(clock_, ms * MW_NS_PER_MS); }

    // Returns a copy made under the lock, so a test can examine it while deliver() goes on adding
    // packets.
    std::vector<Packet> delivered() {
        std::lock_guard<std::mutex> hold(lock_);
        return delivered_;
    }
    std::vector<mw_pair_event> events() {
        std::lock_guard<std::mutex> hold(lock_);
        return events_;
    }
    // Counts connections closed by step() or restart(). Tests wait on it before connecting again,
    // since one connection is served at a time.
    int closed() const { return closed_.load(); }
    int accepted() const { return accepted_.load(); }
    // Read on the receiver's thread, so the value is never taken in the middle of a step().
    uint32_t state() {
        uint32_t st = 0;
        run([&](mw_session &s) { st = s.state; });
        return st;
    }
    // The largest capacity the receive buffer reached since the last accept.
    size_t rx_peak() const { return rx_peak_.load(); }
    // Sends one packet through the session (from the receiver's thread); its result.
    int send(uint8_t type, const std::string &payload) {
        // A result of 0 does not prove that bytes went out: during pairing the session drops the
        // packet and still returns 0.
        int rc = 0;
        Bytes p = macpeer::frame(type, payload);
        run([&](mw_session &s) { rc = mw_session_send(&s, p.data(), p.size()); });
        return rc;
    }
    const std::string &store_path() const { return store_path_; }
    // Bypasses run(), so the caller must make sure that the pump's thread is not using the session
    // at the same time.
    mw_session &session_unlocked() { return session_; }

    std::string profile_text() const {
        return "{\"receiverName\":\"iMac\",\"panelWidth\":5120,\"panelHeight\":2880,"
               "\"nudgePort\":54322,\"nudgeKey\":\"" +
               opt_.nudge_key + "\",\"appVersion\":\"1.0.2+1000299\"}";
    }

  private:
    // Whole milliseconds, rounded down. advance_ms() adds whole milliseconds, so a test can stand
    // exactly one short of a limit.
    static uint64_t clock_ms(void *ctx) {
        return static_cast<uint64_t>(mw_vclock_now_ns(static_cast<ReceiverSide *>(ctx)->clock_) /
                                     MW_NS_PER_MS);
    }

    // Sends all n bytes or fails. The kernel may take only a part: if 60 of 100 bytes go, p moves
    // on by 60 and the loop sends the other 40. MSG_NOSIGNAL turns a write to a closed connection
    // into an error instead of a signal that would kill the test program.
    static int raw_send(void *ctx, const uint8_t *p, size_t n) {
        auto *self = static_cast<ReceiverSide *>(ctx);
        while (n > 0) {
            ssize_t w = ::send(self->conn_, p, n, MSG_NOSIGNAL);
            if (w < 0 && errno == EINTR) continue;
            if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // A full socket buffer is no failure yet: wait up to ten seconds for the Mac to
                // read, then give up.
                pollfd pf = {self->conn_, POLLOUT, 0};
                if (poll(&pf, 1, 10000) <= 0) return -1;
                continue;
            }
            if (w <= 0) return -1;
            p += w;
            n -= static_cast<size_t>(w);
        }
        return 0;
    }

    static void deliver(uint8_t type, const uint8_t *payload, size_t len, void *ctx) {
        auto *self = static_cast<ReceiverSide *>(ctx);
        std::lock_guard<std::mutex> hold(self->lock_);
        Packet p;
        p.type = type;
        p.payload.assign(payload, payload + len);
        self->delivered_.push_back(std::move(p));
    }

    static void on_event(const mw_pair_event *ev, void *ctx) {
        auto *self = static_cast<ReceiverSide *>(ctx);
        {
            // The lock covers the push alone. Saving the Mac below can make the session report
            // another event or deliver the held hello, and both callbacks take this same mutex,
            // which would deadlock if it were still held.
            std::lock_guard<std::mutex> hold(self->lock_);
            self->events_.push_back(*ev);
        }
        if (ev->type == MW_PAIR_EVENT_SAVE_MAC) {
            // The folder "missing" is never created, so writing the store there fails while the
            // real file stays untouched.
            std::string path = self->opt_.save_fails
                                   ? (self->dir_ / "missing" / "pairing-v1.txt").string()
                                   : self->store_path_;
            mw_session_pair_save_peer(&self->session_, &self->store_, path.c_str(), ev, 2000);
        }
    }

    static void on_packet(uint8_t type, const uint8_t *payload, size_t len, void *user) {
        auto *self = static_cast<ReceiverSide *>(user);
        // One read can hold several packets. After the first one that the session refuses, the
        // rest of that read is skipped, and step() closes the connection in the same pass.
        if (self->broken_) return;
        if (mw_session_receive(&self->session_, type, payload, len) != 0) self->broken_ = true;
    }

    void accept_one() {
        pollfd pf = {listener_, POLLIN, 0};
        // A wait of 2 ms keeps each step() short, so work handed to run() gets its turn soon.
        if (poll(&pf, 1, 2) <= 0) return;
        int fd = mw_net_accept(listener_);
        if (fd < 0) return;
        // Set before anything is sent, because raw_send() writes to conn_. The reset then clears
        // what the last connection left, before the link and the new pairing fields are set.
        conn_ = fd;
        broken_ = false;
        rx_peak_ = 0;
        mw_session_reset(&session_);
        mw_session_set_link(&session_, opt_.link_kind, opt_.xdomain);
        accepted_++;
        std::string text = profile_text();
        // Larger than the text, since the pairing fields are added in place and len grows with
        // them. The text itself must fit, which matters for a long nudge_key.
        char buf[MW_SESSION_PROFILE_MAX];
        size_t len = text.size();
        memcpy(buf, text.data(), len);
        if (mw_session_add_pair_fields(&session_, buf, sizeof buf, &len) != 0) {
            broken_ = true;
            return;
        }
        Bytes p = macpeer::frame(0x11, reinterpret_cast<const uint8_t *>(buf), len);
        if (mw_session_send(&session_, p.data(), p.size()) < 0) broken_ = true;
    }

    void read_some() {
        pollfd pf = {conn_, POLLIN, 0};
        if (poll(&pf, 1, 2) <= 0) return;
        // Small reads, as the main loop makes before a session is secure.
        uint8_t *at = mw_net_rxbuf_reserve(&rx_, 65536);
        if (!at) {
            broken_ = true;
            return;
        }
        ssize_t n = recv(conn_, at, 65536, 0);
        // Zero bytes means that the Mac closed its end. An interrupted or empty read is harmless,
        // and the next step() tries again.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            broken_ = true;
            return;
        }
        if (n < 0) return;
        // Calls on_packet() for each complete packet, so broken_ can be set by the framer's result
        // or by the session's.
        if (mw_net_frame_packets(&rx_, static_cast<size_t>(n)) != 0) broken_ = true;
        // Taken before step() frees the buffer, so the peak can still be read after the connection
        // has ended.
        if (rx_.capacity > rx_peak_) rx_peak_ = rx_.capacity;
        // Judges the packet that is still incomplete in the buffer, which lets a forbidden size or
        // type be refused from its header. It runs after framing, so the session's state already
        // reflects the complete packets before it.
        if (!broken_ && mw_session_check_pending(&session_, &rx_) != 0) broken_ = true;
    }

    void step() {
        if (conn_ < 0) {
            accept_one();
            return;
        }
        // A failed session ends the connection, as the main loop does on its next pass.
        if (session_.failed) broken_ = true;
        if (!broken_) read_some();
        if (broken_) {
            close(conn_);
            conn_ = -1;
            // A fresh buffer keeps half a packet of this connection from being joined to the next
            // one's first bytes. The session is not reset here but in accept_one().
            mw_net_rxbuf_free(&rx_);
            mw_net_rxbuf_init(&rx_, on_packet, this);
            closed_++;
        }
    }

    ReceiverOptions opt_;
    std::filesystem::path dir_;
    std::string store_path_;
    mw_pair_store store_{};
    mw_session session_{};
    mw_vclock *clock_ = nullptr;
    int listener_ = -1;
    // -1 means no connection, and step() then accepts instead of reading. A second Mac waits in
    // the listen queue until this one is closed.
    int conn_ = -1;
    // Used on the pump's thread alone, so it needs no lock.
    bool broken_ = false;
    mw_net_rxbuf rx_{};
    std::atomic<size_t> rx_peak_{0};
    std::atomic<int> closed_{0}, accepted_{0};
    std::mutex lock_; // delivered_ and events_
    std::vector<Packet> delivered_;
    std::vector<mw_pair_event> events_;
    // Declared last, so it is destroyed before the members its thread works on.
    looptest::MainPump pump_;
};

} // namespace sessiontest
