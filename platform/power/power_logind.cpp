/*
 * Carries the power calls out on the login manager through inhibitor descriptors, each in force
 * until it is closed. Assertions hold a "block" one under their id. A registration holds a "delay"
 * one and a sleep watch: on_sleep passes the notice on, mw_power_logind_allow closes the delay so
 * sleep can go ahead, and waking takes a new one. Backend's lock guards the tables and descriptors
 * but is not held during callbacks.
 */
#include "platform/power/power_logind.h"

#include "platform/power/power_registration.h"

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace {

constexpr const char *kWho = "Marlowave Display";

struct Backend {
    std::mutex lock;
    std::map<mw_power_assertion_id, int> held; // id -> inhibitor descriptor
    mw_power_assertion_id next_id = 1;
    mw_power_assertion_id activity_id = 0;
    std::vector<std::unique_ptr<mw_power_registration>> regs;
    intptr_t next_notice = 1;
};

// Atomic because the power calls read it without the Backend lock.
std::atomic<mw_logind *> g_logind{nullptr};

Backend &backend() {
    static Backend b;
    return b;
}

void take_delay(mw_power_registration *reg) {
    // Asked for before the lock is taken, and the old descriptor is closed only afterwards, so a
    // delay still held is replaced without a gap.
    int fd = mw_logind_inhibit(reg->logind, "sleep", kWho,
                               "answers the iMac's sleep notice before it sleeps", "delay");
    std::lock_guard<std::mutex> hold(backend().lock);
    if (reg->delay_fd >= 0) close(reg->delay_fd);
    reg->delay_fd = fd >= 0 ? fd : -1;
}

void on_sleep(void *ctx, bool before) {
    auto *reg = static_cast<mw_power_registration *>(ctx);
    intptr_t notice;
    {
        std::lock_guard<std::mutex> hold(backend().lock);
        notice = backend().next_notice++;
    }
    if (before) {
        // Called without the lock, which the handler needs when it answers at once through
        // mw_power_allow.
        reg->fn(reg->ctx, MW_POWER_MSG_WILL_SLEEP, notice);
        return;
    }
    reg->fn(reg->ctx, MW_POWER_MSG_WILL_POWER_ON, notice);
    // Taken between the two messages, so the delay for the next sleep is asked for before the
    // handler hears that the machine is awake.
    take_delay(reg);
    reg->fn(reg->ctx, MW_POWER_MSG_HAS_POWERED_ON, notice);
}

} // namespace

void mw_power_use_logind(mw_logind *l) {
    g_logind = l;
}

mw_logind *mw_power_logind(void) {
    return g_logind.load();
}

bool mw_power_use_system_logind(void) {
    mw_logind *l = mw_logind_current();
    if (!l) return false;
    mw_power_use_logind(l);
    return true;
}

uint32_t mw_power_logind_assertion_create(int kind, int level, const char *name,
                                          mw_power_assertion_id *id) {
    if (!id || !name || kind < MW_POWER_PREVENT_USER_IDLE_SYSTEM_SLEEP ||
        kind > MW_POWER_PREVENT_SYSTEM_SLEEP)
        return MW_POWER_ERR_BAD_ARGUMENT;
    (void)level;
    const char *what = kind == MW_POWER_PREVENT_SYSTEM_SLEEP ? "sleep" : "idle";
    int fd = mw_logind_inhibit(g_logind.load(), what, kWho, name, "block");
    if (fd < 0) return MW_POWER_ERR_ERROR;
    Backend &b = backend();
    std::lock_guard<std::mutex> hold(b.lock);
    *id = b.next_id++;
    b.held[*id] = fd;
    return 0;
}

uint32_t mw_power_logind_assertion_release(mw_power_assertion_id id) {
    Backend &b = backend();
    std::lock_guard<std::mutex> hold(b.lock);
    auto it = b.held.find(id);
    if (it == b.held.end()) return MW_POWER_ERR_NOT_FOUND;
    close(it->second);
    b.held.erase(it);
    return 0;
}

uint32_t mw_power_logind_declare_user_activity(const char *name, mw_power_assertion_id *id) {
    if (!id || !name) return MW_POWER_ERR_BAD_ARGUMENT;
    mw_logind *l = g_logind.load();
    mw_logind_session s{};
    if (mw_logind_active_session(l, "seat0", &s) != 1) return MW_POWER_ERR_ERROR;
    if (mw_logind_set_idle_hint(l, s.id, false) != 0) return MW_POWER_ERR_ERROR;
    Backend &b = backend();
    std::lock_guard<std::mutex> hold(b.lock);
    if (!b.activity_id) b.activity_id = b.next_id++;
    *id = b.activity_id;
    return 0;
}

mw_power_registration *mw_power_logind_register(mw_power_notice_fn fn, void *ctx) {
    mw_logind *l = g_logind.load();
    if (!fn || !l) return nullptr;
    auto reg =
        std::make_unique<mw_power_registration>(mw_power_registration{fn, ctx, true, 0, l, 0, -1});
    take_delay(reg.get());
    // Without the delay the machine would not wait for an answer, so the registration is refused.
    if (reg->delay_fd < 0) return nullptr;
    int id = mw_logind_watch_sleep(l, on_sleep, reg.get());
    if (id <= 0) {
        // Closed by hand, as freeing the registration does not close its descriptor.
        close(reg->delay_fd);
        return nullptr;
    }
    reg->watch_id = id;
    Backend &b = backend();
    std::lock_guard<std::mutex> hold(b.lock);
    // Moving the pointer leaves the registration's address as it was, which the watch already has
    // as its context.
    b.regs.push_back(std::move(reg));
    return b.regs.back().get();
}

// The notice number does not matter: a registration has one delay at a time. A second answer finds
// -1 and does nothing.
void mw_power_logind_allow(mw_power_registration *reg, intptr_t) {
    std::lock_guard<std::mutex> hold(backend().lock);
    if (reg->delay_fd >= 0) close(reg->delay_fd);
    reg->delay_fd = -1;
}

void mw_power_logind_deregister(mw_power_registration *reg) {
    // The watch has reg as its context, so it ends before reg is freed, and outside the lock that
    // on_sleep takes.
    mw_logind_unwatch_sleep(reg->logind, reg->watch_id);
    Backend &b = backend();
    std::lock_guard<std::mutex> hold(b.lock);
    if (reg->delay_fd >= 0) close(reg->delay_fd);
    std::erase_if(b.regs, [&](const auto &r) { return r.get() == reg; });
}
