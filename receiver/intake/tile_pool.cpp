/*
 * Builds whole pictures from bands of tiles in a set of GPU planes, and moves to a compatibility
 * writer with its own textures when the planes cannot take a batch. mw_pool_apply holds back the
 * bands of a colour refresh, picks the path and encodes native bands; tiles that no band wrote are
 * copied from a base plane. mw_pool_motion_frame draws video into a reserved plane and keeps the
 * last exact picture as the motion base. GPU completion handlers share the frame store under
 * pending_lock; where pool_lock is needed too, it is taken first.
 */
#include "receiver/intake/tile_pool.h"

#include "platform/clock/clock.h"
#include "platform/dispatch/dispatch.h"
#include "receiver/intake/colour_shader.h"
#include "receiver/intake/copy_runs.h"
#include "receiver/intake/pool_switches.h"
#include "receiver/intake/tile_apply.h"
#include "receiver/intake/tile_copy_gpu.h"
#include "receiver/intake/tile_writers.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace {

// 200 MiB (200 * 1048576) that must stay free on top of what an allocation asks for.
constexpr uint64_t kVramFloor = 209715200;
// Used when slot_retry_limit_ms is zero or negative, so the wait for a free plane is bounded in
// either case.
constexpr int64_t kDefaultSlotRetryMs = 2000;

// Returns 0 instead of wrapping when more is allocated than recommended. A device that reports no
// recommendation also gives 0, so callers test the recommendation for non-zero before they trust
// this figure.
uint64_t headroom(const mw_tile_intake *in) {
    const uint64_t rec = mw_gpu_recommended_working_set(in->config.device);
    const uint64_t used = mw_gpu_allocated_size(in->config.device);
    return rec > used ? rec - used : 0;
}

// Retains the new texture before releasing the old one, so setting the texture that is already
// held cannot drop its last reference. A null gain just clears the entry.
void colour_set(mw_pool_colour &c, mw_gpu_texture *gain, double warmth) {
    if (gain) mw_gpu_texture_retain(gain);
    mw_gpu_texture_release(c.gain);
    c.gain = gain;
    c.warmth = warmth;
}

// The warmth strength a frame written now is written for.
double warmth_in_force(const mw_tile_intake *in) {
    return in->warmth_refresh.active ? in->warmth_refresh.applied : 0;
}

// The warmth strength asked for: what the next whole frame puts in force.
double warmth_wanted(const mw_tile_intake *in) {
    return in->warmth_refresh.enabled ? in->warmth_refresh.strength : 0;
}

// Leaves every plane and colour entry null, so it can run on a half-filled set, as after a failed
// allocation, and again later. In this code it runs under pending_lock except where
// mw_pool_alloc_native undoes its own planes.
void release_planes(mw_tile_pool &p) {
    for (auto &t : p.planes) {
        mw_gpu_texture_release(t);
        t = nullptr;
    }
    for (auto &c : p.slot_colour)
        colour_set(c, nullptr, 0);
    colour_set(p.open_colour, nullptr, 0);
}

const char *copies_name(int mode) {
    return mode == 1 ? "blit" : mode == 2 ? "hybrid" : "compute";
}

// The native frame's tiles are of the frame's own depth; anything else needs the writer that
// converts.
uint32_t native_format(bool deep) {
    return deep ? MW_TILE_FMT_DEEP : MW_TILE_FMT_BGRA;
}

// The open frame's slot, or -1. A GPU error seen by a completion handler can close it.
int32_t open_frame(mw_tile_intake *in) {
    // The answer is only a snapshot, since the lock is gone when it returns. apply_native
    // therefore checks the open slot again under the lock before it commits.
    std::lock_guard<std::mutex> lock(in->pool.pending_lock);
    return in->pool.store.open;
}

// Abandons the open frame; the next batch must then be a full frame.
void abandon_open(mw_tile_intake *in) {
    // Takes pending_lock itself, and std::mutex is not recursive: a caller that holds the lock
    // must release it first.
    std::lock_guard<std::mutex> lock(in->pool.pending_lock);
    mw_frame_store_abort(&in->pool.store);
    in->pool.store.needs_full = 1;
    in->pool.open_slot = -1;
}

struct BandDone {
    mw_tile_intake *in;
    mw_fs_view view;
    uint64_t epoch;
};

} // namespace

// Gives the first reason why the planes cannot take this batch, or nullptr when they can. The text
// ends up in the log line of the switch to the compatibility writer.
const char *mw_pool_compat_reason(const mw_tile_intake *in, const mw_tile_batch *b) {
    if (b->video) return "video frame";
    if (b->has_screen && !(in->pool.pool_motion && in->pool.pool_live)) return "screen entry";
    if (b->residual_count) return "residual tiles";
    if (in->residual_on) return "residual enabled";
    if (in->scroll_copy == MW_SCROLL_COPY_VERIFY) return "verify scroll copies";
    const bool deep = mw_pool_frame_deep(in, b);
    for (uint32_t i = 0; i < b->count; ++i) {
        // One tile of another depth is enough to send the batch away. With a deep pool, for
        // example, a BGRA tile is not the native format and yields "format mixed native depth".
        const uint32_t f = b->descs[i].format;
        if (f == native_format(deep)) continue;
        if (f == MW_TILE_FMT_NV12) return "format NV12";
        if (f == MW_TILE_FMT_DEEP_PQ) return "format PQ10";
        return "format mixed native depth";
    }
    return nullptr;
}

// Depth is sticky: a live deep pool, or a last frame that was deep, stays deep whatever the batch
// holds. Otherwise only a full batch with deep tiles can switch to deep, and only while no frame
// is open, because all bands of a frame must share one plane format.
bool mw_pool_frame_deep(const mw_tile_intake *in, const mw_tile_batch *b) {
    if (in->pool.pool_live && in->pool.deep) return true;
    if (in->frame_deep) return true;
    return b->deep && (b->flags & MW_TILE_FLAG_FULL) && in->pool.open_slot < 0;
}

void mw_pool_release(mw_tile_intake *in) {
    std::lock_guard<std::mutex> lock(in->pool.pending_lock);
    release_planes(in->pool);
    mw_frame_store_free(&in->pool.store);
    mw_gpu_pipeline_release(in->pool.copy_tiles);
    in->pool.copy_tiles = nullptr;
    in->pool.pool_live = false;
}

// Drops the old textures and store, then builds planes of the batch's size, tile and depth.
// Returns 0, or -1 when presentation is busy, memory is short or a texture cannot be made. Only
// the busy case leaves the old pool usable; after any other failure the pool is not live, so a
// later batch must be full to try again.
int mw_pool_alloc_native(mw_tile_intake *in, const mw_tile_batch *b, bool deep) {
    mw_tile_pool &p = in->pool;
    const mw_tile_quiet_scope quiet(in->config.ops);
    // Presents may still claim the planes: the pool stays as it is and the batch is refused.
    if (quiet.busy()) return -1;
    // Cleared before anything is torn down and set again only once all planes exist, so an early
    // return cannot leave a pool marked live without its planes.
    p.pool_live = false;
    p.pool_bounded = false;
    // The compatibility writer's textures go; its picture lives on in the planes' first frame.
    for (mw_gpu_texture **t : {&in->frame_texture, &in->raw_texture, &in->scratch_texture})
        if (*t) {
            mw_gpu_texture_release(*t);
            *t = nullptr;
        }
    // Kept screens outlive an allocation only in pool-motion at the same geometry and depth.
    if (!p.pool_motion || p.width != b->width || p.height != b->height || p.deep != deep) {
        for (auto &t : in->kept_textures) {
            mw_gpu_texture_release(t);
            t = nullptr;
        }
        mw_kept_screens_reset(&in->kept);
    }
    {
        std::lock_guard<std::mutex> lock(p.pending_lock);
        release_planes(p);
        mw_frame_store_free(&p.store);
        if (mw_frame_store_init(&p.store, b->width, b->height, b->tile) != 0) return -1;
        // The counter lives outside the store and so survives its re-initialisation. Each
        // allocation gets a new epoch, which sets its views apart from those that completion
        // handlers of an earlier allocation still carry.
        p.store.epoch = ++p.epoch_counter;
        // Carries the last ticket into the fresh store, so numbering goes on from there instead of
        // starting over.
        p.store.ready_counter = p.latest_ticket;
        p.open_slot = -1;
        p.latest_slot = -1;
        p.has_motion_base = false;
        p.motion_shown = false;
    }
    // Seven planes at 4 bytes a pixel make 28. For 1920x1080 that is 58060800 bytes, and with the
    // floor 267776000 bytes must be free. The sum is done in 64 bits because the cast comes first.
    const uint64_t need = uint64_t(b->width) * b->height * 28;
    // The check is skipped when the device reports no recommended working set, since headroom
    // would then be 0 and refuse every size.
    if (mw_gpu_recommended_working_set(in->config.device) && headroom(in) < need + kVramFloor) {
        std::fprintf(in->log,
                     "[tile] pool allocation refused (VRAM below the floor plus %llu bytes)\n",
                     (unsigned long long)need);
        return -1;
    }
    const mw_gpu_format format = deep ? MW_GPU_BGR10A2_UNORM : MW_GPU_BGRA8_UNORM;
    for (auto &t : p.planes) {
        t = mw_gpu_texture_new(in->config.device, format, b->width, b->height,
                               MW_GPU_STORAGE_PRIVATE);
        if (!t) {
            release_planes(p);
            return -1;
        }
    }
    // Built once and kept over later allocations; mw_pool_release lets it go. It does not depend
    // on the size or depth of the planes.
    if (!p.copy_tiles)
        p.copy_tiles =
            mw_tile_build_pipeline(in->config.device, MW_SRC_COPY_TILES, "copy_tiles", nullptr);
    const bool p3 = (b->flags & MW_TILE_FLAG_P3) != 0;
    if (in->config.ops.set_colour_space) in->config.ops.set_colour_space(in->config.ops.ctx, p3);
    in->colour_space_p3 = p3;
    p.colour_p3 = p3;
    p.width = b->width;
    p.height = b->height;
    p.tile = b->tile;
    p.deep = deep;
    p.pool_live = true;
    p.pool_gpu_error.store(0);
    in->frame_width = b->width;
    in->frame_height = b->height;
    in->frame_tile = b->tile;
    in->frame_deep = deep;
    in->frame_generation++;
    // The new planes hold no picture yet. apply_native sets this again when the last band of a
    // frame has been committed.
    in->whole_frame_seen = false;
    if (in->config.ops.set_drawable)
        in->config.ops.set_drawable(in->config.ops.ctx, b->width, b->height, deep);
    mw_pool_read_switches(in);
    std::fprintf(in->log, "[tile] pool %ux%u planes=7 copies=%s\n", b->width, b->height,
                 copies_name(p.pool_copies));
    return 0;
}

