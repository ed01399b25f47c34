#include "receiver/program/wire_trackpad_follows.h"

#include "platform/clock/clock.h"
#include "platform/dispatch/main_queue.h"
#include "receiver/base/lang.h"
#include "receiver/devices/tf_worker.h"
#include "receiver/devices/trackpad_follows.h"
#include "shared/support_paths.h"

#include <cstdlib>
#include <memory>
#include <mutex>

namespace {

struct Wiring {
    mw_trackpad_follows tf;
    mw_tf_worker *worker = nullptr;
    std::mutex queue_lock; // the worker posts while the main thread may clear the queue
    mw_main_queue *queue = nullptr;
    void (*step_aside_hook)(mw_receiver *r) = nullptr;
    mw_receiver *receiver = nullptr;
    mw_input_ops ops{};
};

// Made on first use and never freed: the worker and the core's table point into it until the
// process ends, whichever way it ends.
Wiring *g_wiring = nullptr;

int64_t now_ms(void *) {
    std::lock_guard<std::mutex> g(g_wiring->queue_lock);
    int64_t ns = g_wiring->queue ? mw_main_queue_now_ns(g_wiring->queue) : mw_clock_monotonic_ns();
    return ns / 1000000;
}

int enqueue(void *, std::unique_ptr<mw_tf_job> &job) {
    return mw_tf_worker_enqueue(g_wiring->worker, job);
}

void after(void *, int64_t ms, void (*fn)(void *, uint64_t), void *arg, uint64_t token) {
    std::lock_guard<std::mutex> g(g_wiring->queue_lock);
    if (g_wiring->queue)
        mw_main_queue_after(g_wiring->queue, ms * 1000000, [fn, arg, token] { fn(arg, token); });
}

// Worker thread: the job's completion goes to the main thread.
void job_done(void *, std::unique_ptr<mw_tf_job> job) {
    std::shared_ptr<mw_tf_job> held(std::move(job));
    std::lock_guard<std::mutex> g(g_wiring->queue_lock);
    if (!g_wiring->queue) return;
    mw_main_queue_async(g_wiring->queue, [held] {
        mw_trackpad_follows_job_done(&g_wiring->tf, std::make_unique<mw_tf_job>(*held));
    });
}

bool hello(void *) {
    mw_trackpad_follows_hello(&g_wiring->tf, nullptr, 0, 0);
    return mw_trackpad_follows_offered(&g_wiring->tf);
}

int request(void *, const uint8_t *payload, size_t len, bool live, const char *sender_name,
            mw_answer_fn answer, void *ctx) {
    // The core answers through its receiver, which the step aside for the question needs too.
    g_wiring->receiver = static_cast<mw_receiver *>(ctx);
    return mw_trackpad_follows_request(&g_wiring->tf, payload, len, live, sender_name, answer, ctx);
}

void picture_stopped() {
    mw_trackpad_follows_picture_stopped(&g_wiring->tf);
}

void step_aside(void *) {
    if (g_wiring->step_aside_hook && g_wiring->receiver)
        g_wiring->step_aside_hook(g_wiring->receiver);
}

void set_step_aside_hook(void (*hook)(mw_receiver *r)) {
    g_wiring->step_aside_hook = hook;
}

const char *ready_line(uint32_t *generation) {
    return mw_trackpad_follows_ready_line(&g_wiring->tf, generation);
}

void resume() {
    mw_trackpad_follows_resume(&g_wiring->tf);
}

int authorization() {
    const mw_trackpad_follows &tf = g_wiring->tf;
    return tf.authorization ? tf.authorization(tf.auth_ctx) : MW_TF_AUTH_GO;
}

// Jobs are taken from start to stop; outside that a request is answered "busy". The thread
// itself begins with the first job.
void worker_start() {
    if (!g_wiring->worker)
        g_wiring->worker =
            mw_tf_worker_new(mw_trackpad_follows_superseded, &g_wiring->tf, job_done, nullptr);
}

// After the job it runs; its completion finds no queue and is dropped.
void worker_stop() {
    mw_wire_trackpad_main_queue(nullptr);
    mw_tf_worker_free(g_wiring->worker);
    g_wiring->worker = nullptr;
}

} // namespace

const mw_input_ops *mw_wire_trackpad_input(const mw_input_ops *base, const mw_bt_ops *bt) {
    if (g_wiring) return &g_wiring->ops;
    auto w = std::make_unique<Wiring>();
    mw_trackpad_follows &tf = w->tf;
    tf.ops = mw_tf_ops{nullptr, enqueue, after, now_ms};
    tf.bt = bt;
    tf.lookup = mw_lang_tr;
    tf.language = mw_lang_current;
    if (mw_cfg_support_path(getenv("HOME"), "trackpad-follows", tf.switch_path,
                            sizeof tf.switch_path) != 0)
        tf.switch_path[0] = '\0';
    mw_trackpad_follows_set_step_aside(&tf, step_aside, nullptr);
    if (base) w->ops = *base;
    w->ops.trackpad_follows_hello = hello;
    w->ops.trackpad_follows_request = request;
    w->ops.trackpad_follows_picture_stopped = picture_stopped;
    w->ops.step_aside_set_bluetooth_hook = set_step_aside_hook;
    w->ops.trackpad_ready_line = ready_line;
    w->ops.trackpad_follows_resume = resume;
    w->ops.bluetooth_authorization = authorization;
    w->ops.trackpad_worker_start = worker_start;
    w->ops.trackpad_worker_stop = worker_stop;
    g_wiring = w.release();
    return &g_wiring->ops;
}

void mw_wire_trackpad_authorization(int (*fn)(void *ctx), void *ctx) {
    if (!g_wiring) return;
    g_wiring->tf.authorization = fn;
    g_wiring->tf.auth_ctx = ctx;
}

void mw_wire_trackpad_main_queue(mw_main_queue *queue) {
    if (!g_wiring) return;
    std::lock_guard<std::mutex> g(g_wiring->queue_lock);
    g_wiring->queue = queue;
}
