// A receiver over loopback TCP with a small pump that stands for the main loop: accept or refuse
// through the supervision, read in small slices until the session is secure, frame, check the
// pending packet, run the watchdogs. The pairing store has an identity in the temporary HOME;
// the listener is tied to the loopback interface, which the interface list names "bridge0" (the
// Thunderbolt cable) unless the test names it otherwise.
#pragma once

#include "receiver/link/listen.h"
#include "receiver/session/session_end.h"
#include "receiver/session/supervision.h"
#include "rig.h"
#include "tests/support/linkfakes/fake_sysfs.h"
#include "tests/support/loopback/main_pump.h"
#include "tests/support/macpeer/mac_wire.h"

#include <atomic>
#include <cerrno>
#include <functional>
#include <net/if.h>
#include <poll.h>
#include <stdexcept>

namespace coretest {

using looptest::eventually;

struct StoreWithIdentity {
    mw_pair_store store{};
    StoreWithIdentity() {
        if (mw_pair_store_ensure_identity(&store, mw_pair_random, nullptr) != MW_PAIR_STORE_OK)
            throw std::runtime_error("no identity");
    }
    ~StoreWithIdentity() { mw_pair_store_wipe(&store); }
};

class Loopback {
  public:
    explicit Loopback(const std::string &interface = "bridge0") : rig(true, &ids.store) {
        const unsigned lo = if_nametoindex("lo");
        links.set_interfaces({{interface, "127.0.0.1", lo, true, interface == "lo"}});
        snprintf(rig.r->store_path, sizeof rig.r->store_path, "%s/pairing-v1.txt",
                 rig.home().c_str());
        rig.r->capability_ready = true;
        rig.r->listen_fd = mw_net_listen_addr(0, lo, "127.0.0.1");
        if (rig.r->listen_fd < 0) throw std::runtime_error("listen failed");
        pump_.start([this] { step(); },
                    [this] {
                        if (rig.r->sock >= 0) mw_session_end(rig.r.get());
                    });
    }
    ~Loopback() {
        pump_.stop();
        close(rig.r->listen_fd);
    }
    Loopback(const Loopback &) = delete;
    Loopback &operator=(const Loopback &) = delete;

    uint16_t port() const { return looptest::local_port(rig.r->listen_fd); }
    macpeer::Bytes public_key() const {
        return macpeer::Bytes(ids.store.identity.pub, ids.store.identity.pub + 32);
    }
    void add_paired_mac(const macpeer::Bytes &key, const std::string &name) {
        run([&] {
            mw_pair_store_add_peer(rig.r->store_path, &ids.store, key.data(), name.c_str(), 1000);
        });
    }

    // Runs work on the pump (the receiver's main thread) and waits for it.
    void run(const std::function<void()> &work) { pump_.run(work); }
    int accepts() const { return accepts_.load(); }
    int refusals() const { return refusals_.load(); }
    bool connected() {
        bool open = false;
        run([&] { open = rig.r->sock >= 0; });
        return open;
    }

    StoreWithIdentity ids;
    linkfake::FakeLinkBackend links;
    Rig rig;

  private:
    void read_some() {
        mw_receiver *r = rig.r.get();
        if (r->broken.load()) {
            mw_session_watchdogs(r, 0, false);
            return;
        }
        pollfd pf = {r->sock, POLLIN, 0};
        bool ready = poll(&pf, 1, 2) > 0;
        int result = 0;
        ssize_t n = -1;
        if (ready) {
            // Small slices until the session is secure, as the main loop reads.
            bool secure = __atomic_load_n(&r->session.state, __ATOMIC_ACQUIRE) == MW_SESSION_SECURE;
            size_t slice = secure ? 65536 : 4096;
            uint8_t *at = mw_net_rxbuf_reserve(&r->rx, slice);
            n = at ? recv(r->sock, at, slice, 0) : -1;
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                result = -1;
            } else if (n > 0) {
                if (mw_net_frame_packets(&r->rx, static_cast<size_t>(n)) != 0) r->broken.store(1);
                if (!r->broken.load() && mw_session_check_pending(&r->session, &r->rx) != 0)
                    r->broken.store(1);
            }
        }
        if (r->sock >= 0 && r->session.failed) r->broken.store(1);
        mw_session_watchdogs(r, result, n > 0);
    }

    void step() {
        if (rig.r->sock < 0) {
            pollfd pf = {rig.r->listen_fd, POLLIN, 0};
            if (poll(&pf, 1, 2) <= 0) return;
            int got = mw_session_accept_pass(rig.r.get());
            if (got == MW_ACCEPT_SESSION) accepts_++;
            if (got == MW_ACCEPT_REFUSED) refusals_++;
            return;
        }
        read_some();
    }

    std::atomic<int> accepts_{0}, refusals_{0};
    looptest::MainPump pump_;
};

} // namespace coretest