// Moves the current picture from the planes into the compatibility writer's textures and ends the
// native pool. Returns nullptr once switched, otherwise the text of the failure. The planes are
// released only after the GPU has finished the copy, so a failure before that leaves the pool
// live.
const char *mw_pool_enter_compat(mw_tile_intake *in, const char *reason) {
    mw_tile_pool &p = in->pool;
    const mw_tile_quiet_scope quiet(in->config.ops);
    if (quiet.busy()) return mw_tile_presentation_busy; // the pool stays live as it is
    // The source is the open frame, completed from its base (its later bands continue on the
    // compatibility writer), else the last committed one.
    int32_t source, base = -1;
    std::vector<mw_fs_run> runs;
    {
        std::lock_guard<std::mutex> lock(p.pending_lock);
        // An open frame is preferred because its earlier bands are already in that plane and the
        // later ones will arrive at the compatibility writer; falling back to the last frame would
        // lose them.
        source = p.store.open >= 0 ? p.store.open : p.store.last;
        if (p.store.open >= 0 && p.store.base >= 0) {
            base = p.store.base;
            // apply_native plans its copies right after mw_frame_store_next_band. No band is being
            // taken here, so the flag is set by hand before the plan.
            p.store.band_open = 1;
            // Sized for the worst case of one run per tile, then cut to the number of runs the
            // plan really made.
            runs.resize(size_t(p.store.columns) * p.store.rows);
            mw_fs_copy_summary summary{};
            if (mw_frame_store_plan_copies(&p.store, runs.data(), int32_t(runs.size()), &summary) !=
                0) {
                mw_frame_store_abort(&p.store);
                p.store.needs_full = 1;
                p.open_slot = -1;
                return "pool compatibility carry";
            }
            runs.resize(summary.run_count);
        }
    }
    // Without a committed or open plane there is no picture to carry over, and the compatibility
    // writer would start from undefined content.
    if (source < 0 || !p.planes[source]) return "pool compatibility requires a seed";
    // The planes hold the exact picture: it becomes the raw picture, and the gain pass over
    // the whole of it makes the corrected frame.
    const mw_gpu_format format = mw_gpu_texture_format(p.planes[source]);
    // Two textures are needed: the exact picture, which later scroll copies read, and the
    // corrected one that is shown.
    mw_gpu_texture *raw =
        mw_gpu_texture_new(in->config.device, format, p.width, p.height, MW_GPU_STORAGE_PRIVATE);
    mw_gpu_texture *frame =
        mw_gpu_texture_new(in->config.device, format, p.width, p.height, MW_GPU_STORAGE_PRIVATE);
    mw_gpu_command_buffer *cb = mw_gpu_command_buffer_new(in->config.queue);
    mw_gpu_pipeline *gain = in->warmth_on ? in->warm_gain_rects : in->gain_rects;
    if (!gain) {
        gain = in->gain_rects =
            mw_tile_build_pipeline(in->config.device, MW_SRC_WRITER_PLAIN, "gain_rects", nullptr);
    }
    std::vector<mw_copy_run> carry(runs.size());
    for (size_t i = 0; i < runs.size(); ++i)
        carry[i] = {runs[i].x, runs[i].y, runs[i].w, runs[i].h, 0, 0};
    // Fills the tiles the open frame has not received from its base plane. A failure drops the
    // command buffer, and the null pointer then makes the check below refuse the switch.
    if (cb && base >= 0 &&
        mw_encode_copy_runs_direct(cb, p.planes[base], p.planes[source], carry.data(),
                                   uint32_t(carry.size())) < 0) {
        mw_gpu_command_buffer_release(cb);
        cb = nullptr;
    }
    const mw_gpu_rect whole{0, 0, p.width, p.height};
    // The corrected frame: presentation's own colour pass when it offers one, so the picture
    // keeps its codes; else the whole-frame gain pass.
    auto correct = [&]() -> int {
        // A non-zero result from materialize is not an error: the gain pass takes over. Only when
        // there is no gain pipeline either does the correction fail.
        const mw_tile_present_ops &ops = in->config.ops;
        if (ops.materialize && ops.materialize(ops.ctx, cb, raw, frame, source) == 0) return 0;
        if (!gain) return -1;
        return mw_encode_gain_rects(in->config.device, cb, gain, raw, frame, in->gain_texture,
                                    in->warmth_on ? in->warmth : nullptr, &whole, 1);
    };
    const char *why = nullptr;
    // The order matters: the three objects are tested before use, and the raw copy is encoded
    // before the correction that reads it.
    if (!raw || !frame || !cb ||
        mw_gpu_encode_copy_texture(cb, p.planes[source], 0, 0, p.width, p.height, raw, 0, 0) != 0 ||
        correct() != 0) {
        why = "pool compatibility allocation refused";
    } else {
        mw_gpu_commit(cb);
        // Waits on the CPU for the copy, because the planes it reads are released just below. A
        // timeout counts as a failure, the same as a GPU error.
        if (mw_gpu_wait_until_completed(cb, in->config.slot_wait_ns) != 0 ||
            mw_gpu_command_buffer_status(cb) != MW_GPU_STATUS_COMPLETED)
            why = "pool compatibility GPU error";
    }
    mw_gpu_command_buffer_release(cb);
    if (why) {
        mw_gpu_texture_release(raw);
        mw_gpu_texture_release(frame);
        return why;
    }
    {
        std::lock_guard<std::mutex> lock(p.pending_lock);
        mw_frame_store_abort(&p.store);
        mw_frame_store_reset(&p.store);
        release_planes(p);
        p.pool_live = false;
        p.open_slot = -1;
    }
    mw_gpu_texture_release(in->frame_texture);
    mw_gpu_texture_release(in->raw_texture);
    in->frame_texture = frame;
    // The raw picture is only of use as a source for scroll copies, so with those off it is
    // released instead of held.
    in->raw_texture = in->scroll_copy != MW_SCROLL_COPY_OFF ? raw : nullptr;
    if (!in->raw_texture) mw_gpu_texture_release(raw);
    in->whole_frame_seen = true;
    mw_kept_screens_reset(&in->kept);
    p.pool_bounded = true;
    p.compat_frames = 0;
    // Must be the clock that refresh_step reads, media time if offered and the monotonic clock in
    // seconds otherwise, because the minimum stay is the difference of the two readings.
    p.compat_entered_at = in->config.ops.media_now ? in->config.ops.media_now(in->config.ops.ctx)
                                                   : double(mw_clock_monotonic_ns()) / 1e9;
    {
        std::lock_guard<std::mutex> lock(in->stats_lock);
        p.compat_entries++;
    }
    std::fprintf(in->log, "[tile] pool -> bounded compatibility: %s\n", reason);
    return nullptr;
}

