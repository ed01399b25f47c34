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
#include "tests/support/macpeer/mac_wire.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <thread>

namespace coretest {

inline bool eventually(const std::function<bool()> &cond, int bound_ms = 10000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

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
        pump_ = std::thread([this] { loop(); });
    }
    ~Loopback() {
        stop_ = true;
        pump_.join();
        close(rig.r->listen_fd);
    }
    Loopback(const Loopback &) = delete;
    Loopback &operator=(const Loopback &) = delete;

    uint16_t port() const {
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        getsockname(rig.r->listen_fd, reinterpret_cast<sockaddr *>(&sa), &len);
        return ntohs(sa.sin_port);
    }
    macpeer::Bytes public_key() const {
        return macpeer::Bytes(ids.store.identity.pub, ids.store.identity.pub + 32);
    }
    void add_paired_mac(const macpeer::Bytes &key, const std::string &name) {
        run([&] {
            mw_pair_store_add_peer(rig.r->store_path, &ids.store, key.data(), name.c_str(), 1000);
        });
    }

    // Runs work on the pump (the receiver's main thread) and waits for it.
    void run(const std::function<void()> &work) {
        std::unique_lock<std::mutex> hold(lock_);
        bool done = false;
        tasks_.push_back([&] {
            work();
            std::lock_guard<std::mutex> h(lock_);
            done = true;
            cv_.notify_all();
        });
        if (!cv_.wait_for(hold, std::chrono::seconds(10), [&] { return done; }))
            throw std::runtime_error("the pump did not run the work");
    }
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

    void loop() {
        while (!stop_) {
            std::deque<std::function<void()>> work;
            {
                std::lock_guard<std::mutex> hold(lock_);
                work.swap(tasks_);
            }
            for (auto &w : work)
                w();
            if (rig.r->sock < 0) {
                pollfd pf = {rig.r->listen_fd, POLLIN, 0};
                if (poll(&pf, 1, 2) <= 0) continue;
                int got = mw_session_accept_pass(rig.r.get());
                if (got == MW_ACCEPT_SESSION) accepts_++;
                if (got == MW_ACCEPT_REFUSED) refusals_++;
                continue;
            }
            read_some();
        }
        if (rig.r->sock >= 0) mw_session_end(rig.r.get());
    }

    std::thread pump_;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepts_{0}, refusals_{0};
    std::mutex lock_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
};

} // namespace coretest
