/*
 * Builds, connects, quiets and tears down the presenter that puts a tile intake's frames on a
 * display layer. Creation settles a frame-store kind, makes the GPU queues, layer and output pass,
 * and hands the intake a table of callbacks; through these the intake announces frames, asks for
 * planning and stops presents around its own changes. A quiesce raises a flag under the intake's
 * pending_lock, drains CPU work and then GPU work, and needs a matching quiesce_done. The display
 * link tick feeds refresh timing into the same object. Destruction stops the threads and the link
 * before it frees what they use.
 */
#include "receiver/present/tile_present.h"

#include "platform/clock/clock.h"
#include "platform/dispatch/dispatch.h"
#include "receiver/intake/fs_switches.h"
#include "receiver/intake/pink_edge.h"
#include "receiver/present/first_present.h"
#include "receiver/present/frame_claims.h"
#include "receiver/present/pool_present.h"
#include "receiver/present/present_audit.h"
#include "receiver/present/present_handlers.h"
#include "receiver/present/present_plan.h"
#include "receiver/present/present_threads.h"
#include "receiver/present/raw_present.h"
#include "receiver/present/ready_path.h"
#include "receiver/present/trace_csv.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

namespace {

constexpr int64_t kStepBoundNs = 2 * MW_NS_PER_SEC; // every quiesce step waits at most this

// Holds the first presenter that finished creation while none was registered. A second one does
// not replace it, and a presenter clears the pointer on destruction only if it is the one held.
std::atomic<mw_tile_presenter *> g_current{nullptr};

const char *kind_name(int kind) {
    // The kind is the index, so the order here has to follow the numeric values of the frame-store
    // kinds; a number outside 0 to 6 reads as legacy.
    static const char *const names[] = {"legacy",     "profile-legacy", "colour-check", "colour",
                                        "pool-check", "pool",           "pool-motion"};
    return kind >= 0 && kind <= 6 ? names[kind] : "legacy";
}

// ---- the intake's view of presentation ------------------------------------------------------

void op_frame_ready(void *ctx, const mw_tile_ready_frame *frame) {
    mw_tile_frame_ready(static_cast<mw_tile_presenter *>(ctx), frame);
}

int op_quiesce(void *ctx) {
    // On -1 the intake leaves its change undone and refuses the batch; quiesce_done resumes
    // the presents.
    return mw_tile_quiesce(static_cast<mw_tile_presenter *>(ctx));
}

void op_quiesce_done(void *ctx) {
    mw_tile_quiesce_done(static_cast<mw_tile_presenter *>(ctx));
}

void op_reset_planning(void *ctx) {
    mw_tile_reset_planning(static_cast<mw_tile_presenter *>(ctx));
}

void op_colour_space(void *, int) {
    // The drawing layer keeps no colour space on this platform; the frame's codes are shown
    // as they are.
}

void op_drawable(void *ctx, uint32_t width, uint32_t height, int deep) {
    auto *p = static_cast<mw_tile_presenter *>(ctx);
    if (!p->layer) return;
    mw_display_layer_set_pixel_format(p->layer, deep ? MW_GPU_BGR10A2_UNORM : MW_GPU_BGRA8_UNORM);
    mw_display_layer_set_drawable_size(p->layer, width, height);
    p->log_allocation.store(true);
}

void op_trace_line(void *, const char *line) {
    // The line goes through "%s" so that a percent sign in it is not taken as a format directive.
    if (mw_trace_writing()) mw_trace_line("%s", line);
}

double op_media_now(void *ctx) {
    return mw_tile_now(static_cast<mw_tile_presenter *>(ctx));
}

void op_plan(void *ctx) {
    auto *p = static_cast<mw_tile_presenter *>(ctx);
    if (p->plan) p->plan(p);
}

int op_materialize(void *ctx, mw_gpu_command_buffer *cb, mw_gpu_texture *raw, mw_gpu_texture *frame,
                   int32_t slot) {
    return mw_tile_pool_materialize(static_cast<mw_tile_presenter *>(ctx), cb, raw, frame, slot);
}

bool op_enter(void *ctx) {
    return mw_pool_lifetime_enter(static_cast<mw_tile_presenter *>(ctx)->pool_lifetime.get());
}

void op_leave(void *ctx) {
    mw_pool_lifetime_leave(static_cast<mw_tile_presenter *>(ctx)->pool_lifetime.get());
}

// The batch apply's stage trace: a build record (not a present), filled while the batch's
// encoders are made on the packet thread and attached with the batch's command buffer.
void *op_stage_begin(void *ctx, uint32_t sequence, uint64_t generation, uint64_t tile_pixels,
                     uint64_t copy_pixels) {
    auto *p = static_cast<mw_tile_presenter *>(ctx);
    if (!p->stage_trace) return nullptr;
    // False marks a build record, where mw_tile_stage_present_begin passes true for a present. A
    // null result leaves the batch untraced, and op_stage_attach accepts that null.
    GPUTraceRecord *r = p->stage_trace->takePresent(false, sequence, generation);
    if (!r) return nullptr;
    r->tilePixels = tile_pixels;
    r->copyPixels = copy_pixels;
    return r;
}

int op_stage_sample(void *, void *record, mw_gpu_command_buffer *cb, uint32_t stage, int encoder) {
    return mw_gpu_stage_trace_sample(static_cast<GPUTraceRecord *>(record), cb, stage,
                                     uint32_t(encoder));
}

void op_stage_sample_end(void *, void *record, mw_gpu_command_buffer *cb, int sample) {
    mw_gpu_stage_trace_sample_end(static_cast<GPUTraceRecord *>(record), cb, sample);
}

void op_stage_attach(void *ctx, void *record, mw_gpu_command_buffer *cb, int32_t band) {
    auto *p = static_cast<mw_tile_presenter *>(ctx);
    auto *r = static_cast<GPUTraceRecord *>(record);
    if (!p->stage_trace || !r) return;
    if (!cb) {
        p->stage_trace->complete(r, nullptr); // unused: resolved as not completed, freed
        return;
    }
    // The record's band is unsigned, so a negative band is stored as 0 instead of wrapping to a
    // huge number.
    r->band = uint32_t(std::max(band, 0));
    mw_tile_stage_present_attach(p, r, cb);
}

void op_frame_overwrite(void *ctx) {
    mw_tile_snapshot_drop_deferred(static_cast<mw_tile_presenter *>(ctx));
}

void op_watch_claim(void *ctx) {
    mw_tile_watch_claim(static_cast<mw_tile_presenter *>(ctx));
}

mw_tile_present_ops present_ops(mw_tile_presenter *p) {
    // Zeroed first, so an operation that the chosen kind does not support stays null. The table
    // copies present_dispatch and tests the kind's flags once, so it has to be built after the
    // queue exists and after settle_kind has had its say.
    mw_tile_present_ops o{};
    o.ctx = p;
    o.frame_ready = op_frame_ready;
    o.quiesce = op_quiesce;
    o.quiesce_done = op_quiesce_done;
    o.reset_planning = op_reset_planning;
    o.set_colour_space = op_colour_space;
    o.set_drawable = op_drawable;
    o.trace_line = op_trace_line;
    o.media_now = op_media_now;
    o.batch_is_large = mw_tile_batch_is_large_op;
    o.present_queue = p->present_dispatch;
    o.plan_present = op_plan;
    o.materialize = op_materialize;
    o.frame_overwrite = op_frame_overwrite;
    if (p->fs_colour) {
        o.raw_only_flags = mw_tile_raw_only_flags_op;
        o.materialize_raw = mw_tile_materialize_raw_op;
    }
    // The object itself is tested and not the fs_pool flag, because op_enter and op_leave pass
    // this pointer on without a check of their own.
    if (p->pool_lifetime) {
        o.lifetime_enter = op_enter;
        o.lifetime_leave = op_leave;
        o.watch_claim = op_watch_claim;
    }
    if (p->stage_trace) {
        o.stage_begin = op_stage_begin;
        o.stage_sample = op_stage_sample;
        o.stage_sample_end = op_stage_sample_end;
        o.stage_attach = op_stage_attach;
    }
    return o;
}

// ---- creation -------------------------------------------------------------------------------

// Steps 6 to 8 of creation: the frame-store kind, with the self-check of kinds 2 to 6 and the
// fall-back to legacy when its pipelines cannot be had.
void choose_kind(mw_tile_presenter *p, const char *env_kind, const char *env_pool_copies,
                 const char *env_blit_min) {
    const char *reason = "";
    int kind = mw_fs_mode_read(p->home.c_str(), env_kind, &reason);
    p->fs_reason = reason ? reason : "";
    if (kind >= MW_FS_COLOUR_CHECK) {
        // This text is also a marker: settle_kind compares fs_reason with the same literal to keep
        // the reason of a kind that ran unchecked. Change both places together.
        const char *why = "self-check-unavailable";
        bool passed = true;
        if (p->config.self_check) {
            passed =
                p->config.self_check(p->config.self_check_ctx, p->device, p->home.c_str(), &why);
        } else {
            // Static, so the notice appears once per process however many presenters are created.
            static std::atomic<bool> logged{false};
            if (!logged.exchange(true))
                std::fprintf(p->log, "[tile] GPU self-check unavailable: %s runs unchecked\n",
                             kind_name(kind));
        }
        p->fs_reason = why ? why : "";
        if (!passed) {
            std::fprintf(p->log, "[tile] frame-store: legacy reason=%s\n", p->fs_reason);
            kind = MW_FS_LEGACY;
        }
    }
    if (kind == MW_FS_PROFILE_LEGACY) {
        const char *why = nullptr;
        // Only profile-legacy gets a stage trace. The trace functions here test this pointer, so
        // in the other kinds they record nothing. A reason given by the trace replaces the one
        // from the mode switch.
        p->stage_trace = GPUStageTrace::traceWithDevice(
            p->device, true, [](const char *line) { mw_trace_line("%s", line); }, &why,
            p->dispatch);
        if (why) p->fs_reason = why;
    }
    if (kind == MW_FS_POOL_CHECK) std::fprintf(p->log, "[tile] pool-check-offline-only\n");
    // The flags are derived from the kind and overlap: pool-motion sets fs_colour_check, fs_pool
    // and fs_pool_motion but not fs_colour, while pool-check sets fs_colour_check and fs_colour
    // but not fs_pool. Later code reads the flags, so a change of kind has to update them as well,
    // as settle_kind does.
    p->fs_kind = kind;
    p->fs_colour_check = kind >= MW_FS_COLOUR_CHECK;
    p->fs_colour = kind == MW_FS_COLOUR || kind == MW_FS_POOL_CHECK;
    p->fs_pool = kind == MW_FS_POOL || kind == MW_FS_POOL_MOTION;
    p->fs_pool_motion = kind == MW_FS_POOL_MOTION;
    if (p->fs_pool) mw_tile_pool_setup(p, env_pool_copies, env_blit_min);
}

// Kinds 2 to 6 stand only with both output pipelines, and materialize when the colour path or
// the pool is on; otherwise the presenter runs as legacy.
void settle_kind(mw_tile_presenter *p) {
    if (p->fs_kind < MW_FS_COLOUR_CHECK) return;
    const bool needs_materialize = p->fs_colour || p->fs_pool;
    if (mw_output_pass_colour_ok(p->output.get()) &&
        (!needs_materialize || p->output->materialize)) {
        // A kind that runs unchecked says so in its frame-store line.
        if (std::strcmp(p->fs_reason, "self-check-unavailable") == 0) return;
        p->fs_reason = p->fs_pool_motion ? "pool-motion-no-profiling"
                       : p->fs_pool      ? "pool-no-profiling"
                       : p->fs_colour    ? "colour-no-profiling"
                                         : "colour-check-no-profiling";
        return;
    }
    std::fprintf(p->log, "[tile] %s unavailable: %s\n",
                 p->fs_colour && !p->fs_pool ? "colour" : "colour-check",
                 p->output && p->output->build_error ? p->output->build_error : "pipeline");
    // The fall-back has to undo what choose_kind set up, and do so before the intake's
    // configuration and callback table are made from these flags.
    mw_tile_pool_teardown(p);
    p->fs_colour_check = p->fs_colour = p->fs_pool = p->fs_pool_motion = false;
    p->fs_reason = "output-pipeline-unavailable";
    p->fs_kind = MW_FS_LEGACY;
    // Creation may have chosen 7 snapshots for a pool kind; without the pool the counts are 5 with
    // two queues and 3 with one.
    p->sw.snapshot_count = p->sw.two_queues ? 5 : 3;
}

void rebuild_gain(void *intake) {
    mw_tile_intake_gain_rebuild(static_cast<mw_tile_intake *>(intake), false);
}

void free_presenter(mw_tile_presenter *p) {
    // Also runs on a presenter that creation gave up halfway, hence the tests for null. The order
    // matters: the link goes first because its callback uses p, then the present queue whose
    // blocks use the intake and layer, and the GPU objects go before the device they were made
    // from.
    if (p->display_link) {
        mw_display_link_stop(p->display_link);
        mw_display_link_destroy(p->display_link);
    }
    if (p->present_dispatch) mw_queue_destroy(p->present_dispatch);
    if (p->intake) mw_pink_set_rebuild_off(p->intake);
    mw_tile_intake_destroy(p->intake);
    p->output.reset();
    p->stage_trace.reset();
    if (p->layer) mw_display_layer_destroy(p->layer);
    mw_tile_snapshots_release(p);
    for (mw_gpu_event *e : {p->snapshot_event, p->present_event, p->ahead_event})
        if (e) mw_gpu_event_release(e);
    // With a single queue both members hold the same pointer, and releasing it here as well would
    // release it twice.
    if (p->present_queue && p->present_queue != p->queue) mw_gpu_queue_release(p->present_queue);
    if (p->queue) mw_gpu_queue_release(p->queue);
    if (p->pool_group) mw_group_destroy(p->pool_group);
    // A dispatch or device that came in through the config belongs to the caller and is left
    // alive.
    if (p->own_dispatch) mw_dispatch_destroy(p->dispatch);
    if (p->own_device) mw_gpu_device_destroy(p->device);
    delete p;
}

mw_tile_presenter *fail(mw_tile_presenter *p, const char *why) {
    // Works before the presenter exists too: with a null p the message goes to stderr. It frees p
    // without stopping threads, so creation may use it only before mw_tile_threads_start.
    std::fprintf(p && p->log ? p->log : stderr, "[tile] no presenter: %s\n", why);
    if (p) free_presenter(p);
    return nullptr;
}

} // namespace