// Returns the newest picture without adding a reference: the latest slot, else the store's last
// frame, else the compatibility writer's texture. The caller must not release it, and the pointer
// can go stale once the pool is reallocated.
mw_gpu_texture *mw_tile_intake_picture(mw_tile_intake *in) {
    if (!in) return nullptr;
    std::lock_guard<std::mutex> lock(in->pool.pending_lock);
    if (in->pool.pool_live) {
        const int32_t slot = in->pool.latest_slot >= 0 ? in->pool.latest_slot : in->pool.store.last;
        if (slot >= 0) return in->pool.planes[slot];
    }
    return in->frame_texture;
}

// ---- one band into a live pool -----------------------------------------------------------

namespace {

// Takes one band into the open frame, or opens one. It decodes into a staging buffer, marks the
// tiles written, encodes the GPU work without pending_lock, then locks again to commit. A middle
// band is just submitted; the last band also fills the untouched tiles from the base and hands the
// frame over. Returns nullptr or the reason for refusing.
const char *apply_native(mw_tile_intake *in, mw_tile_batch *b, size_t payload_bytes,
                         double arrival) {
    mw_tile_pool &p = in->pool;
    const bool full = (b->flags & MW_TILE_FLAG_FULL) != 0;
    const bool last_band = !(b->flags & MW_TILE_FLAG_MORE_BANDS);
    const int64_t receive_us = mw_clock_continuous_ns() / MW_NS_PER_US;

    // G.1: stage the tiles.
    if (mw_tile_staging_ensure(&in->staging, in->config.device, in->in_flight,
                               in->config.slot_wait_ns,
                               size_t(std::max<uint64_t>(b->decoded_bytes, 4)),
                               size_t(std::max(1u, b->count)) * sizeof(mw_tile_desc)) != 0)
        return "allocation";
    // From here on the band owns one in-flight slot. Returns above this point must not signal the
    // semaphore, while later ones must signal it exactly once.
    if (mw_semaphore_wait(in->in_flight, in->config.slot_wait_ns) != 0) {
        std::fprintf(in->log, "[tile] no in-flight slot freed within %lld ms; batch refused\n",
                     (long long)(in->config.slot_wait_ns / MW_NS_PER_MS));
        return "in-flight slot timeout";
    }
    bool slot_held = true;
    // Closes the frame as well as giving the slot back, since a missing band would leave a hole in
    // it. It takes pending_lock through abandon_open, which is why the paths below unlock before
    // they call it.
    auto fail = [&](const char *why) {
        abandon_open(in);
        if (slot_held) mw_semaphore_signal(in->in_flight);
        return why;
    };
    const int set = mw_tile_staging_pick(in);
    mw_gpu_buffer *pixels = in->staging.pixels[set];
    mw_gpu_buffer *descs = in->staging.descs[set];
    // Decodes straight into the staging buffer that the GPU reads, so there is no extra copy. The
    // set stays reserved until the completion handler gives it back.
    if (mw_tile_decode(b, static_cast<uint8_t *>(mw_gpu_buffer_contents(pixels)),
                       mw_gpu_buffer_length(pixels), &in->decode, in->config.dispatch,
                       in->config.decode_tasks) != 0)
        return fail("decompress");
    // Outside pool-motion the entry is ignored and both slots read as MW_TILE_NO_SLOT, which the
    // range tests below treat as no slot.
    const bool screen = p.pool_motion && b->has_screen;
    const uint32_t save = screen ? b->screen_save : MW_TILE_NO_SLOT;
    const uint32_t restore = screen ? b->screen_restore : MW_TILE_NO_SLOT;
    // Also forgets the save slot, whose texture may have been replaced without receiving the
    // picture. A later restore from it would otherwise show wrong content.
    auto fail_screen = [&](const char *why) {
        if (save < MW_TILE_SCREEN_SLOTS) mw_screen_slot_drop(&in->kept, save);
        return fail(why);
    };
    // After a video frame, a batch without a screen entry must be full or continue an open frame,
    // and may hold no scroll copies. must_cover then makes sure at the last band that nothing of
    // the frame is left to come from the base.
    if (p.pool_motion && p.motion_shown && !screen &&
        !((open_frame(in) >= 0 || full) && !b->copy_count))
        return fail("motion exit requires FULL coverage or kept restore before copies");

    mw_fs_header header{};
    header.sequence = b->sequence;
    header.width = b->width;
    header.height = b->height;
    header.tile = b->tile;
    header.depth = p.deep ? 2 : 1;
    // A screen entry counts as full because its starting content fills the whole plane before any
    // tile is drawn.
    header.full = full || screen ? 1 : 0;
    header.colour = (b->flags & MW_TILE_FLAG_P3) ? 1 : 0;
    header.capture_ns = b->capture_ns;

    // G.2-G.7 under pending_lock; waiting for a free slot releases it between 1 ms tries, and
    // gives up after the retry limit instead of waiting for ever.
    std::vector<mw_fs_run> planned;
    // Areas of patches whose tile has no content in the new plane yet; they are copied from the
    // base before the patches are applied.
    std::vector<mw_copy_run> patch_tiles;
    int32_t slot = -1, base = -1, band = 0;
    mw_fs_view band_token{};
    {
        std::unique_lock<std::mutex> lock(p.pending_lock);
        if (p.store.open < 0) {
            const int64_t limit =
                p.slot_retry_limit_ms > 0 ? p.slot_retry_limit_ms : kDefaultSlotRetryMs;
            int rc;
            for (int64_t waited = 0;; ++waited) {
                // Results 1 and 2 mean that no plane is free yet and are tried again; anything
                // else ends the loop. With the default limit there are at most 2001 tries with
                // 2000 sleeps of 1 ms between them.
                rc = mw_frame_store_begin(&p.store, &header, nullptr);
                if ((rc != 1 && rc != 2) || waited >= limit) break;
                // The lock must be open during the sleep: completion handlers need it to release
                // their views, and that is what can make a plane free.
                lock.unlock();
                // Called once per wait, on the first failed try, and outside the lock.
                if (waited == 0 && in->config.ops.watch_claim)
                    in->config.ops.watch_claim(in->config.ops.ctx);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                lock.lock();
            }
            if (rc != 0) {
                lock.unlock();
                if (rc == 1 || rc == 2)
                    std::fprintf(in->log,
                                 "[tile] no free pool plane within %lld ms; batch refused\n",
                                 (long long)limit);
                return fail("pool exhausted or full seed required");
            }
            p.open_slot = p.store.open;
            // Decided when the frame opens and kept for all its bands, so the check at the last
            // band still knows that a video picture was on show at the start.
            p.must_cover = p.pool_motion && p.motion_shown && !screen;
            // The frame's colour: the current gain for a whole frame or over a base without
            // one, else the base's; the warmth in force.
            const int32_t from = p.store.base;
            // A partial frame keeps most of its base, so it keeps the base's gain too. Taking the
            // current one would make colour_step miss the change for the tiles that were copied
            // forward.
            mw_gpu_texture *gain = (full || from < 0 || !p.slot_colour[from].gain)
                                       ? in->gain_texture
                                       : p.slot_colour[from].gain;
            colour_set(p.open_colour, gain, warmth_in_force(in));
        }
        if (mw_frame_store_next_band(&p.store, &header, b->copy_count ? 1 : 0, b->has_screen) !=
            0) {
            lock.unlock();
            return fail("pool band discontinuity");
        }
        slot = p.store.open;
        base = p.store.base;
        band = int32_t(p.store.bands_taken) - 1;
        // Taken while the band is open. A middle band's completion releases this token, the last
        // band's completion the view returned by the commit.
        band_token = mw_frame_store_view_token(&p.store);
        bool ok = true;
        // The start picture covers the whole plane, so the plan for the last band finds nothing
        // left to copy from the base.
        if (screen) ok = mw_frame_store_mark_written(&p.store, 0, 0, p.width, p.height) == 0;
        for (uint32_t i = 0; i < b->copy_count && ok; ++i)
            ok = mw_frame_store_mark_written(&p.store, b->copies[i].x, b->copies[i].y,
                                             b->copies[i].w, b->copies[i].h) == 0;
        for (uint32_t i = 0; i < b->count && ok; ++i)
            ok = mw_frame_store_mark_written(&p.store, b->descs[i].x, b->descs[i].y, b->descs[i].w,
                                             b->descs[i].h) == 0;
        // Patches are marked after copies and tiles, so the written map tells whether this batch
        // or an earlier band already gave the patch something to work on.
        for (uint32_t i = 0; i < b->patch_count && ok; ++i) {
            const mw_tile_patch &pt = b->patches[i];
            // Finds the tile by whole division. With tile 64, a patch at x 130, y 70 lies in
            // column 2, row 1, and in a 30 column picture that is entry 32.
            const uint32_t c = pt.x / p.tile, r = pt.y / p.tile;
            if (c < p.store.columns && r < p.store.rows &&
                !p.store.written[r * p.store.columns + c]) {
                // A patch only changes what is there. With nothing written in the tile and no base
                // to fetch it from, the frame cannot be right.
                if (base < 0) {
                    ok = false;
                    break;
                }
                // Added once per tile: the mark below makes a second patch on the same tile find
                // it written.
                patch_tiles.push_back({pt.x, pt.y, pt.w, pt.h, 0, 0});
            }
            ok = mw_frame_store_mark_written(&p.store, pt.x, pt.y, pt.w, pt.h) == 0;
        }
        if (!ok) {
            lock.unlock();
            return fail("pool coverage requires seed");
        }
        if (last_band && p.must_cover) {
            for (size_t i = 0; i < size_t(p.store.columns) * p.store.rows && ok; ++i)
                ok = p.store.written[i] != 0;
            if (!ok) {
                lock.unlock();
                return fail_screen("pool coverage requires seed");
            }
        }
        // The fill from the base can only be planned now. Earlier, a tile not yet written might
        // still arrive in a later band and would be copied for nothing.
        if (last_band) {
            planned.resize(size_t(p.store.columns) * p.store.rows);
            mw_fs_copy_summary summary{};
            const int rc = mw_frame_store_plan_copies(&p.store, planned.data(),
                                                      int32_t(planned.size()), &summary);
            if (rc != 0) {
                lock.unlock();
                return fail("pool coverage requires seed");
            }
            planned.resize(summary.run_count);
        }
    }

    // G.8-G.11: encode.
    mw_gpu_command_buffer *cb = mw_gpu_command_buffer_new(in->config.queue);
    if (!cb) return fail("pool command rejected");
    // For failures after the command buffer exists and before the commit. The buffer is released
    // without being submitted, so none of its commands run.
    auto fail_cb = [&](const char *why) {
        mw_gpu_command_buffer_release(cb);
        return fail(why);
    };
    mw_gpu_texture *plane = p.planes[slot];
    mw_gpu_texture *from = base >= 0 ? p.planes[base] : nullptr;
    if (screen) {
        // The exact picture from before the motion goes into the save slot; the restore slot
        // (or that picture itself) is the new frame's starting content.
        mw_gpu_texture *exact = p.has_motion_base ? p.planes[p.motion_base.slot] : nullptr;
        const mw_gpu_format format = mw_gpu_texture_format(plane);
        if (save < MW_TILE_SCREEN_SLOTS) {
            // A reference to the array entry, so the release and the new texture below change the
            // slot itself.
            mw_gpu_texture *&kept = in->kept_textures[save];
            // The texture is reused when format and size still match. Otherwise it is replaced,
            // because a texture copy needs the same format and the full area.
            if (!kept || mw_gpu_texture_format(kept) != format ||
                mw_gpu_texture_width(kept) != p.width || mw_gpu_texture_height(kept) != p.height) {
                mw_gpu_texture_release(kept);
                kept = nullptr;
                // One plane at 4 bytes a pixel: 8294400 bytes for 1920x1080, checked against the
                // same floor as the pool.
                const uint64_t need = uint64_t(p.width) * p.height * 4;
                if (mw_gpu_recommended_working_set(in->config.device) &&
                    headroom(in) < need + kVramFloor) {
                    std::fprintf(in->log,
                                 "[tile] pool allocation refused (VRAM below the floor plus %llu "
                                 "bytes)\n",
                                 (unsigned long long)need);
                    mw_gpu_command_buffer_release(cb);
                    return fail_screen("kept screen refused (VRAM below the floor)");
                }
                kept = mw_gpu_texture_new(in->config.device, format, p.width, p.height,
                                          MW_GPU_STORAGE_PRIVATE);
                if (!kept) {
                    mw_gpu_command_buffer_release(cb);
                    return fail_screen("kept screen allocation");
                }
            }
            if (!exact ||
                mw_gpu_encode_copy_texture(cb, exact, 0, 0, p.width, p.height, kept, 0, 0) != 0) {
                mw_gpu_command_buffer_release(cb);
                return fail_screen("screen entry without retained exact base");
            }
        }
        // Without a slot to restore, the new frame starts from the exact picture from before the
        // video, not from the video frame now on show.
        mw_gpu_texture *start = restore < MW_TILE_SCREEN_SLOTS ? in->kept_textures[restore] : exact;
        if (!start ||
            mw_gpu_encode_copy_texture(cb, start, 0, 0, p.width, p.height, plane, 0, 0) != 0) {
            mw_gpu_command_buffer_release(cb);
            return fail_screen(restore < MW_TILE_SCREEN_SLOTS
                                   ? "kept screen missing texture"
                                   : "screen entry without retained exact base");
        }
    }
    // Scroll copies read the base plane and write the new one. Since source and target are
    // separate textures, overlapping areas cannot disturb each other.
    if (b->copy_count) {
        if (!from) return fail_cb("pool coverage requires seed");
        std::vector<mw_copy_run> runs(b->copy_count);
        std::vector<mw_tile_copy> tiles(b->copy_count);
        uint32_t run_count = 0, tile_count = 0;
        int64_t pixels_copied = 0;
        // The mode decides how the work is split: blit uses only runs, compute only single tiles,
        // and hybrid fills both lists with pool_copy_blit_min as its threshold. The list that is
        // not used keeps a count of 0.
        if (p.pool_copies == MW_POOL_COPIES_BLIT) {
            run_count = mw_copy_runs_build(b->copies, b->copy_count, runs.data());
        } else if (p.pool_copies == MW_POOL_COPIES_HYBRID) {
            if (mw_copy_plan_hybrid(b->copies, b->copy_count, p.store.columns, p.store.rows, p.tile,
                                    p.pool_copy_blit_min, runs.data(), &run_count, tiles.data(),
                                    &tile_count) != 0)
                return fail_cb("allocation");
        } else if (mw_copy_keep_last_per_tile(b->copies, b->copy_count, p.store.columns,
                                              p.store.rows, p.tile, tiles.data(),
                                              &tile_count) != 0) {
            return fail_cb("allocation");
        }
        // Both encoders run in each mode, with a count of 0 for an unused list. A negative result
        // is a failure, otherwise it is the number of pixels copied.
        const int64_t a = mw_encode_copy_runs_direct(cb, from, plane, runs.data(), run_count);
        const int64_t t = mw_encode_copy_tiles(cb, in->config.device, p.copy_tiles, from, plane,
                                               tiles.data(), tile_count, p.tile);
        if (a < 0 || t < 0) return fail_cb("allocation");
        pixels_copied = a + t;
        std::lock_guard<std::mutex> lock(in->stats_lock);
        in->stats.scroll_copies += b->copy_count;
        in->stats.scroll_copy_pixels += uint64_t(pixels_copied);
    }
    // The planes hold the exact picture: the writer adds no gain and no warmth (the output
    // pass applies them), so it binds white rather than the gain in force.
    mw_writer_extras extras;
    // Encoded after the scroll copies, so that a tile sent in the same batch replaces what a copy
    // put there.
    if (mw_encode_write_tiles(b, cb, in->write_tiles, descs, pixels, plane, in->white_gain,
                              extras) != 0)
        return fail_cb("allocation");
    std::vector<mw_copy_run> forward(planned.size());
    for (size_t i = 0; i < planned.size(); ++i)
        forward[i] = {planned[i].x, planned[i].y, planned[i].w, planned[i].h, 0, 0};
    if ((!forward.empty() || !patch_tiles.empty()) && !from)
        return fail_cb("pool coverage requires seed");
    // Brings over the tiles that no band wrote and the base content under patches. Both come
    // before the patches, which would otherwise change undefined pixels or be overwritten.
    if (mw_encode_copy_runs_direct(cb, from, plane, forward.data(), uint32_t(forward.size())) < 0 ||
        mw_encode_copy_runs_direct(cb, from, plane, patch_tiles.data(),
                                   uint32_t(patch_tiles.size())) < 0)
        return fail_cb("allocation");
    if (b->patch_count) {
        if (!in->patch_raw) return fail_cb("near-copy patch kernel unavailable");
        if (mw_encode_patches(b, in->config.device, cb, in->patch_raw, nullptr, plane, nullptr,
                              nullptr, nullptr, p.deep, true) != 0)
            return fail_cb("allocation");
    }

    // G.13: commit the band under pool_lock, then pending_lock.
    std::unique_lock<std::mutex> pool_guard(p.pool_lock);
    mw_fs_view view{};
    uint64_t ticket = 0;
    {
        std::lock_guard<std::mutex> lock(p.pending_lock);
        // Encoding ran without the lock, so a completion handler may have closed the frame after a
        // GPU error. The failures in this block clean up by hand because fail would lock
        // pending_lock a second time.
        if (p.store.open != slot || p.open_slot != slot) {
            pool_guard.unlock();
            mw_gpu_command_buffer_release(cb);
            if (slot_held) mw_semaphore_signal(in->in_flight);
            return "pool invalidated during encoding";
        }
        if (mw_frame_store_commit(&p.store, last_band ? 0 : 1, 1, &view) != 0) {
            pool_guard.unlock();
            mw_gpu_command_buffer_release(cb);
            if (slot_held) mw_semaphore_signal(in->in_flight);
            p.store.needs_full = 1;
            p.open_slot = -1;
            return "pool submit rejected";
        }
        // Only a complete frame gets a ticket and becomes the latest slot. Its colour moves from
        // the open frame to the slot, where colour_step compares it with the next batch.
        if (last_band) {
            ticket = p.store.slots[slot].ready;
            p.latest_ticket = ticket;
            p.latest_slot = slot;
            p.open_slot = -1;
            colour_set(p.slot_colour[slot], p.open_colour.gain, p.open_colour.warmth);
        } else {
            view = band_token;
        }
        if (p.pool_motion) {
            // The kept screen is recorded only after the commit succeeded. Any other band clears
            // the mark that a video frame precedes it.
            if (screen)
                mw_screen_slot_keep(&in->kept, save, p.width, p.height,
                                    uint32_t(mw_gpu_texture_format(plane)));
            else
                in->kept.before_motion = 0;
            // The copies that read the exact picture are encoded by now, so the store's extra
            // reference on that plane can go.
            mw_motion_base_clear(in);
            if (last_band) {
                p.motion_shown = false;
                p.must_cover = false;
            }
        }
    }
    // G.14: the completion ends the GPU writes of the view and gives the slot back.
    mw_semaphore *sem = in->in_flight;
    const bool middle = !last_band;
    const uint32_t sequence = b->sequence;
    const double commit_s = double(mw_clock_monotonic_ns()) / 1e9;
    // Must come before the command buffer is submitted: the handler below undoes the hold, and
    // until then the GPU may still be reading this staging set.
    mw_tile_staging_hold(in, set);
    // The handler can run on another thread after this function has returned, so it captures
    // values and no references. It signals the semaphore last, so a thread that wakes up finds the
    // view and the staging set already released.
    mw_gpu_add_completed_handler(
        cb, [in, view, sem, middle, sequence, band, commit_s, set](mw_gpu_command_buffer *done) {
            if (middle) mw_trace_pool_write(in, sequence, band, done, commit_s);
            {
                std::lock_guard<std::mutex> lock(in->pool.pending_lock);
                // A failed command buffer is passed on to the store as 0. That is how a GPU error
                // can close a frame while another band is being encoded.
                const bool ok = mw_gpu_command_buffer_status(done) == MW_GPU_STATUS_COMPLETED;
                mw_frame_store_view_release(&in->pool.store, ok ? 1 : 0, &view);
            }
            mw_tile_staging_done(in, set);
            mw_semaphore_signal(sem);
        });
    slot_held = false;
    {
        std::lock_guard<std::mutex> lock(in->stats_lock);
        in->stats.batches++;
        in->stats.tiles += b->count;
        in->stats.bgra += b->bgra;
        in->stats.deep += b->deep;
        in->stats.payload_bytes += payload_bytes;
        in->stats.decoded_bytes += b->decoded_bytes;
    }
    // A middle band changes a plane that nobody shows yet, so it is submitted without the
    // hand-over and needs no pool_lock for that.
    if (!last_band) {
        pool_guard.unlock();
        mw_gpu_commit(cb);
        mw_gpu_command_buffer_release(cb);
        return nullptr;
    }
    in->whole_frame_seen = true;
    // G.15: hand the frame over while pool_lock is held.
    mw_tile_hand_over(in, b, payload_bytes, cb, slot, ticket, arrival, receive_us,
                      mw_clock_continuous_ns() / MW_NS_PER_US, band);
    pool_guard.unlock();
    mw_gpu_command_buffer_release(cb);
    return nullptr;
}

} // namespace

