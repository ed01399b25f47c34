/*
 * Handles wake assertions, user activity and sleep notices on one of two backends. Calls that
 * create or release something go to the login manager when one is installed, while allow and
 * deregister follow the backend the registration was made on. Otherwise a process-wide Model
 * records the calls. Its sleep and wake functions send messages through notify(), which runs the
 * callbacks without the lock and, for sleep, waits until mw_power_allow has answered or time is
 * up.
 */
#include "platform/power/power.h"
#include "platform/memory/never_destroyed.h"
#include "platform/power/power_logind.h"
#include "platform/power/power_registration.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

// lock guards the other fields. cv is signalled when a callback ends and when an answer comes in,
// so that notify() and mw_power_deregister look again.
struct Model {
    std::mutex lock;
    std::condition_variable cv;
    std::vector<mw_power_assertion_record> assertions;
    std::vector<std::string> activity;
    mw_power_assertion_id activity_id = 0;
    // Shared by assertions and the activity id, so the two draw different numbers.
    mw_power_assertion_id next_id = 1;
    uint32_t fail_assertions = 0;
    uint32_t fail_activity = 0;
    bool fail_register = false;
    bool asleep = false;
    // Held by pointer because callers keep the address while the vector grows.
    std::vector<std::unique_ptr<mw_power_registration>> regs;
    std::vector<intptr_t> waiting; // notices not answered yet
    intptr_t next_notice = 1;
};

// Never destroyed: notices may still wait on it while exit() runs the static destructors.
Model &model() {
    static mw::NeverDestroyed<Model> m;
    return m.get();
}

// Sends one message to every registration and waits for the answers it needs.
bool notify(int message, bool needs_answer, int wait_ms) {
    Model &m = model();
    std::vector<std::pair<mw_power_registration *, intptr_t>> targets;
    {
        // The targets are fixed under the lock, and the raised running count keeps
        // mw_power_deregister from freeing them before their callback has run.
        std::lock_guard<std::mutex> hold(m.lock);
        for (auto &r : m.regs) {
            if (!r->active) continue;
            intptr_t notice = m.next_notice++;
            // Listed before the callbacks start, so an answer given from inside one finds its
            // notice.
            if (needs_answer) m.waiting.push_back(notice);
            r->running++;
            targets.emplace_back(r.get(), notice);
        }
    }
    for (auto &[reg, notice] : targets) {
        // No lock here, since the handler may call mw_power_allow, which takes it.
        reg->fn(reg->ctx, message, notice);
        std::lock_guard<std::mutex> hold(m.lock);
        // Once the lock is released reg may be freed by a waiting deregister, so the wait below
        // uses notice numbers only.
        reg->running--;
        m.cv.notify_all();
    }
    if (!needs_answer) return true;
    std::unique_lock<std::mutex> hold(m.lock);
    // One time limit covers all targets. If notices 5 and 6 go out and only 5 is answered, the
    // result is false and 6 stays in waiting.
    bool answered = m.cv.wait_for(hold, std::chrono::milliseconds(wait_ms), [&] {
        for (auto &t : targets)
            if (std::find(m.waiting.begin(), m.waiting.end(), t.second) != m.waiting.end())
                return false;
        return true;
    });
    return answered;
}

} // namespace

uint32_t mw_power_assertion_create(int kind, int level, const char *name,
                                   mw_power_assertion_id *id) {
    if (mw_power_logind()) return mw_power_logind_assertion_create(kind, level, name, id);
    if (!id || !name || kind < MW_POWER_PREVENT_USER_IDLE_SYSTEM_SLEEP ||
        kind > MW_POWER_PREVENT_SYSTEM_SLEEP)
        return MW_POWER_ERR_BAD_ARGUMENT;
    Model &m = model();
    std::lock_guard<std::mutex> hold(m.lock);
    if (m.fail_assertions) return m.fail_assertions;
    *id = m.next_id++;
    m.assertions.push_back({*id, kind, level, name, false});
    return 0;
}

uint32_t mw_power_assertion_release(mw_power_assertion_id id) {
    if (mw_power_logind()) return mw_power_logind_assertion_release(id);
    Model &m = model();
    std::lock_guard<std::mutex> hold(m.lock);
    for (auto &a : m.assertions)
        if (a.id == id && !a.released) {
            // The record stays, marked, so a second release gives MW_POWER_ERR_NOT_FOUND.
            a.released = true;
            return 0;
        }
    return MW_POWER_ERR_NOT_FOUND;
}

uint32_t mw_power_declare_user_activity(const char *name, mw_power_assertion_id *id) {
    if (mw_power_logind()) return mw_power_logind_declare_user_activity(name, id);
    if (!id || !name) return MW_POWER_ERR_BAD_ARGUMENT;
    Model &m = model();
    std::lock_guard<std::mutex> hold(m.lock);
    if (m.fail_activity) return m.fail_activity;
    if (!m.activity_id) m.activity_id = m.next_id++;
    *id = m.activity_id;
    m.activity.push_back(name);
    return 0;
}