GPUTraceRecord *mw_tile_stage_present_begin(mw_tile_presenter *p, uint32_t sequence) {
    if (!p || !p->stage_trace) return nullptr;
    GPUTraceRecord *record = p->stage_trace->takePresent(true, sequence, sequence);
    // The record stays current until mw_tile_stage_present_attach clears it, so every begin needs
    // an attach, even when the present comes to nothing.
    mw_gpu_stage_trace_set_current(record);
    return record;
}

void mw_tile_stage_present_attach(mw_tile_presenter *p, GPUTraceRecord *record,
                                  mw_gpu_command_buffer *cb) {
    // Cleared ahead of the checks, so a present without a record or command buffer leaves no stale
    // record behind for later work.
    mw_gpu_stage_trace_set_current(nullptr);
    if (!p || !p->stage_trace || !record || !cb) return;
    GPUStageTrace *trace = p->stage_trace.get();
    // The handler captures plain pointers and owns neither, so the trace has to outlive each
    // command buffer it is attached to.
    mw_gpu_add_completed_handler(
        cb, [trace, record](mw_gpu_command_buffer *done) { trace->complete(record, done); });
}

double mw_tile_wall_ms(const mw_tile_presenter *p, double t) {
    // Takes the age of t on the presenter's clock away from the wall clock. If the wall clock
    // reads 5000 ms, the presenter's clock 10.020 s and t is 10.000 s, the age is 20 ms and the
    // result 4980 ms. A t in the future gives a wall time ahead of now.
    return double(mw_clock_wall_ns()) / 1e6 - (mw_tile_now(p) - t) * 1000.0;
}