// Makes a copy of a band that outlives the caller's buffers. The payload is decoded once and
// described again as stored tiles, so a replay can go through the normal apply path. Returns
// nullptr when the payload does not decode.
std::unique_ptr<mw_pool_band> mw_pool_band_new(mw_tile_intake *in, const mw_tile_batch *b,
                                               size_t wire_bytes, double arrival) {
    auto band = std::make_unique<mw_pool_band>();
    // At least 4 bytes, so that data() points to real storage even for a band without tiles.
    band->pixels.assign(size_t(std::max<uint64_t>(b->decoded_bytes, 4)), 0);
    mw_tile_decode_state state;
    if (mw_tile_decode(b, band->pixels.data(), band->pixels.size(), &state, in->config.dispatch,
                       in->config.decode_tasks) != 0)
        return nullptr;
    band->descs.assign(b->descs, b->descs + b->count);
    band->sources.resize(b->count);
    band->lengths.resize(b->count);
    band->codecs.assign(b->count, MW_TILE_CODEC_STORED);
    for (uint32_t i = 0; i < b->count; ++i) {
        // Points into the band's own pixel buffer, which therefore must not be resized from here
        // on. Moving the unique_ptr is fine, as the band itself stays in place.
        band->sources[i] = band->pixels.data() + b->descs[i].offset;
        // Stored tiles are as long as their decoded size, not as the compressed data that arrived.
        band->lengths[i] =
            uint32_t(mw_tile_raw_size(b->descs[i].format, b->descs[i].w, b->descs[i].h));
    }
    // Bands with copies, patches, residuals or a screen entry are never retained.
    band->batch = mw_tile_batch{};
    band->batch.descs = band->descs.data();
    band->batch.src = band->sources.data();
    band->batch.src_len = band->lengths.data();
    band->batch.codec = band->codecs.data();
    band->batch.count = b->count;
    band->batch.tile = b->tile;
    band->batch.width = b->width;
    band->batch.height = b->height;
    band->batch.sequence = b->sequence;
    band->batch.flags = b->flags;
    band->batch.capture_ns = b->capture_ns;
    band->batch.bgra = b->bgra;
    band->batch.nv12 = b->nv12;
    band->batch.deep = b->deep;
    band->batch.decoded_bytes = b->decoded_bytes;
    band->wire_bytes = wire_bytes;
    band->arrived = arrival;
    // The gain at arrival is kept with the band, because the current one can change before the
    // replay. It is retained so that the texture lives that long.
    band->gain = in->gain_texture;
    if (band->gain) mw_gpu_texture_retain(band->gain);
    return band;
}

