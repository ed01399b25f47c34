/*
 * Runs a small state machine that uses up one switch file per attempt, wakes the display and later
 * tries two key posts. mw_lock_probe_tick paces it: it reads the switch, calls mw_lock_probe_step
 * and, when the step says the keys are due, gives mw_lock_probe_post_keys the still and post
 * callbacks over one post_ctx. The input count saved on asking links the two halves: later steps
 * compare against it, and still hands it to the host before each key.
 */
#include "receiver/program/lock_probe.h"

#include <cstdio>

namespace {

constexpr int64_t kNobodyHereMs = 9999;
constexpr uint64_t kKeysAfterMs = 800;
constexpr uint64_t kStepMs = 1000;
constexpr uint64_t kAskedStepMs = 100;
constexpr int kLetterX = 7;
constexpr int kReturn = 36;

struct post_ctx {
    const mw_lock_probe_ops *ops;
    void *ctx;
    uint64_t count;
};

bool still(void *c) {
    auto *pc = static_cast<post_ctx *>(c);
    return pc->ops->still_probing(pc->ctx, pc->count);
}

// No login window process exists here: the host's post answers for itself (and refuses).
int post(void *c, int key, bool down) {
    auto *pc = static_cast<post_ctx *>(c);
    return pc->ops->post_one_key(pc->ctx, 0, key, down);
}

} // namespace

mw_lock_probe_result mw_lock_probe_step(mw_lock_probe *p, const mw_lock_probe_ops *ops, void *ctx,
                                        bool switch_present) {
    mw_lock_probe_result r{false, false, false};
    uint64_t now = ops->now_ms(ctx);
    switch (p->state) {
    case MW_LOCK_PROBE_IDLE:
        if (!switch_present || !ops->screen_locked(ctx) || ops->ms_since_input(ctx) <= kNobodyHereMs)
            break;
        // The file goes before anything is woken, so one file gives one attempt and the return to
        // idle cannot start a second from it.
        if (!ops->take_request_file(ctx)) {
            p->state = MW_LOCK_PROBE_REFUSED;
            r.switch_unusable = true;
            fprintf(stderr, "[lock-probe] the switch file could not be removed: nothing is done "
                            "for it\n");
            break;
        }
        p->count = ops->local_input_counter(ctx);
        ops->declare_activity(ctx);
        p->asked_ms = now;
        p->state = MW_LOCK_PROBE_ASKED;
        r.asked = true;
        fprintf(stderr, "[lock-probe] asked, locked and nobody here: the switch file is used up "
                        "and the display woken\n");
        break;
    case MW_LOCK_PROBE_ASKED:
        if (!ops->screen_locked(ctx) || ops->local_input_counter(ctx) != p->count) {
            p->state = MW_LOCK_PROBE_IDLE;
            fprintf(stderr, "[lock-probe] called off before any key: the screen was unlocked or "
                            "somebody touched this Mac\n");
        } else if (now >= p->asked_ms && now - p->asked_ms >= kKeysAfterMs) {
            // Idle again before the keys are tried; p->count stays as it was, because the tick
            // still needs it for the check.
            p->state = MW_LOCK_PROBE_IDLE;
            r.keys_due = true;
        }
        break;
    default:
        // A refused probe waits here until the file is seen gone; going idle sooner would repeat
        // the failed removal and its log line at each step.
        if (!switch_present) p->state = MW_LOCK_PROBE_IDLE;
        break;
    }
    return r;
}

int mw_lock_probe_post_keys(bool (*check)(void *ctx), int (*post_key)(void *ctx, int key, bool down),
                            void *ctx) {
    const int keys[] = {kLetterX, kReturn};
    int posted = 0;
    for (int key : keys) {
        if (!check(ctx)) {
            fprintf(stderr, "[lock-probe] stopped after %d of 2 keys: the screen was unlocked or "
                            "somebody touched this Mac\n", posted);
            return posted;
        }
        // A key counts as posted once both its press and its release were accepted.
        if (post_key(ctx, key, true) != 0 || post_key(ctx, key, false) != 0) {
            fprintf(stderr, "[lock-probe] stopped after %d of 2 keys: no loginwindow process "
                            "found\n", posted);
            return posted;
        }
        posted++;
    }
    fprintf(stderr, "[lock-probe] posted one letter and Return to the lock screen's process\n");
    return posted;
}

void mw_lock_probe_tick(mw_lock_probe *p, const mw_lock_probe_ops *ops, void *ctx,
                        bool (*switch_present)(void)) {
    uint64_t now = ops->now_ms(ctx);
    uint64_t every = p->state == MW_LOCK_PROBE_ASKED ? kAskedStepMs : kStepMs;
    // A clock that went backwards makes the step run at once, which sets a new mark; without the
    // first comparison the unsigned difference would wrap.
    if (p->stepped && now >= p->mark_ms && now - p->mark_ms < every) return;
    p->stepped = true;
    p->mark_ms = now;
    p->armed = switch_present();
    mw_lock_probe_result r = mw_lock_probe_step(p, ops, ctx, p->armed);
    if (!r.keys_due) return;
    post_ctx pc{ops, ctx, p->count};
    mw_lock_probe_post_keys(still, post, &pc);
}

bool mw_lock_probe_watching(const mw_lock_probe *p) {
    return p->armed || p->state == MW_LOCK_PROBE_ASKED;
}