mw_tile_presenter *mw_tile_presenter_current(void) {
    return g_current.load();
}

mw_tile_intake *mw_tile_presenter_intake(mw_tile_presenter *p) {
    return p ? p->intake : nullptr;
}

mw_display_layer *mw_tile_presenter_layer(mw_tile_presenter *p) {
    return p ? p->layer : nullptr;
}

void mw_tile_set_showing(mw_tile_presenter *p, bool on) {
    if (!p) return;
    // The exchange returns the old state, so only the change from off to on replans; repeated
    // calls with the same value do no extra work, also when two threads make them at once.
    const int was = p->showing.exchange(on ? 1 : 0);
    if (on && !was) mw_tile_replan(p);
}

mw_tile_presenter *mw_tile_presenter_create(const mw_tile_presenter_config *config) {
    if (!config || !config->display) return fail(nullptr, "no display");
    auto *p = new mw_tile_presenter;
    p->config = *config;
    p->log = config->log ? config->log : stderr;
    p->display = config->display;
    const char *home = config->home ? config->home : std::getenv("HOME");
    p->home = home ? home : "";
    auto env = [config](const char *name) -> const char * {
        // A lookup given in the config replaces the process environment completely: a name it does
        // not know is not tried with getenv.
        return config->env ? config->env(config->env_ctx, name) : std::getenv(name);
    };

    p->device = config->device;
    if (!p->device) {
        p->device = mw_gpu_device_create(nullptr);
        p->own_device = true;
        if (!p->device) {
            std::fprintf(p->log, "[tile] no GPU device\n");
            free_presenter(p);
            return nullptr;
        }
    }
    p->dispatch = config->dispatch;
    if (!p->dispatch) {
        p->dispatch = mw_dispatch_create();
        p->own_dispatch = true;
        if (!p->dispatch) return fail(p, "no dispatch");
    }
    std::random_device rd;
    // Gives 1 to 65535, so the tag is never 0: a remainder of 0 becomes 1 and the highest
    // remainder, 65534, becomes 65535.
    p->attempt_tag = 1 + rd() % 65535;
    mw_seq_init(&p->tick_filter);
    mw_present_stats_init(&p->stats.present_stats);

    // Needs the device, dispatch, log and home directory set above, and has to come before the
    // switches are read, since those depend on fs_pool.
    choose_kind(p, env("MW_RECEIVER_FRAMESTORE"), env("MW_RECEIVER_POOL_COPIES"),
                env("MW_RECEIVER_POOL_COPY_BLIT_MIN"));
    p->discrete_gpu = false; // the processor's memory is the GPU's

    p->queue = mw_gpu_queue_new(p->device, "tb.tile");
    if (!p->queue) return fail(p, "no command queue");

    p->sw =
        mw_tile_switches_read(p->home.c_str(), p->fs_pool, config->env, config->env_ctx, p->log);
    p->flip_lead = p->sw.flip_lead;
    p->queue_lead = p->sw.queue_lead;
    p->schedule_margin = p->sw.schedule_margin;
    p->pace_kind.store(p->sw.pace_kind);
    p->replace_rule.store(p->sw.replace_rule);
    p->pending_depth.store(p->sw.pending_depth_default);
    // Scheduled presents are a refinement of latest-frame-wins; with every frame shown the switch
    // has no effect.
    p->modes.scheduled.store(p->sw.latest && p->sw.scheduled ? 1 : 0);

    // Two queues (unless MW_RECEIVER_TILE_QUEUES=1 asks for one): the tiles, and outside the pool
    // kinds a snapshot of every frame, on `queue`; the presents on a queue of their own,
    // ordered by the three events (in the pool kinds the planes are the snapshots and the frame
    // store's claims keep a plane from being written while it is read). Otherwise one queue
    // carries the tiles and the presents, in order. The pacer works either way: it presents
    // the picture the present queue drew for it.
    p->present_queue = p->queue;
    const bool two = p->sw.two_queues;
    if (two) {
        p->present_queue = mw_gpu_queue_new(p->device, "tb.tile.present");
        p->snapshot_event = mw_gpu_event_new(p->device);
        p->present_event = mw_gpu_event_new(p->device);
        p->ahead_event = mw_gpu_event_new(p->device);
    }
    // Two queues are all or nothing. If the second queue or any one event is missing, the pieces
    // that were made are released, present_queue points at the tile queue again and two_queues is
    // cleared, so later code never meets half of the arrangement.
    if (!two || !p->present_queue || !p->snapshot_event || !p->present_event || !p->ahead_event) {
        for (mw_gpu_event **e : {&p->snapshot_event, &p->present_event, &p->ahead_event}) {
            if (*e) mw_gpu_event_release(*e);
            *e = nullptr;
        }
        if (p->present_queue && p->present_queue != p->queue)
            mw_gpu_queue_release(p->present_queue);
        p->present_queue = p->queue;
        p->sw.two_queues = false;
        p->sw.snapshot_count = p->fs_pool ? 7 : 3;
    } else {
        p->sw.snapshot_count = p->fs_pool ? 7 : 5;
    }
    // Has to follow the fall-back above, which may just have cleared two_queues; the de-jitter
    // buffer runs only with two.
    p->sw.dejitter = p->sw.dejitter && p->sw.two_queues;
    p->sw.pacer = true;

    p->present_dispatch = mw_queue_create(p->dispatch, "tb.tile.present");
    if (!p->present_dispatch) return fail(p, "no present queue");
    p->plan = mw_tile_plan_present;
    p->way.keep_warm_present = mw_tile_keep_warm_present;

    p->layer = mw_display_layer_create(p->display, p->device);
    if (!p->layer) return fail(p, "no drawing layer");
    mw_display_layer_set_pixel_format(p->layer, MW_GPU_BGRA8_UNORM);
    mw_display_layer_set_display_sync(p->layer, p->sw.vsync);
    if (p->sw.drawables) mw_display_layer_set_maximum_drawable_count(p->layer, p->sw.drawables);
    // Read back from the layer, so the number also holds when the switch is 0 and the layer keeps
    // its own default.
    p->drawable_count = mw_display_layer_maximum_drawable_count(p->layer);
    p->has_cursor_layer = !p->sw.direct;
    if (p->sw.direct)
        std::fprintf(p->log,
                     "[tile] direct mode: CAMetalLayer is the only layer (no cursor layer)\n");
    mw_present_audit_set_presenter(p->layer, mw_present_first_caller, nullptr);

    // The output pass first: whether kinds 2 to 6 stand depends on its pipelines, and the
    // intake is made for the kind that stands.
    mw_output_pass_config oc;
    oc.device = p->device;
    oc.log = p->log;
    oc.colour = p->fs_kind >= MW_FS_COLOUR_CHECK;
    // The output pass gets the address of a lock inside the presenter and the presenter's group,
    // which is why free_presenter resets the output before it destroys the group and deletes p.
    oc.ahead_lock = &p->ahead_lock;
    oc.pool_group = p->pool_group;
    p->output = mw_output_pass_create(oc);
    if (!p->output) return fail(p, "the output pass cannot be made");
    settle_kind(p);
    // Copied after settle_kind, which may have turned the pool off.
    p->output_switches.pool_motion = p->fs_pool_motion;

    mw_tile_intake_config ic;
    ic.device = p->device;
    ic.queue = p->queue;
    ic.dispatch = p->dispatch;
    ic.ops = present_ops(p);
    ic.log = p->log;
    // Nanoseconds to seconds: 16,666,667 ns becomes about 0.01667.
    ic.refresh_period = double(mw_display_period_ns(p->display)) / 1e9;
    ic.pool = p->fs_pool;
    ic.fs_colour = p->fs_colour;
    ic.fs_colour_check = p->fs_colour_check;
    ic.pool_motion = p->fs_pool_motion;
    ic.pool_copies = p->pool_copies;
    ic.pool_copy_blit_min = mw_fs_blit_min_for_intake(p->pool_copy_blit_min);
    p->intake = mw_tile_intake_create(&ic);
    if (!p->intake) return fail(p, "the tile intake cannot be made");
    p->intake->pool.pool_reentry_s = p->pool_reentry_s;
    // The pink-edge switch and profile make this presenter's gain texture anew.
    mw_pink_set_rebuild(rebuild_gain, p->intake);
    // Partial presents read the intake's dirty-band history.
    p->output->bands_lock = &p->intake->bands_lock;
    p->output->bands = &p->intake->bands;
    p->output->band_generation = &p->intake->band_history_generation;
    // Deep frames need the copy pipeline that re-codes them for an 8-bit drawable.
    p->intake->config.deep_copy_pipeline = mw_output_pass_deep_ok(p->output.get());

    p->display_link = mw_display_link_create(p->display, mw_tile_display_link_tick, p);
    // From a successful start the tick may run at any time, so the state it uses, such as
    // tick_filter, is set up earlier. A link that cannot start does not fail creation: it is
    // dropped, and the presenter runs without ticks.
    if (p->display_link && mw_display_link_start(p->display_link) != 0) {
        mw_display_link_destroy(p->display_link);
        p->display_link = nullptr;
    }

    std::fprintf(p->log, "[tile] cursor layer: root geometryFlipped=%d after attach\n", 0);
    const char *mode = p->sw.paced_flips                  ? ", paced flips"
                       : !p->sw.latest                    ? ", every frame"
                       : p->sw.pending_depth_default == 1 ? ", latest frame wins, 1 pending"
                       : p->sw.pending_depth_default == 3 ? ", latest frame wins, 3 pending"
                                                          : ", latest frame wins, 2 pending";
    std::fprintf(p->log, "[tile] presenter ready on %s (display sync %s%s)\n",
                 mw_gpu_device_name(p->device).c_str(),
                 mw_display_layer_display_sync(p->layer) ? "on" : "off", mode);
    if (p->sw.two_queues)
        std::fprintf(p->log,
                     "[tile] two GPU queues: tiles + snapshot, then present (%d snapshots)\n",
                     p->sw.snapshot_count);
    std::fprintf(p->log, "[tile] frame-store: %s reason=%s\n", kind_name(p->fs_kind), p->fs_reason);
    // Filled in before the threads start, so that no thread can find the hooks half set.
    mw_tile_cursor_pace_hooks(p, &p->threads.cursor_hooks);
    mw_tile_threads_start(p);
    if (p->sw.dejitter)
        std::fprintf(p->log,
                     "[tile] de-jitter buffer: present at capture + p%.0f of capture->ready + "
                     "%.1f ms, %d snapshots\n",
                     p->sw.schedule_pct, p->schedule_margin * 1000, p->sw.snapshot_count);
    if (p->modes.scheduled.load())
        std::fprintf(p->log,
                     "[tile] scheduled presents: capture time + p%.0f of capture->ready + %.1f "
                     "ms\n",
                     p->sw.schedule_pct, p->schedule_margin * 1000);
    // Published last, so mw_tile_presenter_current cannot hand out a presenter that is still being
    // built. If another one is registered already, the exchange fails and that one stays.
    mw_tile_presenter *expected = nullptr;
    g_current.compare_exchange_strong(expected, p);
    return p;
}