mw_power_registration *mw_power_register(mw_power_notice_fn fn, void *ctx) {
    if (mw_power_logind()) return mw_power_logind_register(fn, ctx);
    if (!fn) return nullptr;
    Model &m = model();
    std::lock_guard<std::mutex> hold(m.lock);
    if (m.fail_register) return nullptr;
    // The null logind marks it as the model's, which mw_power_allow and mw_power_deregister check.
    m.regs.push_back(std::make_unique<mw_power_registration>(
        mw_power_registration{fn, ctx, true, 0, nullptr, 0, -1}));
    return m.regs.back().get();
}

void mw_power_allow(mw_power_registration *reg, intptr_t notice) {
    if (reg && reg->logind) return mw_power_logind_allow(reg, notice);
    if (!reg) return;
    Model &m = model();
    std::lock_guard<std::mutex> hold(m.lock);
    auto it = std::find(m.waiting.begin(), m.waiting.end(), notice);
    if (it != m.waiting.end()) m.waiting.erase(it);
    m.cv.notify_all();
}

void mw_power_deregister(mw_power_registration *reg) {
    if (reg && reg->logind) return mw_power_logind_deregister(reg);
    if (!reg) return;
    Model &m = model();
    std::unique_lock<std::mutex> hold(m.lock);
    // Cleared first so the next notify() passes it over; callbacks already counted still run.
    // Because of the wait a callback must not deregister itself: its own count would never reach
    // 0.
    reg->active = false;
    m.cv.wait(hold, [&] { return reg->running == 0; });
    m.regs.erase(
        std::remove_if(m.regs.begin(), m.regs.end(), [&](const auto &r) { return r.get() == reg; }),
        m.regs.end());
}

void mw_power_model_reset(void) {
    Model &m = model();
    std::lock_guard<std::mutex> hold(m.lock);
    // next_id and next_notice run on, so an answer or release from before the reset does not hit a
    // newer entry.
    m.assertions.clear();
    m.activity.clear();
    m.activity_id = 0;
    m.fail_assertions = m.fail_activity = 0;
    m.fail_register = false;
    m.asleep = false;
    m.waiting.clear();
}

void mw_power_model_fail_assertions(uint32_t code) {
    std::lock_guard<std::mutex> hold(model().lock);
    model().fail_assertions = code;
}

void mw_power_model_fail_activity(uint32_t code) {
    std::lock_guard<std::mutex> hold(model().lock);
    model().fail_activity = code;
}

void mw_power_model_fail_register(bool fail) {
    std::lock_guard<std::mutex> hold(model().lock);
    model().fail_register = fail;
}

std::vector<mw_power_assertion_record> mw_power_model_assertions(void) {
    std::lock_guard<std::mutex> hold(model().lock);
    return model().assertions;
}

int mw_power_model_held(int kind) {
    std::lock_guard<std::mutex> hold(model().lock);
    int n = 0;
    for (auto &a : model().assertions)
        if (a.kind == kind && !a.released) n++;
    return n;
}

std::vector<std::string> mw_power_model_activity(void) {
    std::lock_guard<std::mutex> hold(model().lock);
    return model().activity;
}

bool mw_power_model_asleep(void) {
    std::lock_guard<std::mutex> hold(model().lock);
    return model().asleep;
}

bool mw_power_model_idle_sleep(int wait_ms) {
    if (mw_power_model_held(MW_POWER_PREVENT_USER_IDLE_SYSTEM_SLEEP) > 0 ||
        mw_power_model_held(MW_POWER_PREVENT_SYSTEM_SLEEP) > 0)
        return false;
    bool asked = notify(MW_POWER_MSG_CAN_SLEEP, true, wait_ms);
    // The sleep call stands first so that it runs even when the first round went unanswered. Each
    // round can use up wait_ms, so with 100 the waiting may come to 200 ms.
    return mw_power_model_sleep(wait_ms) && asked;
}

bool mw_power_model_sleep(int wait_ms) {
    bool answered = notify(MW_POWER_MSG_WILL_SLEEP, true, wait_ms);
    std::lock_guard<std::mutex> hold(model().lock);
    // Set after the wait, so handlers of this message still see the machine awake.
    model().asleep = true;
    return answered;
}

void mw_power_model_wake(void) {
    // asleep is still true during this message and false by the next one.
    notify(MW_POWER_MSG_WILL_POWER_ON, false, 0);
    {
        std::lock_guard<std::mutex> hold(model().lock);
        model().asleep = false;
    }
    notify(MW_POWER_MSG_HAS_POWERED_ON, false, 0);
}

int mw_power_model_unanswered(void) {
    std::lock_guard<std::mutex> hold(model().lock);
    return static_cast<int>(model().waiting.size());
}
