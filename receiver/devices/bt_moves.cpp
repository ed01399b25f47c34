/*
 * Carries out one job against the operations table and leaves its outcome in the result.
 * mw_bt_run_job clears the result, checks that Bluetooth answers, then hands a run bundle to
 * release or take_back, while a list job finishes at once. Each path ends in mw_bt_finish, which
 * sets the verdict and time and may list devices, so the fields it reads must be set before. Time
 * limits are measured with the table's own clock, so the job's start and deadline must come from
 * that clock.
 */
#include "receiver/devices/bt_moves.h"

#include "receiver/devices/bt_address.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kListMax = 16;
constexpr int64_t kReleaseMs = 3000;
constexpr int64_t kLeastAttemptMs = 300;
constexpr int kPairMs = 8000;
constexpr int kRetryPauseMs = 250;

int64_t now(const mw_bt_ops *ops) {
    return ops && ops->now ? ops->now(ops->ctx) : 0;
}
void wait(const mw_bt_ops *ops, int64_t ms) {
    if (ms > 0 && ops->wait) ops->wait(ops->ctx, static_cast<int>(ms));
}
int call(int (*fn)(void *, const char *), const mw_bt_ops *ops, const char *address) {
    return fn ? fn(ops->ctx, address) : -1;
}
bool cable(const mw_bt_ops *ops, uint16_t product_id) {
    return product_id && ops->cable && ops->cable(ops->ctx, product_id) == 1;
}

// The paired devices (up to 16) with their cable flags; their count.
int list_paired(const mw_bt_ops *ops, mw_bt_device *out, int max) {
    // A failed list (-1) is clamped to 0, so callers see it as no paired devices.
    int n = ops->list ? ops->list(ops->ctx, out, max) : -1;
    n = std::clamp(n, 0, max);
    for (int i = 0; i < n; i++)
        out[i].cable = cable(ops, out[i].product_id) ? 1 : 0;
    return n;
}

const mw_bt_device *find(const mw_bt_device *list, int n, const char *address) {
    for (int i = 0; i < n; i++)
        if (mw_bt_address_equal(list[i].address, address)) return &list[i];
    return nullptr;
}

struct run {
    const mw_bt_ops *ops;
    const mw_tf_job *job;
    mw_bt_superseded_fn superseded_fn;
    void *ctx;
    mw_bt_result *out;
    bool superseded() const { return superseded_fn && superseded_fn(ctx, job); }
    void done(bool ok, const char *reason) const { mw_bt_finish(ops, job, out, ok, reason); }
};

void release(const run &r) {
    const mw_bt_ops *ops = r.ops;
    mw_bt_device list[kListMax];
    int n = list_paired(ops, list, kListMax);
    const mw_bt_device *d = find(list, n, r.job->address);
    if (!d) return r.done(false, "not found");
    // Kind and name go in before the refusals, so a refused job still reports which device it was
    // about.
    r.out->kind = d->kind;
    mw_bt_copy_cut(r.out->name, sizeof r.out->name - 1, d->name);
    if (d->kind == MW_BT_KIND_KEYBOARD) return r.done(false, "keyboard");
    if (d->cable) return r.done(false, "cable");
    const char *m = r.job->method;
    bool a = strcmp(m, "A") == 0, b = strcmp(m, "B") == 0;
    if (!a && !b) return r.done(false, "bad method");
    const char *addr = d->address;
    // One 3 s budget, started before the close, covers the time the close takes as well as the
    // wait; method B's removal draws on it too.
    int64_t deadline = now(ops) + kReleaseMs;
    bool connected = call(ops->is_connected, ops, addr) == 1;
    if (a) {
        if (!connected) {
            r.out->released = true;
            return r.done(true, "not connected");
        }
        // The close's own answer merely picks the reason on failure; success depends on the link
        // being gone.
        int rc = call(ops->close, ops, addr);
        if (mw_bt_wait_gone(ops, addr, deadline)) {
            r.out->released = true;
            return r.done(true, "closed");
        }
        return r.done(false, rc < 0 ? "close failed" : "still connected");
    }
    if (connected) call(ops->close, ops, addr);
    if (!ops->remove) return r.done(false, "no method B");
    int rc = ops->remove(ops->ctx, addr);
    if (rc == -2) return r.done(false, "no method B");
    if (rc != 0) return r.done(false, "remove failed");
    if (!mw_bt_wait_gone(ops, addr, deadline)) return r.done(false, "still connected");
    r.out->released = true;
    r.done(true, "removed");
}

// A USB cable counts as back too, even without a Bluetooth link.
bool back(const run &r, const char *addr, uint16_t product_id) {
    return call(r.ops->is_connected, r.ops, addr) == 1 || cable(r.ops, product_id);
}

void connected(const run &r) {
    // Set before done: mw_bt_finish reads it to decide whether a get back lists devices.
    r.out->connected = true;
    r.done(true, "connected");
}