void mw_tile_presenter_destroy(mw_tile_presenter *p) {
    if (!p) return;
    // A failed exchange writes the value it found into its first argument; the copy keeps p from
    // being overwritten when another presenter is the current one.
    mw_tile_presenter *self = p;
    g_current.compare_exchange_strong(self, nullptr);
    mw_present_audit_set_presenter(nullptr, nullptr, nullptr);
    // The sources of new work stop first, threads and then the link, so that the drains below have
    // an end to reach.
    mw_tile_threads_stop(p);
    if (p->display_link) mw_display_link_stop(p->display_link);
    p->showing.store(0);
    mw_tile_cursor_release(p);
    if (p->present_dispatch) mw_queue_sync(p->present_dispatch, [] {});
    if (p->fs_pool) {
        // No quiesce_done follows, so the quiescing flag stays up and presents are not resumed
        // while the pool's lifetime is closed.
        mw_tile_quiesce(p);
        mw_pool_lifetime_close(p->pool_lifetime.get(), kStepBoundNs);
    }
    p->closed.store(true);
    // The second drain is for blocks that were queued after the first one but before closed was
    // set.
    if (p->present_dispatch) mw_queue_sync(p->present_dispatch, [] {});
    // The presents on their way: an empty command buffer behind them says when the GPU is done.
    if (mw_gpu_command_buffer *cb = mw_gpu_command_buffer_new(p->present_queue)) {
        mw_gpu_commit(cb);
        mw_gpu_wait_until_completed(cb, kStepBoundNs);
        mw_gpu_command_buffer_release(cb);
    }
    mw_tile_ahead_clear(p);
    free_presenter(p);
}