// Forgets the held-back bands but does not touch the pool or its open frame.
void mw_pool_bands_discard(mw_tile_intake *in) {
    in->pool.refresh_bands.clear();
    in->pool.refresh_coverage.clear();
    in->pool.refresh_bytes = 0;
}

// For a broken refresh: besides the bands it drops the open frame of a live pool, so that the next
// batch has to be a full one.
void mw_pool_bands_drop(mw_tile_intake *in) {
    mw_pool_bands_discard(in);
    if (in->pool.pool_live) abandon_open(in);
}

// Draws the held-back bands in order. With reenter they go to the native planes, which are
// allocated first when coming from the compatibility writer. Without it they go to the
// compatibility writer, and a live pool is moved there first. Returns nullptr, or the first
// failure, after which the remaining bands are lost.
const char *mw_pool_replay_bands(mw_tile_intake *in, bool reenter) {
    mw_tile_pool &p = in->pool;
    std::vector<std::unique_ptr<mw_pool_band>> bands;
    // Moved to a local list first, because applying a band leads back into this code and must not
    // find the same bands still waiting.
    bands.swap(p.refresh_bands);
    mw_pool_bands_discard(in);
    if (bands.empty()) return nullptr;
    // Both values are read now because the allocation below clears pool_bounded and the replay may
    // change the frame count.
    const uint64_t frames = p.compat_frames;
    const bool from_compat = p.pool_bounded; // else a refresh of the live native pool
    if (reenter && p.pool_bounded) {
        mw_tile_batch first = bands[0]->batch;
        // The flag is set on a copy: the bands together cover the whole picture, which is what a
        // full batch stands for.
        first.flags |= MW_TILE_FLAG_FULL;
        if (mw_pool_alloc_native(in, &first, mw_pool_frame_deep(in, &first)) != 0) {
            // mw_pool_alloc_native clears the flag unless it was busy. Setting it again keeps
            // later batches on the compatibility writer.
            p.pool_bounded = true;
            return "pool re-entry allocation";
        }
    } else if (!reenter && p.pool_live) {
        mw_gpu_texture *shown = nullptr;
        {
            std::lock_guard<std::mutex> lock(p.pending_lock);
            // Used only to compare pointers for the reason text, so it is not retained.
            if (p.latest_slot >= 0) shown = p.slot_colour[p.latest_slot].gain;
        }
        const char *reason = shown && bands[0]->gain != shown ? "profile gain partial refresh"
                                                              : "profile warmth partial refresh";
        if (const char *why = mw_pool_enter_compat(in, reason)) return why;
    }
    // Tells pool_apply to skip the refresh step; otherwise the replayed bands would be held back
    // again.
    p.replaying_bands = true;
    const char *why = nullptr;
    mw_gpu_texture *current = in->gain_texture; // each band with its own gain, then back
    for (auto &band : bands) {
        if (reenter) band->batch.flags |= MW_TILE_FLAG_FULL;
        if (band->gain) in->gain_texture = band->gain;
        why = mw_tile_apply_batch(in, &band->batch, band->wire_bytes, band->arrived);
        // Put back before the result is looked at, so a failed band cannot leave its old gain in
        // force.
        in->gain_texture = current;
        if (why) break;
    }
    p.replaying_bands = false;
    if (!why && reenter && from_compat) {
        {
            std::lock_guard<std::mutex> lock(in->stats_lock);
            p.reentries++;
        }
        p.compat_frames = 0;
        // The count was taken before the replay, so the frame just drawn is added: 59 frames
        // before it are logged as 60.
        std::fprintf(in->log, "[tile] pool <- native again after %llu frames\n",
                     (unsigned long long)(frames + 1));
    }
    return why;
}