// Connects a paired device until the deadline (a get back tries once).
void reconnect(const run &r, const char *addr, uint16_t product_id) {
    const mw_bt_ops *ops = r.ops;
    bool get_back = r.job->op == MW_TF_GET_BACK;
    for (;;) {
        if (r.superseded()) return r.done(false, "superseded");
        // The state comes before the clock, so a device that returned by itself succeeds even past
        // the deadline.
        if (back(r, addr, product_id)) return connected(r);
        int64_t left = r.job->deadline - now(ops);
        // With 400 ms left after a failed attempt, the 250 ms pause leaves 150, under the 300
        // needed, and a take back ends as a timeout.
        if (left < kLeastAttemptMs) return r.done(false, get_back ? "not back" : "timeout");
        // The connect's answer is not used; back asks for the state again afterwards.
        if (ops->connect)
            ops->connect(ops->ctx, addr,
                         static_cast<int>(std::min<int64_t>(left, r.job->attempt_ms)));
        if (back(r, addr, product_id)) return connected(r);
        if (get_back) return r.done(false, "not back");
        wait(ops, std::min<int64_t>(r.job->deadline - now(ops), kRetryPauseMs));
    }
}

void take_back(const run &r) {
    const mw_bt_ops *ops = r.ops;
    bool get_back = r.job->op == MW_TF_GET_BACK;
    mw_bt_device list[kListMax];
    int n = list_paired(ops, list, kListMax);
    mw_bt_device dev{};
    bool paired = false, known = false;
    if (const mw_bt_device *d = find(list, n, r.job->address)) {
        dev = *d;
        paired = known = true;
    } else if (ops->device && ops->device(ops->ctx, r.job->address, &dev) == 0) {
        known = true;
        dev.cable = cable(ops, dev.product_id) ? 1 : 0;
    }
    // The stack's own spelling and kind come first; the job's remembered ones serve when the
    // device is unknown or, for the kind, has none.
    const char *addr = known && dev.address[0] ? dev.address : r.job->address;
    r.out->kind = known && dev.kind ? dev.kind : r.job->kind;
    if (known) mw_bt_copy_cut(r.out->name, sizeof r.out->name - 1, dev.name);
    if (r.out->kind == MW_BT_KIND_KEYBOARD) return r.done(false, "keyboard");
    // Comes before the power test, so a cabled device is back even with Bluetooth off.
    if (known && (dev.connected || dev.cable)) return connected(r);
    if (ops->power(ops->ctx) == 0) return r.done(false, "bluetooth off");
    if (paired) return reconnect(r, addr, dev.product_id);
    if (!r.job->away) return r.done(false, "not ours");
    while (!r.superseded()) {
        int64_t left = r.job->deadline - now(ops);
        if (left < kLeastAttemptMs) break;
        int rc = ops->pair
                     ? ops->pair(ops->ctx, addr, static_cast<int>(std::min<int64_t>(left, kPairMs)))
                     : -1;
        // Pairing alone is not enough: the device must still connect, within what is left of the
        // same deadline.
        if (rc == 0) return reconnect(r, addr, dev.product_id);
        if (get_back) break;
        wait(ops, std::min<int64_t>(r.job->deadline - now(ops), kRetryPauseMs));
    }
    // The loop also ends by break, so this asks again to tell an overtaken job from a failed one.
    if (r.superseded()) return r.done(false, "superseded");
    r.done(false, get_back ? "not back" : "pair failed");
}

} // namespace

void mw_bt_finish(const mw_bt_ops *ops, const mw_tf_job *job, mw_bt_result *out, bool ok,
                  const char *reason) {
    out->ok = ok;
    mw_bt_copy_cut(out->reason, sizeof out->reason - 1, reason ? reason : "");
    out->ms = std::max<int64_t>(0, now(ops) - job->start);
    out->count = 0;
    bool list = job->want_list && (job->op != MW_TF_GET_BACK || out->connected);
    if (ops && list) out->count = list_paired(ops, out->devices, MW_BT_RESULT_DEVICES);
}

int mw_bt_wait_gone(const mw_bt_ops *ops, const char *address, int64_t deadline) {
    if (!ops || !ops->is_connected) return 1;
    for (;;) {
        // An answer of -1 counts as gone too, since a removed device may no longer be known to the
        // stack.
        if (ops->is_connected(ops->ctx, address) != 1) return 1;
        int64_t left = deadline - now(ops);
        if (left <= 0) return 0;
        wait(ops, std::min<int64_t>(left, 50));
    }
}

void mw_bt_run_job(const mw_bt_ops *ops, const mw_tf_job *job, mw_bt_superseded_fn superseded,
                   void *ctx, mw_bt_result *out) {
    *out = mw_bt_result{};
    out->kind = job->kind;
    run r{ops, job, superseded, ctx, out};
    if (!ops || !ops->power || ops->power(ops->ctx) < 0) return r.done(false, "no bluetooth");
    switch (job->op) {
    case MW_TF_RELEASE:
        return release(r);
    case MW_TF_TAKE_BACK:
    case MW_TF_GET_BACK:
        return take_back(r);
    case MW_TF_LIST:
        // Bluetooth off still makes a successful list job; the reason tells it apart from an
        // ordinary one.
        return r.done(true, ops->power(ops->ctx) == 0 ? "bluetooth off" : "");
    default:
        return r.done(false, "unknown op");
    }
}