// ---- quiesce --------------------------------------------------------------------------------

int mw_tile_quiesce(mw_tile_presenter *p) {
    // Returns 0 when all is quiet and -1 when a step runs past its limit. The flag stays raised in
    // both cases, so the caller owes a mw_tile_quiesce_done either way. The limit holds for each
    // step and not for the whole: present queue, claims, pool group and two GPU queues can
    // together take about 10 s.
    if (!p || !p->intake) return 0;
    auto busy = [p](const char *what) {
        std::fprintf(p->log, "[tile] quiesce: %s still busy after %d ms\n", what,
                     int(kStepBoundNs / MW_NS_PER_MS));
        return -1;
    };
    {
        // Raised before any waiting, so that presents which heed the flag do not start behind the
        // drain. The lock is released at once, because the work being waited for may need it.
        std::lock_guard<std::mutex> lock(p->intake->pool.pending_lock);
        p->quiescing = true;
    }
    // A block running on the present queue cannot wait for a later block of the same queue, so
    // this step is left out when the call comes from there.
    if (p->present_dispatch && !mw_queue_is_current(p->present_dispatch)) {
        // Bounded: the block signals a semaphore the caller waits on with a limit.
        mw_semaphore *done = mw_semaphore_create(0);
        // The semaphore's pointer is captured by value, so the block stays valid when it runs
        // after this function has given up and returned.
        mw_queue_async(p->present_dispatch, [done] { mw_semaphore_signal(done); });
        const int rc = mw_semaphore_wait(done, kStepBoundNs);
        if (rc != 0) return busy("present queue"); // the semaphore stays with the block
        mw_semaphore_destroy(done);
    }
    // The batch apply quiesces while it holds an in-flight slot of its own, so the slots are
    // not taken here: every command buffer of tile work runs on `queue` in commit order, and
    // an empty one behind them (below) completes only after all of them.
    const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(kStepBoundNs);
    for (;;) {
        {
            // Held only for the look at claims and never during the sleep, since a claim could not
            // be given back under this lock otherwise. The claims are tested before the clock, so
            // one released at the last moment still counts as success.
            std::lock_guard<std::mutex> lock(p->intake->pool.pending_lock);
            if (p->claims.empty()) break;
        }
        if (std::chrono::steady_clock::now() > until) return busy("claims");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (p->pool_group && mw_group_wait(p->pool_group, kStepBoundNs) != 0) return busy("pool group");
    // With a single queue the second entry is null, which keeps the same queue from being waited
    // on twice.
    mw_gpu_queue *queues[2] = {p->queue, p->present_queue != p->queue ? p->present_queue : nullptr};
    // Comes after the CPU steps on purpose: a present block that is still running could commit
    // more GPU work, and that would land behind the empty command buffer and escape the wait.
    for (mw_gpu_queue *q : queues) {
        mw_gpu_command_buffer *cb = q ? mw_gpu_command_buffer_new(q) : nullptr;
        if (!cb) continue;
        mw_gpu_commit(cb);
        const int rc = mw_gpu_wait_until_completed(cb, kStepBoundNs);
        mw_gpu_command_buffer_release(cb);
        if (rc != 0) return busy("GPU queue");
    }
    return 0;
}

void mw_tile_quiesce_done(mw_tile_presenter *p) {
    if (!p || !p->intake) return;
    {
        // Cleared in a scope of its own, so pending_lock is free again when mw_tile_replan runs.
        std::lock_guard<std::mutex> lock(p->intake->pool.pending_lock);
        p->quiescing = false;
    }
    mw_tile_replan(p); // a frame planned while quiet is presented now
}

// ---- display link ---------------------------------------------------------------------------

void mw_tile_display_link_tick(void *ctx, const mw_display_link_time *time) {
    auto *p = static_cast<mw_tile_presenter *>(ctx);
    if (!p || !time) return;
    double period = 0;
    if (time->time_scale > 0 && time->period_ns > 0) {
        // The quotient is in seconds: 16,666,667 over a time scale of 1,000,000,000 gives about
        // 0.01667. It is stored even when the tick itself is turned away below.
        period = double(time->period_ns) / double(time->time_scale);
        p->refresh_period.store(period);
    }
    // A tick without a host time, or with one that the filter does not see as an advance, ends
    // here and leaves the vblank time and the interval counts as they were.
    if (time->host_time_ns <= 0 ||
        mw_seq_observe(&p->tick_filter, uint64_t(time->host_time_ns)) != MW_SEQ_ADVANCE)
        return;
    const double t = double(time->host_time_ns) / 1e9;
    p->last_vblank.store(t);
    // Only periods between 4 and 50 ms, that is 250 down to 20 Hz, are believed. With another
    // value the last good period stays, and before there is one 1/60 s stands in, so the division
    // in the hitch message never meets 0.
    if (period > 0.004 && period < 0.05)
        p->tick_period = period;
    else if (!(p->tick_period > 0))
        p->tick_period = 1.0 / 60;
    // The first tick has no predecessor; its interval of 0 keeps it out of the counts.
    const double interval = p->tick_prev > 0 ? t - p->tick_prev : 0;
    if (interval > 0) {
        p->tick_count++;
        p->tick_last_interval = interval;
        if (interval > p->tick_max_interval) p->tick_max_interval = interval;
        // At 60 Hz the limit is about 20.8 ms, so an interval of 33.3 ms is logged as a hitch of
        // 2.00 refreshes.
        if (interval > 1.25 * p->tick_period) {
            p->hitch_count++;
            std::fprintf(p->log,
                         "[tile] hitch #%u: presentation interval %.2f ms (%.2f refreshes, "
                         "target %.2f ms)\n",
                         p->hitch_count, interval * 1000, interval / p->tick_period,
                         p->tick_period * 1000);
        }
    }
    // Moved on after a hitch as well, so one long gap is counted once.
    p->tick_prev = t;
    if (mw_trace_writing()) mw_trace_line("V,%.2f\n", mw_tile_wall_ms(p, t));
}
