// A receiver record on the recording neighbours, with a temporary HOME, a clock the test moves
// and recording hooks for the core parts built elsewhere. Packets are dispatched as the framer
// would hand them (a zero byte behind the payload).
#pragma once

#include "receiver/session/dispatch.h"
#include "receiver/session/pair_handlers.h"
#include "receiver/session/receiver.h"
#include "tests/support/corefakes/corefakes.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace coretest {

// Builds a receiver on fakes and hands it to tests that call its steps or dispatch packets into
// it. Hooks cannot carry a pointer to the rig, so they find it through one static slot; that
// allows one living Rig at a time. Hooks that answer read the rig's public fields, and hooks that
// act leave a line in the fakes' record. The constructor changes the process's HOME and the
// destructor puts it back, so a Rig must end before the next one begins.
class Rig;
// Returns a reference, so the constructor and destructor can assign through it. Being inline, the
// function shares one slot among all sources that include this header. The slot is null outside a
// Rig's life, and a hook called then would dereference null.
inline Rig *&rig_slot() {
    static Rig *slot = nullptr;
    return slot;
}

class Rig {
  public:
    // HOME points at the temporary folder before the receiver is created, so paths built from it
    // during set-up stay out of the real home. The store is passed on as a bare pointer: the
    // caller owns it and must keep it alive longer than the Rig.
    explicit Rig(bool with_presenter = true, mw_pair_store *store = nullptr) {
        char tmpl[] = "/tmp/mw-core-XXXXXX";
        if (!mkdtemp(tmpl)) throw std::runtime_error("no temporary folder");
        home_ = tmpl;
        const char *old = getenv("HOME");
        // An unset HOME is remembered apart from an empty one, since the destructor has to unset
        // it again in that case. The text is copied because setenv may invalidate the pointer from
        // getenv.
        had_home_ = old != nullptr;
        if (old) old_home_ = old;
        setenv("HOME", home_.c_str(), 1);
        r = std::make_unique<mw_receiver>();
        mw_neighbours n = fakes.neighbours(with_presenter);
        mw_receiver_init(r.get(), store, &n);
        r->presenter = with_presenter ? fakes.presenter() : nullptr;
        r->display = fakes.display();
        r->input = fakes.input();
        install_hooks();
        rig_slot() = this;
        mw_main_set_receiver(r.get());
    }
    // The receiver is withdrawn from dispatch before its parts go. From here on hooks have no rig
    // to look up.
    ~Rig() {
        mw_main_set_receiver(nullptr);
        rig_slot() = nullptr;
        if (r->sock >= 0) close(r->sock);
        // The descriptor is already closed; -1 keeps the destroy call below from finding its old
        // number.
        r->sock = -1;
        if (peer_ >= 0) close(peer_);
        mw_receiver_destroy(r.get());
        if (had_home_)
            setenv("HOME", old_home_.c_str(), 1);
        else
            unsetenv("HOME");
        // With an error code, remove_all reports a failed deletion there instead of throwing out
        // of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(home_, ec);
    }
    // A copy would close the same sockets and delete the same folder a second time.
    Rig(const Rig &) = delete;
    Rig &operator=(const Rig &) = delete;

