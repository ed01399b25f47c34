/*
 * Runs Bluetooth jobs on a thread of its own. Enqueue puts a job into the ring under the lock and
 * wakes the thread, which takes the oldest, runs it unlocked and passes ownership to done.
 */
#include "receiver/devices/tf_worker.h"

#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <thread>

struct mw_tf_worker {
    mw_bt_superseded_fn superseded;
    void *superseded_ctx;
    mw_tf_done_fn done;
    void *done_ctx;
    std::mutex lock;
    std::condition_variable wake;
    // Waiting jobs sit in count slots from head on, wrapping at the end: with head 14 and count 3
    // the next goes to slot 1.
    std::unique_ptr<mw_tf_job> ring[MW_TF_RING];
    int head = 0, count = 0;
    bool stop = false;
    std::thread thread;
};

namespace {

void run(mw_tf_worker *w) {
    pthread_setname_np(pthread_self(), "trackpad-follow"); // the kernel keeps 15 bytes
    for (;;) {
        std::unique_ptr<mw_tf_job> job;
        {
            std::unique_lock<std::mutex> g(w->lock);
            w->wake.wait(g, [w] { return w->stop || w->count > 0; });
            // Tested before the queue, so stopping leaves waiting jobs unrun.
            if (w->stop) return;
            job = std::move(w->ring[w->head]);
            w->head = (w->head + 1) % MW_TF_RING;
            w->count--;
        }
        mw_bt_run_job(job->bt, job.get(), w->superseded, w->superseded_ctx, &job->result);
        // Called on the worker thread, so done must not free the worker, which would join itself.
        w->done(w->done_ctx, std::move(job));
    }
}

} // namespace

mw_tf_worker *mw_tf_worker_new(mw_bt_superseded_fn superseded, void *superseded_ctx,
                               mw_tf_done_fn done, void *done_ctx) {
    auto w = std::make_unique<mw_tf_worker>();
    w->superseded = superseded;
    w->superseded_ctx = superseded_ctx;
    w->done = done;
    w->done_ctx = done_ctx;
    return w.release();
}

void mw_tf_worker_free(mw_tf_worker *w) {
    if (!w) return;
    std::unique_ptr<mw_tf_worker> owned(w);
    {
        std::lock_guard<std::mutex> g(w->lock);
        w->stop = true;
    }
    w->wake.notify_all();
    // The running job still reaches done during this join, so done_ctx must live until it returns.
    if (w->thread.joinable()) w->thread.join();
}

int mw_tf_worker_enqueue(mw_tf_worker *w, std::unique_ptr<mw_tf_job> &job) {
    if (!w || !job) return -1;
    std::lock_guard<std::mutex> g(w->lock);
    if (w->stop || w->count == MW_TF_RING) return -1;
    if (!w->thread.joinable()) {
        try {
            // Started under the lock, the thread cannot look at the ring until the job is in it. A
            // failed start is tried again with the next job.
            w->thread = std::thread(run, w);
        } catch (...) {
            return -1;
        }
    }
    w->ring[(w->head + w->count) % MW_TF_RING] = std::move(job);
    w->count++;
    w->wake.notify_one();
    return 0;
}