namespace {

// All bands of one refresh must agree on sequence, geometry, capture time and the two lowest flag
// bits. The more-bands flag is judged separately in retain_band.
bool continues_refresh(const mw_tile_batch &first, const mw_tile_batch *b) {
    return b->sequence == first.sequence && b->width == first.width && b->height == first.height &&
           b->tile == first.tile && b->capture_ns == first.capture_ns &&
           (b->flags & 3) == (first.flags & 3);
}

// Retains a band of the refresh; on the last band replays it. *handled: the batch is dealt
// with (kept back, replayed or refused).
const char *retain_band(mw_tile_intake *in, mw_tile_batch *b, size_t payload_bytes, double arrival,
                        bool *handled) {
    mw_tile_pool &p = in->pool;
    // The most a whole picture can need at 4 bytes a pixel, 8294400 bytes for 1920x1080. It limits
    // how much memory the held-back bands may take.
    const uint64_t frame_bytes = uint64_t(b->width) * b->height * 4;
    if (b->decoded_bytes > frame_bytes) {
        mw_pool_bands_discard(in);
        if (!p.pool_live) return nullptr; // on as a plain batch
        *handled = true;
        return mw_pool_enter_compat(in, "profile refresh coverage overflow");
    }
    *handled = true;
    auto band = mw_pool_band_new(in, b, payload_bytes, arrival);
    if (!band) {
        mw_pool_bands_drop(in);
        return "pool refresh decompress";
    }
    const uint32_t cols = mw_tile_columns(b->width, b->tile);
    for (uint32_t i = 0; i < b->count; ++i) {
        const mw_tile_desc &d = b->descs[i];
        // Tiles must start on the grid and be whole, cut only by the right and bottom edges. With
        // height 1080 and tile 64, the last row starts at 1024 and must be 56 high. A smaller tile
        // would mark its entry as covered while part of it is missing.
        if (d.x % b->tile || d.y % b->tile || d.w != std::min(b->tile, b->width - d.x) ||
            d.h != std::min(b->tile, b->height - d.y)) {
            mw_pool_bands_drop(in);
            return "pool refresh incomplete protocol tile";
        }
        p.refresh_coverage[size_t(d.y / b->tile) * cols + d.x / b->tile] = 1;
    }
    p.refresh_bytes += b->decoded_bytes;
    p.refresh_bands.push_back(std::move(band));
    if (b->flags & MW_TILE_FLAG_MORE_BANDS) return nullptr; // nothing is drawn yet
    // With every tile present the bands can fill fresh content on their own and go native; a
    // single gap sends them to the compatibility writer, which already has a picture below them.
    bool covered = true;
    for (uint8_t c : p.refresh_coverage)
        covered = covered && c;
    return mw_pool_replay_bands(in, covered);
}

// The native pool compares the colour in force (the open frame's, else the latest frame's) with
// the current gain texture and the warmth asked for. A whole frame with no frame open starts a
// refresh, kept back until it covers the picture; a change within an open frame, or a gain
// change in a partial batch, goes to the compatibility writer.
const char *colour_step(mw_tile_intake *in, mw_tile_batch *b, size_t payload_bytes, double arrival,
                        bool *handled) {
    mw_tile_pool &p = in->pool;
    bool open, gain_changed, warmth_changed;
    {
        std::lock_guard<std::mutex> lock(p.pending_lock);
        open = p.store.open >= 0;
        // Read under the lock, since the open frame can be closed by a completion handler. The
        // pointer refers to pool memory and is not used after the lock is released.
        const mw_pool_colour *held = open                 ? &p.open_colour
                                     : p.latest_slot >= 0 ? &p.slot_colour[p.latest_slot]
                                                          : nullptr;
        if (!held || !held->gain) return nullptr; // nothing shown yet
        // Compares the texture pointers, not their contents: a new gain texture with equal values
        // still counts as a change.
        gain_changed = held->gain != in->gain_texture;
        warmth_changed = held->warmth != warmth_wanted(in);
    }
    if (!gain_changed && !warmth_changed) return nullptr;
    const bool full = (b->flags & MW_TILE_FLAG_FULL) != 0;
    if (full && !open) {
        const uint32_t cols = mw_tile_columns(b->width, b->tile),
                       rows = mw_tile_rows(b->height, b->tile);
        // Beyond 256 columns or rows no refresh is collected. The pool switches to the
        // compatibility writer and this batch is drawn there.
        if (!b->tile || cols > 256 || rows > 256) {
            *handled = true;
            if (const char *why = mw_pool_enter_compat(in, "profile refresh geometry")) return why;
            *handled = false;
            return nullptr;
        }
        p.refresh_coverage.assign(size_t(cols) * rows, 0);
        p.refresh_bytes = 0;
        return retain_band(in, b, payload_bytes, arrival, handled);
    }
    if (!open && !gain_changed) return nullptr; // warmth waits for the next whole frame
    *handled = true;
    if (const char *why =
            mw_pool_enter_compat(in, gain_changed ? "profile gain during partial refresh"
                                                  : "profile warmth during partial refresh"))
        return why;
    *handled = false;
    return nullptr;
}

// Decides whether a batch belongs to a refresh. Waiting bands come first: the batch must continue
// them or ends the refresh. Next, a live pool checks for a colour change. Last, a bounded pool may
// try to go native again. With *handled left false, the batch goes on through pool_apply.
const char *refresh_step(mw_tile_intake *in, mw_tile_batch *b, size_t payload_bytes, double arrival,
                         const char *reason, bool *handled) {
    mw_tile_pool &p = in->pool;
    if (!p.refresh_bands.empty()) {
        const mw_tile_batch &first = p.refresh_bands[0]->batch;
        const mw_gpu_texture *first_gain = p.refresh_bands[0]->gain;
        if (!continues_refresh(first, b)) {
            mw_pool_bands_drop(in);
            *handled = true;
            return "pool refresh band discontinuity";
        }
        const uint64_t frame_bytes = uint64_t(b->width) * b->height * 4;
        // These batches cannot be held back: they need the compatibility writer, have another
        // gain, read earlier content through copies or patches, or exceed the limits. With 510
        // tiles at most 511 bands are kept. The waiting bands are drawn first, so the order of
        // arrival is preserved.
        if (reason || first_gain != in->gain_texture || b->copy_count || b->patch_count ||
            p.refresh_bands.size() >= p.refresh_coverage.size() + 1 ||
            frame_bytes < b->decoded_bytes + p.refresh_bytes) {
            if (const char *why = mw_pool_replay_bands(in, false)) {
                *handled = true;
                return why;
            }
            return nullptr; // this batch goes on normally
        }
        return retain_band(in, b, payload_bytes, arrival, handled);
    }
    if (!p.pool_bounded && !reason && !b->patch_count && p.pool_live)
        return colour_step(in, b, payload_bytes, arrival, handled);
    // A refresh starts on the compatibility writer with a batch the planes can take.
    if (!p.pool_bounded || reason || b->patch_count) return nullptr;
    const double now = in->config.ops.media_now ? in->config.ops.media_now(in->config.ops.ctx)
                                                : double(mw_clock_monotonic_ns()) / 1e9;
    // The pool stays on the compatibility writer for at least this many seconds, so that a short
    // cause does not make it switch back and forth. Zero or less turns the wait off.
    if (p.pool_reentry_s > 0 && now - p.compat_entered_at < p.pool_reentry_s) return nullptr;
    if (!(b->flags & MW_TILE_FLAG_FULL)) return nullptr; // only a whole picture can re-enter
    const uint32_t cols = mw_tile_columns(b->width, b->tile),
                   rows = mw_tile_rows(b->height, b->tile);
    if (!b->tile || cols > 256 || rows > 256) return nullptr; // "profile refresh geometry": stays
    p.refresh_coverage.assign(size_t(cols) * rows, 0);
    p.refresh_bytes = 0;
    return retain_band(in, b, payload_bytes, arrival, handled);
}

} // namespace