    // An open connection (a socket pair) with the session live or not.
    void open(bool live) {
        int sv[2];
        // The non-blocking flag applies to both ends; read_peer relies on it to stop once the
        // socket is empty.
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv) != 0)
            throw std::runtime_error("no socket pair");
        r->sock = sv[0];
        peer_ = sv[1];
        r->session_live = live;
        r->progress.accepted = true;
        // A running session: its opening is not what these tests look at.
        r->opening_deadline = UINT64_MAX;
    }

    // The string may hold zero bytes, as its length travels with it. The size passed on leaves out
    // the added zero.
    void dispatch(uint8_t type, const std::string &payload) {
        std::vector<uint8_t> buf(payload.begin(), payload.end());
        buf.push_back(0);
        mw_main_dispatch_packet(type, buf.data(), payload.size(), r.get());
    }
    void dispatch(uint8_t type, const std::vector<uint8_t> &payload) {
        std::vector<uint8_t> buf(payload);
        buf.push_back(0);
        mw_main_dispatch_packet(type, buf.data(), payload.size(), r.get());
    }

    // Bytes the receiver wrote to the connection so far.
    std::string read_peer() {
        // Reading takes the bytes away, so a second call returns just what was written since. The
        // loop ends on an empty socket, a closed end or an error alike; before open() the
        // descriptor is -1 and the result is empty.
        std::string out;
        char buf[65536];
        for (;;) {
            ssize_t n = recv(peer_, buf, sizeof buf, 0);
            if (n <= 0) break;
            out.append(buf, static_cast<size_t>(n));
        }
        return out;
    }

    std::string home() const { return home_; }
    // An empty name gives the folder itself with a trailing slash, which write_support uses to
    // create it.
    std::string support(const std::string &name) const {
        return home_ + "/Library/Application Support/Marlowave Display/" + name;
    }
    void write_support(const std::string &name, const std::string &text) const {
        std::filesystem::create_directories(support(""));
        FILE *f = fopen(support(name).c_str(), "w");
        if (!f) throw std::runtime_error("cannot write a support file");
        fputs(text.c_str(), f);
        fclose(f);
    }

    // Declared before the receiver and therefore destroyed after it, as the receiver holds
    // pointers into the fakes.
    corefakes::CoreFakes fakes;
    std::unique_ptr<mw_receiver> r;
    // Time stands still until a test adds to it, so limits can be hit to the millisecond.
    std::atomic<uint64_t> now{1000000};
    std::atomic<bool> watching{false};
    std::atomic<int64_t> idle_s{0};
    std::atomic<bool> xdomain{false};
    std::atomic<uint64_t> absent_ms{0};

  private:
    static corefakes::CoreFakes &fk() { return rig_slot()->fakes; }
    // The lambdas capture nothing and go through the slot or fk() instead. A test that needs
    // another hook sets it on the receiver after construction.
    void install_hooks() {
        mw_core_hooks &h = r->hooks;
        h.now_ms = [](mw_receiver *) { return rig_slot()->now.load(); };
        h.media_packet = [](mw_receiver *, uint8_t t, const uint8_t *, size_t) {
            fk().record("hook.media_packet(" + std::to_string(t) + ")");
        };
        h.light_packet = [](mw_receiver *, uint8_t t, const uint8_t *, size_t) {
            fk().record("hook.light_packet(" + std::to_string(t) + ")");
        };
        h.mac_sunrise = [](mw_receiver *, bool on) {
            fk().record(std::string("hook.mac_sunrise(") + (on ? "1" : "0") + ")");
        };
        h.mac_day_night = [](mw_receiver *, const char *, size_t) {
            fk().record("hook.mac_day_night");
        };
        h.open_pane = [](mw_receiver *, int pane) {
            fk().record("hook.open_pane(" + std::to_string(pane) + ")");
        };
        // Records the call without its value, so a test can count outcomes but not tell them
        // apart.
        h.visit_outcome = [](mw_receiver *, int) { fk().record("hook.visit_outcome"); };
        h.clipboard_write = [](mw_receiver *, const char *text) {
            fk().record(std::string("hook.clipboard_write(") + text + ")");
        };
        h.probe_count_bytes = [](mw_receiver *, size_t) { fk().record("hook.probe_count_bytes"); };
        h.probe_on_control = [](mw_receiver *, const uint8_t *, size_t, bool ready) {
            fk().record(std::string("hook.probe_on_control(") + (ready ? "1" : "0") + ")");
        };
        h.probe_reset = [](mw_receiver *) { fk().record("hook.probe_reset"); };
        h.watch_running = [](mw_receiver *) { return rig_slot()->watching.load(); };
        h.ready_texts = [](mw_receiver *) { fk().record("hook.ready_texts"); };
        h.xdomain_present = [](mw_receiver *) { return rig_slot()->xdomain.load(); };
        h.cable_link_absent_ms = [](mw_receiver *) { return rig_slot()->absent_ms.load(); };
        h.cable_keep_awake = [](mw_receiver *, bool on) {
            fk().record(std::string("hook.cable_keep_awake(") + (on ? "1" : "0") + ")");
        };
        // Answers from the same flag as xdomain_present, so the two cannot disagree within a test.
        h.cable_mac_present = [](mw_receiver *) { return rig_slot()->xdomain.load(); };
        h.imac_idle_seconds = [](mw_receiver *) { return rig_slot()->idle_s.load(); };
        h.cable_user_active = [](mw_receiver *, bool) { fk().record("hook.cable_user_active"); };
        h.input_capture_apply = [](mw_receiver *) { fk().record("hook.input_capture_apply"); };
        h.light_session_end = [](mw_receiver *) { fk().record("hook.light_session_end"); };
        h.input_walk_stop = [](mw_receiver *) { fk().record("hook.input_walk_stop"); };
        h.local_input_watch = [](mw_receiver *, bool) { fk().record("hook.local_input_watch"); };
        h.clipboard_session_end = [](mw_receiver *) { fk().record("hook.clipboard_session_end"); };
        // Answers false and leaves no record.
        h.cable_listeners_follow = [](mw_receiver *) { return false; };
        h.bonjour_publish = [](mw_receiver *) { fk().record("hook.bonjour_publish"); };
    }

    std::string home_, old_home_;
    bool had_home_ = false;
    int peer_ = -1;
};

} // namespace coretest
