// The trackpad-follows worker: one thread, started with the first job, running queued jobs one
// at a time in order from a ring of 16. A finished job goes to `done` (which hands it to the
// main queue).
#pragma once

#include "receiver/devices/bt_moves.h"

#include <memory>

#define MW_TF_RING 16

struct mw_tf_worker;

using mw_tf_done_fn = void (*)(void *ctx, std::unique_ptr<mw_tf_job> job);

mw_tf_worker *mw_tf_worker_new(mw_bt_superseded_fn superseded, void *superseded_ctx,
                               mw_tf_done_fn done, void *done_ctx);
// Stops the thread after the job it runs; queued jobs are dropped. Null is allowed.
void mw_tf_worker_free(mw_tf_worker *w);
// 0 with the job taken, -1 (job kept) when the ring is full or the thread cannot start.
int mw_tf_worker_enqueue(mw_tf_worker *w, std::unique_ptr<mw_tf_job> &job);