namespace {

// The path of a batch: refresh step, compatibility check, entry checks, then allocation if the
// geometry changed, and the native write. A nullptr with *handled false means that the batch is
// valid but must be drawn by the compatibility writer.
const char *pool_apply(mw_tile_intake *in, mw_tile_batch *b, size_t payload_bytes, double arrival,
                       bool *handled) {
    mw_tile_pool &p = in->pool;
    *handled = true;
    const char *reason = mw_pool_compat_reason(in, b);
    const bool full = (b->flags & MW_TILE_FLAG_FULL) != 0;

    // A: refresh bands, kept back until the refresh covers the frame.
    if (!p.replaying_bands) {
        bool handled_here = false;
        const char *why = refresh_step(in, b, payload_bytes, arrival, reason, &handled_here);
        if (handled_here) return why;
    }
    // Tested after the refresh step because that step may have moved the pool to the compatibility
    // writer or back.
    if (p.pool_bounded) {
        // Counted on the last band only, so the number is in frames and not in batches.
        if (!(b->flags & MW_TILE_FLAG_MORE_BANDS)) p.compat_frames++;
        *handled = false;
        return nullptr;
    }

    // B: the entry checks of the pool profiles.
    if (b->copy_count && in->scroll_copy == MW_SCROLL_COPY_OFF)
        return "scroll copies, but scroll copy is off";
    if (b->patch_count) {
        if (in->scroll_copy == MW_SCROLL_COPY_OFF)
            return "near-copy patches, but scroll copy is off";
        if (in->residual_on) return "near-copy patches, but residual tiles are on";
        // Patches change pixels in place and are not converted, so each must have the depth of the
        // picture it changes.
        const uint32_t want = mw_pool_frame_deep(in, b) ? MW_TILE_FMT_DEEP : MW_TILE_FMT_BGRA;
        for (uint32_t i = 0; i < b->patch_count; ++i)
            if (b->patches[i].format != want)
                return "near-copy patch depth differs from the picture";
        // Built on first use and then kept, so streams without patches never pay for it.
        if (!in->patch_raw) {
            in->patch_raw =
                mw_tile_build_pipeline(in->config.device, MW_SRC_PATCH_RAW, "patch_raw", nullptr);
            if (!in->patch_raw) return "near-copy patch kernel unavailable";
        }
    }
    if (b->residual_count && !in->residual_on) return "residual tiles, but residual is off";
    // The starting content of a screen entry overwrites the whole plane and would wipe out bands
    // already drawn, so it may only come with the first band.
    if (b->has_screen && p.pool_live && open_frame(in) >= 0) {
        abandon_open(in);
        return "pool screen entry after first band";
    }
    // Checked before any GPU work: the restore slot must have its texture, and the exact base must
    // exist if it is to be saved or used as the start.
    if (b->has_screen && p.pool_motion && p.pool_live) {
        const uint32_t format = p.deep ? MW_GPU_BGR10A2_UNORM : MW_GPU_BGRA8_UNORM;
        if (const char *why = mw_screen_entry_check(&in->kept, b->screen_save, b->screen_restore,
                                                    p.width, p.height, format))
            return why;
        if (b->screen_restore < MW_TILE_SCREEN_SLOTS && !in->kept_textures[b->screen_restore])
            return "kept screen missing texture";
        if ((b->screen_save < MW_TILE_SCREEN_SLOTS || b->screen_restore == MW_TILE_NO_SLOT) &&
            !p.has_motion_base)
            return "screen entry without retained exact base";
    }

    // D.1: a reason moves the pool to the compatibility writer.
    if (reason) {
        // A live pool has a picture to carry over. Without one there is nothing to convert, so
        // marking the pool as bounded is enough.
        if (p.pool_live) {
            if (const char *why = mw_pool_enter_compat(in, reason)) return why;
        } else {
            p.pool_bounded = true;
            p.compat_frames = 0;
            {
                std::lock_guard<std::mutex> lock(in->stats_lock);
                p.compat_entries++;
            }
            std::fprintf(in->log, "[tile] pool -> bounded compatibility: %s\n", reason);
        }
        *handled = false;
        return nullptr;
    }
    // D.2: geometry.
    const bool deep = mw_pool_frame_deep(in, b);
    const bool open = p.pool_live && open_frame(in) >= 0;
    // A change of colour space counts only for a full batch with no frame open; a partial batch
    // stays in the space of the planes it builds on.
    if (!p.pool_live || p.width != b->width || p.height != b->height || p.tile != b->tile ||
        p.deep != deep || (!open && full && p.colour_p3 != ((b->flags & MW_TILE_FLAG_P3) != 0))) {
        // New planes are empty, so a partial batch would leave most of the picture undefined.
        if (!full) return "pool geometry requires a full seed";
        if (mw_pool_alloc_native(in, b, deep) != 0) return "pool allocation";
    }
    return apply_native(in, b, payload_bytes, arrival);
}

} // namespace

// Acts on a note that holds were dropped, left in an atomic. The exchange clears it even when
// pool-motion is off, so one event is dealt with once. Both entry points call this before they
// rely on the motion base.
void mw_pool_take_dropped_holds(mw_tile_intake *in) {
    if (!in->pool.holds_dropped.exchange(0) || !in->pool.pool_motion) return;
    {
        std::lock_guard<std::mutex> lock(in->pool.pending_lock);
        mw_motion_base_clear(in);
    }
    // Without its exact base the motion output needs a whole frame again.
    mw_kept_screens_reset(&in->kept);
    in->whole_frame_seen = false;
}

const char *mw_pool_apply(mw_tile_intake *in, mw_tile_batch *b, size_t payload_bytes,
                          double arrival, bool *handled) {
    mw_pool_take_dropped_holds(in);
    const char *why = pool_apply(in, b, payload_bytes, arrival, handled);
    // A refused batch leaves a hole in the live pool's picture: the next frame must be whole,
    // so that the sender's next full frame repairs it.
    if (*handled && why && in->pool.pool_live) abandon_open(in);
    return why;
}

// ---- pool-motion -------------------------------------------------------------------------

namespace {

// The completion of a plane write: the view's GPU writes end (an error makes the store
// untrustworthy), and the in-flight slot comes back.
mw_gpu_handler writes_done(mw_tile_intake *in, mw_fs_view view) {
    mw_semaphore *sem = in->in_flight;
    return [in, view, sem](mw_gpu_command_buffer *done) {
        {
            std::lock_guard<std::mutex> lock(in->pool.pending_lock);
            const bool ok = mw_gpu_command_buffer_status(done) == MW_GPU_STATUS_COMPLETED;
            mw_frame_store_view_release(&in->pool.store, ok ? 1 : 0, &view);
        }
        // Signalled after the lock is released, so a thread woken by it does not run straight into
        // pending_lock.
        mw_semaphore_signal(sem);
    };
}

} // namespace

// Makes the store keep this view's plane as the exact picture below the video. The previous
// reference is given back first, so at most one is held; if the new one is refused, no base is
// left. Callers here hold pending_lock. The view must not be pool.motion_base itself, which the
// clear overwrites.
void mw_motion_base_set(mw_tile_intake *in, const mw_fs_view *view) {
    mw_motion_base_clear(in);
    if (view && mw_frame_store_view_ref(&in->pool.store, MW_FS_REF_MOTION_BASE, 1, view) == 0) {
        in->pool.motion_base = *view;
        in->pool.has_motion_base = true;
    }
}

// Does nothing without a base, so the reference is never given back twice.
void mw_motion_base_clear(mw_tile_intake *in) {
    if (!in->pool.has_motion_base) return;
    mw_frame_store_view_ref(&in->pool.store, MW_FS_REF_MOTION_BASE, -1, &in->pool.motion_base);
    in->pool.has_motion_base = false;
    in->pool.motion_base = mw_fs_view{0, 0, 0, -1};
}

