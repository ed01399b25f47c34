/*
 * Keeps one lazily made updater and forwards plain calls to it. The entry points that act on it go
 * through mw_updater_available first, since that call makes it; mw_updater_shared just returns
 * whatever exists. Ticks are thinned out here and the quit step is held to one run. The state sits
 * in one static without a lock, hence the single thread.
 */
#include "receiver/upkeep/updater_glue.h"

#include "platform/clock/clock.h"

namespace {

struct Shared {
    std::function<std::unique_ptr<mw_updater>()> maker;
    std::unique_ptr<mw_updater> updater;
    bool made = false;
    bool ticked = false;
    int last_waiting = 0, last_busy = 0;
    int64_t last_tick_ns = 0;
    bool quit_done = false;
};

Shared &shared() {
    static Shared s;
    return s;
}

constexpr int64_t kTickEveryNs = 1000000000;

} // namespace

void mw_updater_shared_set_maker(std::function<std::unique_ptr<mw_updater>()> maker) {
    Shared &s = shared();
    // A fresh Shared destroys the old updater and also clears the tick history and quit_done.
    s = Shared{};
    s.maker = std::move(maker);
}

mw_updater *mw_updater_shared(void) {
    return shared().updater.get();
}

int mw_updater_available(void) {
    Shared &s = shared();
    if (!s.made) {
        // Marked before the maker runs, so one that returns null is not tried again.
        s.made = true;
        if (s.maker) s.updater = s.maker();
    }
    return mw_updater_is_available(s.updater.get());
}

void mw_updater_tick(int waiting, int busy) {
    if (!mw_updater_available()) return;
    Shared &s = shared();
    waiting = waiting != 0;
    busy = busy != 0;
    int64_t now = mw_clock_monotonic_ns();
    // With unchanged flags and the last forward at 5.0 s, a call at 5.4 s is dropped and one at
    // 6.0 s passes; a changed flag passes at once and restarts the second.
    if (s.ticked && waiting == s.last_waiting && busy == s.last_busy &&
        now - s.last_tick_ns < kTickEveryNs)
        return;
    s.ticked = true;
    s.last_waiting = waiting;
    s.last_busy = busy;
    s.last_tick_ns = now;
    mw_updater_tick_flags(s.updater.get(), waiting, busy);
}

void mw_updater_check_now(void) {
    if (mw_updater_available()) mw_updater_check_now_asked(mw_updater_shared());
}

int mw_updater_can_check(void) {
    return mw_updater_available() && mw_updater_can_check_now(mw_updater_shared());
}

int mw_updater_mac_asked(void) {
    return mw_updater_available() ? mw_updater_asked_by_mac(mw_updater_shared()) : 0;
}

int mw_updater_status_line(mw_update_line *out) {
    if (!out) return 0;
    *out = mw_update_line{};
    if (!mw_updater_available()) return 0;
    *out = mw_updater_line(mw_updater_shared());
    return out->state;
}

void mw_updater_install_ready(void) {
    if (!mw_updater_available()) return;
    mw_updater *u = mw_updater_shared();
    if (u->ops.install.install_ready) u->ops.install.install_ready(u);
}

void mw_updater_install_at_quit(void) {
    Shared &s = shared();
    if (s.quit_done) return;
    // Spent even when the updater turns out to be unavailable.
    s.quit_done = true;
    if (!mw_updater_available()) return;
    mw_updater *u = mw_updater_shared();
    if (u->ops.install.install_ready_at_quit) u->ops.install.install_ready_at_quit(u);
}