// Finishes a partly received frame before video starts: its missing tiles come from its base, and
// the result is committed as the exact picture and made the motion base. It is not handed over for
// display. Without an open frame there is nothing to do and it returns nullptr.
const char *mw_motion_prefix(mw_tile_intake *in) {
    mw_tile_pool &p = in->pool;
    if (open_frame(in) < 0) return nullptr;
    if (mw_semaphore_wait(in->in_flight, in->config.slot_wait_ns) != 0)
        return "motion prefix command rejected";
    // From here every failure gives the in-flight slot back.
    auto give_back = [&](const char *why) {
        mw_semaphore_signal(in->in_flight);
        return why;
    };
    mw_gpu_command_buffer *cb = mw_gpu_command_buffer_new(in->config.queue);
    if (!cb) return give_back("motion prefix command rejected");
    std::vector<mw_fs_run> runs;
    int32_t slot, base;
    mw_fs_view view{};
    {
        std::lock_guard<std::mutex> lock(p.pending_lock);
        // The frame may have been closed between the first look and this lock, so it is checked
        // again before the plan uses it.
        if (p.store.open < 0 || p.store.open != p.open_slot) {
            mw_gpu_command_buffer_release(cb);
            return give_back("motion prefix invalidated");
        }
        p.store.band_open = 1;
        runs.resize(size_t(p.store.columns) * p.store.rows);
        mw_fs_copy_summary summary{};
        // Missing tiles need a base to come from; a frame whose bands already cover everything
        // passes without one.
        if (mw_frame_store_plan_copies(&p.store, runs.data(), int32_t(runs.size()), &summary) !=
                0 ||
            (summary.run_count && p.store.base < 0)) {
            mw_frame_store_abort(&p.store);
            p.store.needs_full = 1;
            p.open_slot = -1;
            mw_gpu_command_buffer_release(cb);
            return give_back("motion prefix requires complete base");
        }
        runs.resize(summary.run_count);
        slot = p.store.open;
        base = p.store.base;
    }
    std::vector<mw_copy_run> copies(runs.size());
    for (size_t i = 0; i < runs.size(); ++i)
        copies[i] = {runs[i].x, runs[i].y, runs[i].w, runs[i].h, 0, 0};
    if (!copies.empty() && mw_encode_copy_runs_direct(cb, p.planes[base], p.planes[slot],
                                                      copies.data(), uint32_t(copies.size())) < 0) {
        std::lock_guard<std::mutex> lock(p.pending_lock);
        mw_frame_store_abort(&p.store);
        p.store.needs_full = 1;
        p.open_slot = -1;
        mw_gpu_command_buffer_release(cb);
        return give_back("motion prefix requires complete base");
    }
    {
        std::lock_guard<std::mutex> lock(p.pending_lock);
        if (mw_frame_store_commit(&p.store, 0, 1, &view) != 0) {
            p.store.needs_full = 1;
            p.open_slot = -1;
            mw_gpu_command_buffer_release(cb);
            return give_back("motion prefix submit");
        }
        p.open_slot = -1;
        mw_motion_base_set(in, &view);
    }
    // The handler is added before the command buffer is submitted and takes over the in-flight
    // slot, so nothing below signals it.
    mw_gpu_add_completed_handler(cb, writes_done(in, view));
    mw_gpu_commit(cb);
    mw_gpu_command_buffer_release(cb);
    return nullptr;
}

// Draws one video picture into a reserved plane and hands it over, while the exact picture from
// before stays referenced for the return to tiles. Returns nullptr or the reason for refusing.
// Failures before publishing cancel the reservation and give the in-flight slot back.
const char *mw_pool_motion_frame(mw_tile_intake *in, mw_tile_batch *b, size_t payload_bytes,
                                 double arrival) {
    mw_tile_pool &p = in->pool;
    mw_pool_take_dropped_holds(in);
    // Held-back tiles are drawn first. They go to the compatibility writer, so the pool is then no
    // longer live and the next check ends this call.
    if (!p.refresh_bands.empty())
        if (const char *why = mw_pool_replay_bands(in, false)) return why;
    if (!p.pool_live) return "motion frame";
    if (b->width != p.width || b->height != p.height || b->tile != p.tile || b->has_screen ||
        b->count || b->copy_count)
        return "motion video geometry or payload";
    // This may use an in-flight slot of its own, so it runs before the video takes one.
    if (const char *why = mw_motion_prefix(in)) return why;
    const int64_t receive_us = mw_clock_continuous_ns() / MW_NS_PER_US;
    const bool p3 = (b->flags & MW_TILE_FLAG_P3) != 0;
    if (p3 != in->colour_space_p3) {
        if (in->config.ops.set_colour_space)
            in->config.ops.set_colour_space(in->config.ops.ctx, p3);
        in->colour_space_p3 = p3;
    }
    if (mw_semaphore_wait(in->in_flight, in->config.slot_wait_ns) != 0) {
        std::fprintf(in->log, "[tile] no in-flight slot freed within %lld ms; batch refused\n",
                     (long long)(in->config.slot_wait_ns / MW_NS_PER_MS));
        return "in-flight slot timeout";
    }
    auto give_back = [&](const char *why) {
        mw_semaphore_signal(in->in_flight);
        return why;
    };
    mw_fs_view reserved{};
    {
        std::unique_lock<std::mutex> lock(p.pending_lock);
        // Takes the last committed frame only when no base is held. During a run of video frames
        // the first base stays, so it never becomes one of the video pictures.
        if (!p.has_motion_base && p.store.last >= 0) {
            const mw_fs_slot &last = p.store.slots[p.store.last];
            const mw_fs_view latest{p.store.epoch, last.identity, last.generation, p.store.last};
            mw_motion_base_set(in, &latest);
        }
        if (!p.has_motion_base || !mw_frame_store_view_valid(&p.store, &p.motion_base)) {
            lock.unlock();
            return give_back("motion video without exact base");
        }
        const int64_t limit =
            p.slot_retry_limit_ms > 0 ? p.slot_retry_limit_ms : kDefaultSlotRetryMs;
        int rc;
        for (int64_t waited = 0;; ++waited) {
            rc = mw_frame_store_reserve_slot(&p.store, &reserved);
            if ((rc != 1 && rc != 2) || waited >= limit) break;
            // Opened during the sleep so that completion handlers can free a plane. The motion
            // base can become invalid meanwhile, which is why it is checked again before
            // publishing.
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            lock.lock();
        }
        if (rc != 0) {
            lock.unlock();
            return give_back("motion output slot");
        }
    }
    // Gives back both the reserved plane and the in-flight slot. It locks pending_lock, so it may
    // only be called without it.
    auto cancel = [&](const char *why) {
        std::lock_guard<std::mutex> lock(p.pending_lock);
        mw_frame_store_cancel_reserved(&p.store, &reserved);
        return give_back(why);
    };
    mw_gpu_command_buffer *cb = mw_gpu_command_buffer_new(in->config.queue);
    if (!cb) return cancel("motion frame");
    mw_gpu_pipeline *video = mw_tile_video_pipeline(
        in, static_cast<const mw_video_picture *>(b->video), p.width, p.height, false);
    // The planes hold the exact picture: the output pass adds gain and warmth.
    if (mw_encode_video_planes(cb, video, static_cast<const mw_video_picture *>(b->video),
                               p.planes[reserved.slot], in->white_gain, nullptr, p.width,
                               p.height) != 0) {
        mw_gpu_command_buffer_release(cb);
        return cancel("motion frame");
    }
    std::unique_lock<std::mutex> pool_guard(p.pool_lock);
    uint64_t ticket = 0;
    {
        std::lock_guard<std::mutex> lock(p.pending_lock);
        // The plane becomes visible to others only here, after encoding succeeded. The clean-up is
        // written out because cancel would lock pending_lock again.
        if (!mw_frame_store_view_valid(&p.store, &p.motion_base) ||
            mw_frame_store_publish_reserved(&p.store, &reserved) != 0) {
            mw_frame_store_cancel_reserved(&p.store, &reserved);
            pool_guard.unlock();
            mw_gpu_command_buffer_release(cb);
            mw_semaphore_signal(in->in_flight);
            return "motion output invalidated";
        }
        ticket = p.store.slots[reserved.slot].ready;
        p.latest_ticket = ticket;
        p.latest_slot = reserved.slot;
        colour_set(p.slot_colour[reserved.slot], in->gain_texture, warmth_in_force(in));
        in->kept.before_motion = 1;
        // Makes apply_native demand full coverage or a screen entry from the next tile batch,
        // since the planes' latest picture is now video and not the exact screen.
        p.motion_shown = true;
        in->whole_frame_seen = false;
    }
    // Added before the hand-over, which receives the command buffer, so the view and the in-flight
    // slot are released however soon the GPU finishes.
    mw_gpu_add_completed_handler(cb, writes_done(in, reserved));
    mw_tile_hand_over(in, b, payload_bytes, cb, reserved.slot, ticket, arrival, receive_us,
                      mw_clock_continuous_ns() / MW_NS_PER_US, 0);
    pool_guard.unlock();
    mw_gpu_command_buffer_release(cb);
    return nullptr;
}
