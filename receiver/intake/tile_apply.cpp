/*
 * Turns tile and motion packets into GPU work on the held frame textures. Both packet entries
 * build a batch for mw_tile_apply_batch, which lets the pool modes take it first, checks it
 * against the held picture, decodes it into a staging set and encodes copies, tiles, motion planes
 * and patches into one command buffer. A middle band is committed at once and the last band is
 * handed to presentation. An in-flight slot, taken before decoding and returned by the completion
 * handler, bounds the running GPU work and guards the staging sets, the residual ring and
 * teardown.
 */
#include "receiver/intake/tile_apply.h"

#include "platform/clock/clock.h"
#include "platform/dispatch/dispatch.h"
#include "receiver/intake/copy_runs.h"
#include "receiver/intake/diag_flags.h"
#include "receiver/intake/latency_stamp.h"
#include "receiver/intake/pink_edge.h"
#include "receiver/intake/pool_switches.h"
#include "receiver/intake/tile_copy_gpu.h"
#include "receiver/intake/tile_writers.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int64_t kDefaultSlotWait = 2 * MW_NS_PER_SEC;
// Longer than a probe pass's own bounded waits (its deadline, then 10 s on the GPU).
constexpr auto kProbeCloseWait = std::chrono::seconds(30);
// 200 MiB (200 * 1024 * 1024), the video memory that has to stay free after an allocation checked
// by vram_ok.
constexpr uint64_t kVramFloor = 209715200;

// Seconds on presentation's clock when it supplies one, else on the monotonic clock. Arrival and
// capture times handed to presentation are expressed on this clock so that they can be compared
// there.
double media_now(const mw_tile_intake *in) {
    if (in->config.ops.media_now) return in->config.ops.media_now(in->config.ops.ctx);
    return double(mw_clock_monotonic_ns()) / 1e9;
}

int64_t perf_now_us() {
    return mw_clock_continuous_ns() / MW_NS_PER_US;
}

void add_latency(mw_latency_stat &s, int64_t us) {
    // The first sample sets the maximum whatever its sign: an arrival latency is negative when the
    // sender's wall clock runs ahead of ours.
    if (s.count == 0 || us > s.max_us) s.max_us = us;
    s.count++;
    s.sum_us += us;
}

// The slot owns one reference. The old one is given up before the new pointer is stored, so t must
// not be the texture the slot already holds.
void replace(mw_gpu_texture *&slot, mw_gpu_texture *t) {
    mw_gpu_texture_release(slot);
    slot = t;
}

void drop(mw_gpu_pipeline *&p) {
    mw_gpu_pipeline_release(p);
    p = nullptr;
}

mw_gpu_format frame_format(bool deep) {
    return deep ? MW_GPU_BGR10A2_UNORM : MW_GPU_BGRA8_UNORM;
}

// A missing texture counts as a different shape, so callers use one test for "not made yet" and
// "made for another size or depth".
bool same_shape(const mw_gpu_texture *t, const mw_gpu_texture *like) {
    return t && like && mw_gpu_texture_width(t) == mw_gpu_texture_width(like) &&
           mw_gpu_texture_height(t) == mw_gpu_texture_height(like) &&
           mw_gpu_texture_format(t) == mw_gpu_texture_format(like);
}

// A null pointer tells the encoders to apply no warmth.
const float *warmth_of(const mw_tile_intake *in) {
    return in->warmth_on ? in->warmth : nullptr;
}

// Takes an in-flight slot, waiting at most the configured time.
bool take_slot(mw_tile_intake *in, int64_t *waited_us) {
    const int64_t t0 = perf_now_us();
    const int rc = mw_semaphore_wait(in->in_flight, in->config.slot_wait_ns);
    if (waited_us) *waited_us = perf_now_us() - t0;
    return rc == 0;
}

// The residual history lost its footing: free the grid and say why.
void residual_reset(mw_tile_intake *in, const char *why) {
    mw_tile_grid_free(&in->grid);
    std::fprintf(in->log, "[tile] residual history reset (%s)\n", why);
}

// Checks of the entries that only make sense against the held picture (before any GPU work).
const char *entry_checks(mw_tile_intake *in, const mw_tile_batch *b) {
    if (b->copy_count && in->scroll_copy == MW_SCROLL_COPY_OFF)
        return "scroll copies, but scroll copy is off";
    if (b->patch_count) {
        if (in->scroll_copy == MW_SCROLL_COPY_OFF)
            return "near-copy patches, but scroll copy is off";
        if (in->residual_on) return "near-copy patches, but residual tiles are on";
        // The depth the picture will have once this batch is applied: a whole frame with deep
        // tiles turns it deep, and a deep picture stays deep. Patches have to match that depth,
        // not the present one.
        const bool deep = in->frame_deep || ((b->flags & MW_TILE_FLAG_FULL) && b->deep);
        for (uint32_t i = 0; i < b->patch_count; ++i) {
            if (b->patches[i].format == MW_TILE_FMT_DEEP_PQ)
                return "PQ near-copy patches are not applied";
            if (b->patches[i].format != (deep ? MW_TILE_FMT_DEEP : MW_TILE_FMT_BGRA))
                return "near-copy patch depth differs from the picture";
        }
        // The code-writing gain kernels below are built from the plain and the warm sources, not
        // from the LUT sources, so patches cannot go with the table.
        if (in->warmth_on && in->lut_wanted && in->lut)
            return "near-copy patches with the warmth LUT";
        // Patch kernels are built on first use and kept. Doing it among the checks means a failed
        // build refuses the batch before its picture is touched.
        if (!in->patch_raw) {
            in->patch_raw =
                mw_tile_build_pipeline(in->config.device, MW_SRC_PATCH_RAW, "patch_raw", nullptr);
            if (!in->patch_raw) return "near-copy patch kernel unavailable";
        }
        mw_gpu_pipeline *&codes = in->warmth_on ? in->warm_gain_codes : in->gain_codes;
        if (!codes) {
            codes = mw_tile_build_pipeline(in->config.device,
                                           in->warmth_on ? MW_SRC_WRITER_WARM : MW_SRC_WRITER_PLAIN,
                                           "gain_rects_codes", nullptr);
            if (!codes) return "near-copy gain kernel unavailable";
        }
    }
    if (b->residual_count && !in->residual_on) return "residual tiles, but residual is off";
    return nullptr;
}

// Forgets the cells that the raw-only decision works from; used where the pictures' content can no
// longer be relied on.
void drop_raw_map(mw_tile_intake *in) {
    in->raw_map.cells.clear();
    in->raw_map.kept = false;
}

// A device that reports no working set refuses nothing.
bool vram_ok(mw_tile_intake *in, uint64_t extra) {
    const uint64_t rec = mw_gpu_recommended_working_set(in->config.device);
    if (rec == 0) return true;
    const uint64_t used = mw_gpu_allocated_size(in->config.device);
    // Clamped at zero, since an unsigned difference would wrap to a huge headroom when more is
    // allocated than recommended. With 1000 MiB recommended and 760 in use the headroom is 240: an
    // extra 30 MiB passes (230 needed), an extra 50 does not (250).
    const uint64_t headroom = rec > used ? rec - used : 0;
    return headroom >= kVramFloor + extra;
}

// In pool-motion the motion planes need their share of video memory too: a picture that would
// leave less than the floor is refused (and logged) instead of starving them.
bool motion_vram_ok(mw_tile_intake *in, uint64_t extra) {
    if (!in->pool.pool_motion || vram_ok(in, extra)) return true;
    std::fprintf(in->log, "[tile] pool allocation refused (VRAM below the floor plus %llu bytes)\n",
                 (unsigned long long)extra);
    return false;
}

// The latency probe's codes in this batch's tiles: a row read whole becomes the newest stamp
// of its edge, compared at the end of the frame.
void read_probe_codes(mw_tile_intake *in, const mw_tile_batch *b, const uint8_t *staging,
                      size_t staging_len) {
    // The tiles carry a shortened time, which is completed with the help of the present wall
    // clock.
    const int64_t now_ms = mw_clock_wall_ns() / 1000000;
    for (bool bottom : {false, true}) {
        uint64_t stamp = 0;
        if (mw_latency_read_tile_row(b->descs, b->count, staging, staging_len, b->width, b->height,
                                     bottom, &stamp) != 0)
            continue;
        // Zero stands for "no code read yet" when the two edges are compared, so a real time of 0
        // is stored as 1.
        const int64_t ms = mw_latency_unwrap_ms(stamp, now_ms);
        (bottom ? in->probe_bottom_ms : in->probe_top_ms) = ms ? ms : 1;
        in->probe_fresh = 1;
    }
}

// The frame textures for the batch's geometry (B.8). Only called once the batch is known to
// be applicable, so a refused packet never wipes the picture.
const char *remake_frame(mw_tile_intake *in, const mw_tile_batch *b, bool deep) {
    // The scope lives until the function returns, so the textures, the planning and the drawable
    // are all changed within one quiet period.
    const mw_tile_quiet_scope quiet(in->config.ops);
    // Presents may still read the old textures: keep them and refuse, so a whole frame comes.
    if (quiet.busy()) return mw_tile_presentation_busy;
    if (in->pool.pool_bounded) mw_pool_release(in);
    mw_pool_read_latency_switch(in);
    // Asks for 28 bytes a pixel above the floor: for 2560 x 1440 that is 3686400 * 28 = 103219200
    // bytes.
    if (!motion_vram_ok(in, uint64_t(b->width) * b->height * 28)) return "allocation";
    mw_tile_intake_gain_rebuild(in, true);
    // The new texture is made before the old one is let go, so a failed allocation leaves the held
    // frame texture in place.
    mw_gpu_texture *frame = mw_gpu_texture_new(in->config.device, frame_format(deep), b->width,
                                               b->height, MW_GPU_STORAGE_PRIVATE);
    if (!frame) return "allocation";
    replace(in->frame_texture, frame);
    // The raw, scratch and kept textures have the old frame's size and depth. They are dropped
    // here and made again when a batch needs them.
    replace(in->raw_texture, nullptr);
    mw_raw_pending_drop(in); // the old frame goes; the new one needs a whole frame
    replace(in->scratch_texture, nullptr);
    for (auto &t : in->kept_textures)
        replace(t, nullptr);
    mw_kept_screens_reset(&in->kept);
    in->frame_generation++;
    in->frame_width = b->width;
    in->frame_height = b->height;
    in->frame_tile = b->tile;
    const bool was_deep = in->frame_deep;
    in->frame_deep = deep;
    // The new texture holds no picture yet, so scroll copies are refused until a whole frame has
    // been applied.
    in->whole_frame_seen = false;
    if (in->config.ops.reset_planning) in->config.ops.reset_planning(in->config.ops.ctx);
    {
        std::lock_guard<std::mutex> lock(in->bands_lock);
        in->bands_generation = 0; // re-made with the next batch
    }
    if (in->config.ops.set_drawable)
        in->config.ops.set_drawable(in->config.ops.ctx, b->width, b->height, deep);
    if (deep && !was_deep)
        std::fprintf(in->log, "[tile] drawable format -> BGR10A2 (10-bit, deep frame)\n");
    std::fprintf(in->log, "[tile] frame %ux%u%s\n", b->width, b->height,
                 deep ? " 10-bit (deep tiles)" : "");
    return nullptr;
}

const char *ensure_raw(mw_tile_intake *in) {
    // Nothing to do without scroll copy, or when the raw picture already has the frame's size and
    // depth. It has to run after remake_frame, which decides both.
    if (in->scroll_copy == MW_SCROLL_COPY_OFF || same_shape(in->raw_texture, in->frame_texture))
        return nullptr;
    // Four bytes a pixel hold for both frame formats, the 8-bit one and the 10-bit one packed into
    // 32 bits.
    if (!motion_vram_ok(in, uint64_t(in->frame_width) * in->frame_height * 4)) return "allocation";
    mw_gpu_texture *raw =
        mw_gpu_texture_new(in->config.device, mw_gpu_texture_format(in->frame_texture),
                           in->frame_width, in->frame_height, MW_GPU_STORAGE_PRIVATE);
    if (!raw) return "allocation";
    replace(in->raw_texture, raw);
    // The new raw picture has no pixels to copy from, even if the shown frame is complete. A whole
    // frame has to fill it first, and the kept screens are reset with it.
    in->whole_frame_seen = false;
    mw_kept_screens_reset(&in->kept);
    return nullptr;
}

// Dirty bands (C.8): what this band changes, merged along rows.
void note_bands(mw_tile_intake *in, const mw_tile_batch *b) {
    std::lock_guard<std::mutex> lock(in->bands_lock);
    // Bands counted for another frame texture or geometry say nothing about this one, so they
    // start anew. The history generation goes up to mark that the earlier history has ended.
    if (in->bands_generation != in->frame_generation || in->bands.width != b->width ||
        in->bands.height != b->height || in->bands.band_height != b->tile) {
        mw_dirty_bands_init(&in->bands, b->width, b->height, b->tile);
        in->bands_generation = in->frame_generation;
        in->band_history_generation++;
    }
    // A whole frame, a motion picture or a screen entry can change any pixel, so all bands are
    // marked without looking at rectangles.
    if ((b->flags & MW_TILE_FLAG_FULL) || b->video || b->has_screen) {
        mw_dirty_bands_add_all(&in->bands);
        return;
    }
    // Joins neighbours that touch in a row and share y and height: tiles 64 wide at x 0, 64 and
    // 128 become one rectangle 192 wide. An entry that does not continue the run starts a new one,
    // so an unsorted list still gives the right area with more rectangles.
    auto add_rows = [&](auto get, uint32_t n) {
        uint32_t i = 0;
        while (i < n) {
            uint32_t x, y, w, h;
            get(i, x, y, w, h);
            uint32_t j = i + 1;
            for (; j < n; ++j) {
                uint32_t x2, y2, w2, h2;
                get(j, x2, y2, w2, h2);
                if (y2 != y || h2 != h || x + w != x2) break;
                w += w2;
            }
            mw_dirty_bands_add_rect(&in->bands, x, y, w, h);
            i = j;
        }
    };
    add_rows(
        [&](uint32_t i, uint32_t &x, uint32_t &y, uint32_t &w, uint32_t &h) {
            x = b->descs[i].x, y = b->descs[i].y, w = b->descs[i].w, h = b->descs[i].h;
        },
        b->count);
    add_rows(
        [&](uint32_t i, uint32_t &x, uint32_t &y, uint32_t &w, uint32_t &h) {
            x = b->copies[i].x, y = b->copies[i].y, w = b->copies[i].w, h = b->copies[i].h;
        },
        b->copy_count);
    for (uint32_t i = 0; i < b->patch_count; ++i)
        mw_dirty_bands_add_rect(&in->bands, b->patches[i].x, b->patches[i].y, b->patches[i].w,
                                b->patches[i].h);
}

// Needs warmth in force, the switch on and the buffer made; otherwise the writers work from the
// code tables or without warmth.
bool lut_in_use(const mw_tile_intake *in) {
    return in->warmth_on && in->lut_wanted && in->lut;
}

// Picks the tile writer for the switches in force; raw selects the variant that also writes the
// raw picture. The first index into lut_write (0 plain, 1 exact, 2 fused) has to match the order
// of sources in mw_tile_writer_pipelines.
mw_gpu_pipeline *choose_writer(mw_tile_intake *in, bool raw) {
    if (lut_in_use(in)) return in->lut_write[in->residual_on ? (in->fused ? 2 : 1) : 0][raw];
    const int w = in->warmth_on ? 1 : 0;
    if (in->residual_on) return in->fused ? in->fused_write[w][raw] : in->exact_write[w][raw];
    if (w) return raw ? in->warm_write_tiles_raw : in->warm_write_tiles;
    return raw ? in->write_tiles_raw : in->write_tiles;
}

struct SlotReturn {
    mw_tile_intake *in;
    uint32_t ring_taken;
};

} // namespace

// ---- creation -----------------------------------------------------------------------------

void mw_tile_intake_gain_rebuild(mw_tile_intake *in, bool always) {
    if (!in) return;
    // Without a picture there is nothing the gain would be used on yet. remake_frame passes
    // always, because it calls this before the new frame texture is in its slot.
    if (!always && !in->frame_texture && !in->pool.pool_live) return;
    // Never without one: a texture that cannot be made keeps the one in force.
    if (mw_gpu_texture *t = mw_pink_build_gain_texture(in->config.device))
        replace(in->gain_texture, t);
}

// Copies the config, fills in its defaults and builds what the plain path needs. Null means the
// device or queue is missing, or an essential part could not be made. The caller owns the result
// and ends it with mw_tile_intake_destroy; the device, queue and dispatch in the config stay
// borrowed.
mw_tile_intake *mw_tile_intake_create(const mw_tile_intake_config *config) {
    if (!config || !config->device || !config->queue) return nullptr;
    auto in = std::make_unique<mw_tile_intake>();
    in->config = *config;
    if (in->config.slot_wait_ns <= 0) in->config.slot_wait_ns = kDefaultSlotWait;
    if (in->config.decode_tasks == 0)
        in->config.decode_tasks = std::max(1u, std::thread::hardware_concurrency());
    in->log = config->log ? config->log : stderr;
    mw_tile_shaders_register(config->device);
    // One slot for each staging set: a batch that holds a slot can then find a set that no running
    // GPU work reads.
    in->in_flight = mw_semaphore_create(MW_STAGING_SETS);
    // 65535 in a 16-bit normalized channel is 1.0, so these single-pixel textures leave colours
    // unchanged. gain_texture stays so until mw_tile_intake_gain_rebuild succeeds.
    const uint16_t white[4] = {65535, 65535, 65535, 65535};
    for (mw_gpu_texture **t : {&in->gain_texture, &in->white_gain}) {
        *t = mw_gpu_texture_new(config->device, MW_GPU_RGBA16_UNORM, 1, 1, MW_GPU_STORAGE_PRIVATE);
        if (*t) mw_gpu_texture_write(*t, 0, 0, 1, 1, white, 8);
    }
    const char *error = nullptr;
    // The plain writer is the one kernel creation cannot do without. The motion writers may be
    // missing, and the warm, raw and residual writers are built when their switches ask for them.
    in->write_tiles =
        mw_tile_build_pipeline(config->device, MW_SRC_WRITER_PLAIN, "write_tiles", &error);
    if (!in->write_tiles) {
        std::fprintf(in->log, "[tile] shader compile failed: %s\n", error ? error : "no kernel");
    } else {
        // The motion-video writers are built up front so that a missing one is told at start.
        error = nullptr;
        in->write_video =
            mw_tile_build_pipeline(config->device, MW_SRC_WRITER_PLAIN, "write_video", &error);
        if (!in->write_video)
            std::fprintf(in->log, "[tile] motion video kernel unavailable: %s\n",
                         error ? error : "no function");
        in->write_video_sharp = mw_tile_build_pipeline(config->device, MW_SRC_WRITER_PLAIN,
                                                       "write_video_sharp", nullptr);
    }
    in->warmth[0] = in->warmth[1] = in->warmth[2] = 1.0f;
    in->pool.fs_pool = config->pool;
    in->pool.pool_copies = config->pool_copies;
    in->pool.pool_copy_blit_min = config->pool_copy_blit_min;
    // Slot numbers start at 0, so -1 marks that no slot is open, latest or a base.
    in->pool.open_slot = -1;
    in->pool.latest_slot = -1;
    in->pool.pool_motion = config->pool && config->pool_motion;
    in->pool.motion_base.slot = -1;
    in->pool.store.last = in->pool.store.open = in->pool.store.base = -1;
    // A half-built intake goes through the ordinary teardown, which frees whatever was made.
    // release hands over the pointer, so the unique_ptr does not delete it a second time.
    if (!in->in_flight || !in->gain_texture || !in->white_gain || !in->write_tiles) {
        mw_tile_intake_destroy(in.release());
        return nullptr;
    }
    return in.release();
}

// Order matters here: first the probe is stopped, then the GPU work is waited for, and after that
// the textures, buffers and pipelines go. It must not run while another thread is applying a
// batch.
void mw_tile_intake_destroy(mw_tile_intake *in) {
    if (!in) return;
    {
        // The device and dispatch the probe borrows go right after the intake.
        mw_probe_gate &gate = *in->probe_gate;
        // closing is set under the gate's lock, and the wait for a running pass releases that lock
        // while sleeping, so the pass can report that it has ended. The wait is bounded, so a
        // stuck pass cannot hold up teardown for ever.
        std::unique_lock<std::mutex> g(gate.lock);
        gate.closing = true;
        gate.idle.wait_for(g, kProbeCloseWait, [&] { return !gate.running; });
    }
    // Wait for the GPU work that still uses the staging sets (bounded).
    int held = 0;
    // Taking all the slots shows that the batches' completion handlers are through, since
    // signalling the slot is the last thing they do. A timeout ends the loop with fewer slots
    // held.
    if (in->in_flight)
        for (; held < MW_STAGING_SETS; ++held)
            if (mw_semaphore_wait(in->in_flight, in->config.slot_wait_ns) != 0) break;
    for (mw_gpu_pipeline **p :
         {&in->write_tiles, &in->write_tiles_raw, &in->gain_rects, &in->warm_write_tiles,
          &in->warm_write_tiles_raw, &in->warm_gain_rects, &in->exact_tiles, &in->patch_raw,
          &in->gain_codes, &in->warm_gain_codes, &in->copy_diff, &in->write_video,
          &in->warm_write_video, &in->write_video_sharp, &in->warm_write_video_sharp})
        drop(*p);
    for (int w = 0; w < 2; ++w)
        for (int r = 0; r < 2; ++r) {
            drop(in->exact_write[w][r]);
            drop(in->fused_write[w][r]);
        }
    for (mw_gpu_texture **t :
         {&in->frame_texture, &in->raw_texture, &in->scratch_texture, &in->gain_texture,
          &in->white_gain, &in->exact, &in->before, &in->exact_copy})
        replace(*t, nullptr);
    for (auto &t : in->kept_textures)
        replace(t, nullptr);
    mw_gpu_buffer_release(in->residual_ring);
    mw_gpu_buffer_release(in->lut);
    mw_gpu_buffer_release(in->warm_codes);
    drop(in->lut_fill);
    for (auto &k : in->lut_write)
        for (auto &p : k)
            drop(p);
    mw_pool_release(in);
    mw_raw_pending_drop(in);
    mw_tile_staging_release(&in->staging);
    mw_tile_grid_free(&in->grid);
    // The slots go back first, so that the semaphore has its starting count again when it is
    // destroyed.
    for (int i = 0; i < held; ++i)
        mw_semaphore_signal(in->in_flight);
    if (held == MW_STAGING_SETS) mw_semaphore_destroy(in->in_flight);
    // Otherwise a completion still holds a slot: the semaphore is left to it rather than freed
    // under it.
    std::unique_ptr<mw_tile_intake> owned(in);
}

// Finds a staging set that no GPU work is reading; the caller must hold an in-flight slot. The
// search begins with the set used last, so batches that finish before the next arrives keep using
// the same memory. With three sets and the last being 1, the order is 1, 2, 0.
int mw_tile_staging_pick(mw_tile_intake *in) {
    const int last = in->staging_last;
    for (int k = 0; k < MW_STAGING_SETS; ++k) {
        const int set = (last + k) % MW_STAGING_SETS;
        // Acquire pairs with the release in mw_tile_staging_done: what the completion handler did
        // before freeing the set is visible before the set is written again.
        if (!in->staging_busy[set].load(std::memory_order_acquire)) return set;
    }
    // Not reached while every busy set holds an in-flight slot; the ring order as a last resort.
    return (last + 1) % MW_STAGING_SETS;
}

// Called shortly before the commit, once nothing can fail any more, so a refused batch has no set
// to give back. Relaxed order is enough: the packet side itself does the next pick, and the
// handler that clears the flag is added afterwards.
void mw_tile_staging_hold(mw_tile_intake *in, int set) {
    in->staging_last = set;
    in->staging_busy[set].store(true, std::memory_order_relaxed);
}

// Runs in the completion handler and has to come before the slot is signalled; otherwise a new
// batch could get the slot and find no free set.
void mw_tile_staging_done(mw_tile_intake *in, int set) {
    in->staging_busy[set].store(false, std::memory_order_release);
}

// ---- pipelines and switches -----------------------------------------------------------------

int mw_tile_scroll_copy_pipeline(mw_tile_intake *in, int mode) {
    if (!in) return 0;
    // Answers the mode that is really in force: an unknown mode counts as off, and on or verify
    // falls back to off when a kernel cannot be built. Kernels already built are kept, so
    // switching back and forth builds them once.
    if (mode == MW_SCROLL_COPY_ON || mode == MW_SCROLL_COPY_VERIFY) {
        const char *error = nullptr;
        if (!in->write_tiles_raw)
            in->write_tiles_raw = mw_tile_build_pipeline(in->config.device, MW_SRC_WRITER_PLAIN,
                                                         "write_tiles_raw", &error);
        if (!in->gain_rects)
            in->gain_rects = mw_tile_build_pipeline(in->config.device, MW_SRC_WRITER_PLAIN,
                                                    "gain_rects", &error);
        if (!in->write_tiles_raw || !in->gain_rects) {
            std::fprintf(in->log, "[tile] scroll copy unavailable (%s)\n",
                         error ? error : "no kernel");
            mode = MW_SCROLL_COPY_OFF;
        }
    } else {
        mode = MW_SCROLL_COPY_OFF;
    }
    // A missing diff kernel does not end the mode; mw_encode_scroll_copy_verify then returns
    // without comparing.
    if (mode == MW_SCROLL_COPY_VERIFY && !in->copy_diff) {
        const char *error = nullptr;
        in->copy_diff =
            mw_tile_build_pipeline(in->config.device, MW_SRC_COPY_DIFF, "copy_diff", &error);
        if (!in->copy_diff)
            std::fprintf(in->log,
                         "[tile] scroll copy verify: no diff kernel (%s); copies unchecked\n",
                         error ? error : "?");
    }
    if (mode != in->scroll_copy && mw_raw_pending(in)) {
        // Raw-only writes end with the mode: the frame is rebuilt from the raw picture before
        // anything else is written or the raw picture goes.
        mw_gpu_command_buffer *cb = mw_gpu_command_buffer_new(in->config.queue);
        // This work goes into a command buffer of its own, outside any batch, and the function
        // does not wait for it. It is committed when the encoding worked; otherwise the buffer is
        // released unused.
        const bool rebuilt = cb && mw_raw_materialize_now(in, cb) == 0;
        if (rebuilt && in->config.ops.frame_overwrite)
            in->config.ops.frame_overwrite(in->config.ops.ctx);
        if (rebuilt) mw_gpu_commit(cb);
        mw_gpu_command_buffer_release(cb);
        mw_raw_pending_drop(in);
        if (!rebuilt) {
            // The frame lacks the raw-only writes: nothing may be drawn over it but a whole frame.
            std::fprintf(in->log, "[tile] frame rebuild at the scroll copy change failed: whole "
                                  "frame needed\n");
            // mw_tile_apply_batch refuses batches while this is set, until a whole frame without
            // copies or patches arrives. Clearing whole_frame_seen blocks scroll copies in the
            // same way.
            in->whole_frame_owed = true;
            in->whole_frame_seen = false;
            drop_raw_map(in);
        }
    }
    if (mode != in->scroll_copy)
        std::fprintf(
            in->log, "[tile] scroll copy %s%s\n",
            mode == MW_SCROLL_COPY_OFF  ? "off"
            : mode == MW_SCROLL_COPY_ON ? "on"
                                        : "verify",
            mode == MW_SCROLL_COPY_OFF ? "" : " (keeps the exact picture beside the gained frame)");
    in->scroll_copy = mode;
    // Without scroll copy nothing keeps the raw picture up to date, so it is freed rather than
    // left stale. ensure_raw makes a new one when the mode returns, and copies then wait for a
    // whole frame.
    if (mode == MW_SCROLL_COPY_OFF) {
        replace(in->raw_texture, nullptr);
        replace(in->scratch_texture, nullptr);
    }
    return mode;
}

bool mw_tile_residual_pipeline(mw_tile_intake *in, bool wanted) {
    if (!in) return false;
    if (!wanted) {
        // Switching off keeps the built pipelines, so switching on again costs no compile.
        in->residual_on = false;
    } else {
        const char *error = nullptr;
        const char *sources[2][2] = {{MW_SRC_WRITER_EXACT, MW_SRC_WRITER_EXACT_WARM},
                                     {MW_SRC_WRITER_FUSED, MW_SRC_WRITER_FUSED_WARM}};
        if (!in->exact_tiles)
            in->exact_tiles = mw_tile_build_pipeline(in->config.device, MW_SRC_EXACT_TILES,
                                                     "exact_tiles", &error);
        bool all = in->exact_tiles != nullptr;
        // Eight writers in all: fused or not (f), warm or not (w), with the raw picture or not
        // (r). All have to exist, since choose_writer may need any of them after a change of
        // warmth, scroll copy or the fused setting; one missing kernel leaves residual tiles off.
        for (int f = 0; f < 2; ++f)
            for (int w = 0; w < 2; ++w)
                for (int r = 0; r < 2; ++r) {
                    mw_gpu_pipeline *&p = f ? in->fused_write[w][r] : in->exact_write[w][r];
                    if (!p)
                        p = mw_tile_build_pipeline(in->config.device, sources[f][w],
                                                   r ? "write_tiles_raw" : "write_tiles", &error);
                    all = all && p;
                }
        if (!all)
            std::fprintf(in->log, "[tile] residual unavailable (%s)\n",
                         error ? error : "no kernel");
        in->residual_on = all;
    }
    // Fused writing is the default with residual tiles; just the exact text "0" in the environment
    // selects the two separate passes.
    const char *fused = std::getenv("MW_FUSED_EXACT");
    in->fused = in->residual_on && !(fused && std::strcmp(fused, "0") == 0);
    // The next batch starts the exact picture afresh.
    replace(in->exact, nullptr);
    replace(in->before, nullptr);
    replace(in->exact_copy, nullptr);
    mw_tile_grid_free(&in->grid);
    return in->residual_on;
}

// Answers 1 when the warm writers, and the warmth table if asked for, are ready, and -1 otherwise.
// Pipelines that exist are not built again, so a repeated call retries just what is missing.
int mw_tile_writer_pipelines(mw_tile_intake *in) {
    if (!in) return -1;
    const char *error = nullptr;
    if (!in->warm_write_tiles || !in->warm_write_tiles_raw || !in->warm_gain_rects) {
        for (auto [p, name] : {std::pair{&in->warm_write_tiles, "write_tiles"},
                               std::pair{&in->warm_write_tiles_raw, "write_tiles_raw"},
                               std::pair{&in->warm_gain_rects, "gain_rects"}})
            if (!*p)
                *p = mw_tile_build_pipeline(in->config.device, MW_SRC_WRITER_WARM, name, &error);
        if (!in->warm_write_tiles || !in->warm_write_tiles_raw || !in->warm_gain_rects) {
            std::fprintf(in->log, "[tile] warmth unavailable: %s\n", error ? error : "no kernel");
            return -1;
        }
    }
    const char *lut = std::getenv("MW_WARMTH_LUT");
    // The table is opt-in: an unset variable or any text but "1" leaves the writers computing
    // warmth from the code tables.
    in->lut_wanted = lut && std::strcmp(lut, "1") == 0;
    if (!in->lut_wanted) return 1;
    const char *sources[3] = {MW_SRC_WRITER_WARM_LUT, MW_SRC_WRITER_EXACT_WARM_LUT,
                              MW_SRC_WRITER_FUSED_WARM_LUT};
    bool all = true;
    for (int k = 0; k < 3; ++k)
        for (int r = 0; r < 2; ++r) {
            if (!in->lut_write[k][r])
                in->lut_write[k][r] = mw_tile_build_pipeline(
                    in->config.device, sources[k], r ? "write_tiles_raw" : "write_tiles", &error);
            all = all && in->lut_write[k][r];
        }
    if (!in->lut_fill)
        in->lut_fill = mw_tile_build_pipeline(in->config.device, MW_SRC_WRITER_WARM_LUT,
                                              "fill_warmth_lut", &error);
    if (!in->lut)
        in->lut = mw_gpu_buffer_new(in->config.device, MW_WARMTH_LUT_BYTES, MW_GPU_STORAGE_PRIVATE);
    if (!all || !in->lut_fill || !in->lut) {
        std::fprintf(in->log, "[tile] warmth LUT unavailable: %s\n",
                     !all || !in->lut_fill ? (error ? error : "no kernel") : "allocation");
        // Clearing the wish makes lut_in_use false, so choose_writer goes back to the warm writers
        // without the table, which are already built at this point.
        in->lut_wanted = false;
        return -1;
    }
    // The buffer lives in GPU memory and is still empty; the next batch that uses warmth fills it
    // ahead of its writers.
    in->lut_pending = true;
    return 1;
}

// Sets the gains for the batches encoded from now on. mw_tile_apply_batch calls it at a frame's
// start, so the bands of one frame do not mix two warmths.
void mw_tile_set_warmth_gains(mw_tile_intake *in, float r, float g, float b) {
    if (!in) return;
    in->warmth[0] = r;
    in->warmth[1] = g;
    in->warmth[2] = b;
    // Gains of exactly 1, 1, 1 change nothing, so the cheaper plain writers are used. Without the
    // warm writers the gains are stored but stay out of use.
    in->warmth_on = !(r == 1.0f && g == 1.0f && b == 1.0f) && in->warm_write_tiles;
    if (in->lut_wanted) in->lut_pending = true;
    // The writers' code tables, made once a change rather than once a tile. A new buffer each
    // time: passes still in flight keep the tables of the gains they were encoded with.
    const auto *made =
        in->warm_codes ? static_cast<const mw_warm_codes *>(mw_gpu_buffer_contents(in->warm_codes))
                       : nullptr;
    // The buffer itself remembers the gains it was made for. Warmth that is turned off and later
    // returns with the same gains finds its tables still there and makes no new ones.
    if (in->warmth_on && (!made || std::memcmp(made->gains, in->warmth, sizeof in->warmth) != 0)) {
        mw_gpu_buffer_release(in->warm_codes);
        in->warm_codes =
            mw_gpu_buffer_new(in->config.device, sizeof(mw_warm_codes), MW_GPU_STORAGE_SHARED);
        if (in->warm_codes)
            mw_warm_codes_fill(
                in->warmth, static_cast<mw_warm_codes *>(mw_gpu_buffer_contents(in->warm_codes)));
    }
}

// ---- residual side --------------------------------------------------------------------------

namespace {

// The residual record ring, big enough for the batch. Swapping it holds every in-flight slot,
// so it runs before the batch takes its own.
int residual_ring_ensure(mw_tile_intake *in, const mw_tile_batch *b) {
    if (!in->residual_on) return 0;
    // A batch without tiles still counts as one record, so the ring is not made with size zero.
    const size_t need = size_t(std::max(1u, b->count)) * sizeof(Residual);
    if (!in->residual_ring || in->residual_slice < need) {
        // Rounded up to a multiple of 256, so the batches' slices begin at multiples of 256 bytes:
        // 1000 bytes needed become (1000 + 255) & ~255 = 1024.
        const size_t slice = (need + 255) & ~size_t(255);
        int held = 0;
        // With all slots held, no running GPU work can be reading the old ring. If one does not
        // come free in time, the old ring stays and the batch is refused.
        for (; held < MW_STAGING_SETS; ++held)
            if (mw_semaphore_wait(in->in_flight, in->config.slot_wait_ns) != 0) break;
        int rc = 0;
        if (held < MW_STAGING_SETS) {
            rc = -1;
        } else {
            mw_gpu_buffer *ring = mw_gpu_buffer_new(in->config.device, slice * MW_STAGING_SETS,
                                                    MW_GPU_STORAGE_SHARED);
            if (ring) {
                mw_gpu_buffer_release(in->residual_ring);
                mw_pool_release(in);
                in->residual_ring = ring;
                in->residual_slice = slice;
                // The handlers give back their ring entry before their slot, so with all slots
                // held nothing is outstanding.
                in->residual_outstanding.store(0);
            } else {
                rc = -1;
            }
        }
        // Returns just as many slots as were taken, also when the wait timed out halfway.
        for (int i = 0; i < held; ++i)
            mw_semaphore_signal(in->in_flight);
        if (rc) return -1;
    }
    return 0;
}

} // namespace

// Makes the textures and history that residual tiles need for the frame's present geometry. It
// runs after remake_frame, so the sizes compared are the new ones; 0 also covers residual tiles
// being off.
int mw_residual_prepare(mw_tile_intake *in, const mw_tile_batch *b) {
    if (!in->residual_on) return 0;
    // The batch already holds its slot here. The same check ran before the slot was taken, so the
    // ring is found large enough and no wait for all slots begins.
    if (residual_ring_ensure(in, b) != 0) return -1;
    // A history whose geometry no longer matches the frame's is started afresh: keeping it
    // would refuse every later batch on the geometry check.
    if (!in->exact || in->grid.tile != b->tile || in->grid.width != b->width ||
        in->grid.height != b->height || mw_gpu_texture_width(in->exact) != b->width ||
        mw_gpu_texture_height(in->exact) != b->height) {
        // The new exact picture has no known pixels, so the grid is initialised with it: the two
        // have to start together.
        replace(in->exact, mw_gpu_texture_new(in->config.device, MW_GPU_R32_UINT, b->width,
                                              b->height, MW_GPU_STORAGE_PRIVATE));
        replace(in->before, nullptr);
        replace(in->exact_copy, nullptr);
        if (!in->exact || mw_tile_grid_init(&in->grid, b->width, b->height, b->tile) != 0)
            return -1;
    }
    if (!in->before) {
        in->before = mw_gpu_texture_new(in->config.device, MW_GPU_R32_UINT, b->width, b->height,
                                        MW_GPU_STORAGE_PRIVATE);
        if (!in->before) return -1;
    }
    // The third full-size texture is needed for moving regions inside the exact picture, so it is
    // made when the first batch with copies comes.
    if (b->copy_count && !in->exact_copy) {
        in->exact_copy = mw_gpu_texture_new(in->config.device, MW_GPU_R32_UINT, b->width, b->height,
                                            MW_GPU_STORAGE_PRIVATE);
        if (!in->exact_copy) return -1;
    }
    return 0;
}

void mw_residual_history_note(mw_tile_intake *in, const mw_tile_batch *b) {
    // Called once the batch can no longer be refused, so a refused batch leaves no trace in the
    // history. A reason from the update frees the grid through residual_reset.
    if (!in->residual_on) return;
    if (const char *why = mw_residual_history_update(&in->grid, b)) residual_reset(in, why);
}

// ---- copies and screens ---------------------------------------------------------------------

int mw_encode_raw_scroll_copies(mw_tile_intake *in, mw_gpu_command_buffer *cb,
                                const mw_tile_batch *b) {
    // Moves regions inside the raw picture and then refreshes the shown frame over them. Answers
    // the number of joined runs, 0 when there is nothing to do and -1 when something could not be
    // made or encoded.
    if (!b->copy_count || !in->raw_texture) return 0;
    // Source and destination regions lie in the same texture and can overlap, so the pixels take a
    // detour through a scratch texture of the same shape.
    if (!same_shape(in->scratch_texture, in->raw_texture)) {
        replace(in->scratch_texture,
                mw_gpu_texture_new(in->config.device, mw_gpu_texture_format(in->raw_texture),
                                   in->frame_width, in->frame_height, MW_GPU_STORAGE_PRIVATE));
        if (!in->scratch_texture) return -1;
    }
    // Notes which tiles were filled by copying, for mw_encode_scroll_copy_verify to look up. With
    // 64-pixel tiles a copy to (128, 64) is column 2, row 1, so cell cols + 2 is set.
    if (in->scroll_copy == MW_SCROLL_COPY_VERIFY) {
        const uint32_t cols = mw_tile_columns(in->frame_width, b->tile);
        const uint32_t rows = mw_tile_rows(in->frame_height, b->tile);
        in->copied_map.assign(size_t(cols) * rows, 0);
        for (uint32_t i = 0; i < b->copy_count; ++i) {
            const uint32_t c = b->copies[i].x / b->tile, r = b->copies[i].y / b->tile;
            if (c < cols && r < rows) in->copied_map[size_t(r) * cols + c] = 1;
        }
    }
    // Neighbouring copies are joined into runs, of which there can be at most as many as copies.
    // The gain pass below still works on the single rectangles.
    std::vector<mw_copy_run> runs(b->copy_count);
    const uint32_t n = mw_copy_runs_build(b->copies, b->copy_count, runs.data());
    const int64_t pixels = mw_encode_copy_runs_via_scratch(cb, in->raw_texture, in->scratch_texture,
                                                           runs.data(), n, &in->stage);
    if (pixels < 0) return -1;
    std::vector<mw_gpu_rect> rects(b->copy_count);
    for (uint32_t i = 0; i < b->copy_count; ++i)
        rects[i] = {b->copies[i].x, b->copies[i].y, b->copies[i].w, b->copies[i].h};
    mw_gpu_pipeline *gain = in->warmth_on ? in->warm_gain_rects : in->gain_rects;
    // In a raw-only batch presentation shows the raw picture itself, so the gain pass into the
    // frame is skipped. The frame then lags behind until mw_encode_materialize rebuilds it.
    if (!in->raw_only &&
        mw_tile_stage_encode(&in->stage, cb, MW_STAGE_GAIN, MW_GPU_ENCODER_COMPUTE, [&] {
            return mw_encode_gain_rects(in->config.device, cb, gain, in->raw_texture,
                                        in->frame_texture, in->gain_texture, warmth_of(in),
                                        rects.data(), b->copy_count);
        }) != 0)
        return -1;
    // The completion handlers add to the same statistics from another thread.
    std::lock_guard<std::mutex> lock(in->stats_lock);
    in->stats.scroll_copies += b->copy_count;
    in->stats.scroll_copy_pixels += uint64_t(pixels);
    return int(n);
}

void mw_encode_scroll_copy_verify(mw_tile_intake *in, mw_gpu_command_buffer *cb,
                                  const mw_tile_batch *b) {
    // Compares two versions of a tile that was both copied and sent: the scratch texture still has
    // the copied pixels, while the tile writers have since put the sent pixels into the raw
    // picture. It therefore has to be encoded after the writers.
    if (in->scroll_copy != MW_SCROLL_COPY_VERIFY || !in->copy_diff || !in->raw_texture ||
        !same_shape(in->scratch_texture, in->raw_texture) || !b->copy_count || !b->tile)
        return;
    const uint32_t cols = mw_tile_columns(in->frame_width, b->tile);
    const uint32_t rows = mw_tile_rows(in->frame_height, b->tile);
    if (in->copied_map.size() < size_t(cols) * rows) return;
    std::vector<mw_gpu_rect> rects;
    // Just the tiles that also lie on a copied cell can be compared; the scratch texture has
    // nothing to say about the others.
    for (uint32_t i = 0; i < b->count; ++i) {
        const mw_tile_desc &d = b->descs[i];
        const uint32_t c = d.x / b->tile, r = d.y / b->tile;
        if (c < cols && r < rows && in->copied_map[size_t(r) * cols + c])
            rects.push_back({d.x, d.y, d.w, d.h});
    }
    if (rects.empty()) return;
    // Sixteen bytes a rectangle: x, y, width and height as 32-bit numbers.
    mw_gpu_buffer *buf =
        mw_gpu_buffer_new(in->config.device, rects.size() * 16, MW_GPU_STORAGE_SHARED);
    mw_gpu_buffer *counter = mw_gpu_buffer_new(in->config.device, 4, MW_GPU_STORAGE_SHARED);
    if (buf && counter) {
        std::memcpy(mw_gpu_buffer_contents(buf), rects.data(), rects.size() * 16);
        mw_gpu_dispatch d;
        d.pipeline = in->copy_diff;
        d.textures[0] = in->scratch_texture;
        d.textures[1] = in->raw_texture;
        d.buffers[0] = buf;
        d.buffers[1] = counter;
        // One layer of thread groups for each rectangle, each group 16 x 16 pixels: a 64-pixel
        // tile needs (64 + 15) / 16 = 4 groups in both directions.
        d.groups[0] = d.groups[1] = (b->tile + 15) / 16;
        d.groups[2] = uint32_t(rects.size());
        d.threads[0] = d.threads[1] = 16;
        if (mw_tile_stage_encode(&in->stage, cb, MW_STAGE_VERIFY, MW_GPU_ENCODER_COMPUTE,
                                 [&] { return mw_gpu_encode_compute(cb, &d); }) == 0) {
            // The handler gets a reference of its own, because this function drops its references
            // below, long before the GPU has counted.
            mw_gpu_buffer_retain(counter);
            const uint32_t tiles = uint32_t(rects.size()), sequence = b->sequence;
            mw_gpu_add_completed_handler(cb, [in, counter, tiles,
                                              sequence](mw_gpu_command_buffer *) {
                // The count is read in the completion handler, since it is final only when the GPU
                // has finished the pass.
                const uint32_t differ = *static_cast<uint32_t *>(mw_gpu_buffer_contents(counter));
                mw_gpu_buffer_release(counter);
                {
                    std::lock_guard<std::mutex> lock(in->stats_lock);
                    in->stats.verify_tiles += tiles;
                    in->stats.verify_differ += differ;
                }
                if (differ)
                    std::fprintf(in->log,
                                 "[tile] scroll copy verify: %u px of %u copied tiles differ from "
                                 "their pixels (frame %u)\n",
                                 differ, tiles, sequence);
            });
        }
    }
    mw_gpu_buffer_release(buf);
    mw_gpu_buffer_release(counter);
}

const char *mw_encode_screen_entry(mw_tile_intake *in, mw_gpu_command_buffer *cb,
                                   const mw_tile_batch *b) {
    // Encodes the return from motion: it can save the raw picture into a slot, bring a kept one
    // back, and then refresh the whole shown frame. Null means done or nothing asked; otherwise
    // the text says why the batch must be refused.
    if (!b->has_screen) return nullptr;
    const int64_t t0 = mw_clock_monotonic_ns();
    mw_gpu_texture *raw = in->raw_texture;
    const uint32_t format = raw ? uint32_t(mw_gpu_texture_format(raw)) : 0u;
    if (const char *why = mw_screen_entry_check(&in->kept, b->screen_save, b->screen_restore,
                                                raw ? mw_gpu_texture_width(raw) : 0,
                                                raw ? mw_gpu_texture_height(raw) : 0, format))
        return why;
    mw_gpu_pipeline *gain = in->warmth_on ? in->warm_gain_rects : in->gain_rects;
    if (!gain || !same_shape(raw, in->frame_texture)) return "screen entry without the gain pass";
    const uint32_t w = in->frame_width, h = in->frame_height;
    const uint32_t save = b->screen_save, restore = b->screen_restore;
    if (save < MW_TILE_SCREEN_SLOTS) {
        mw_gpu_texture *&kept = in->kept_textures[save];
        if (!same_shape(kept, raw)) {
            // The unfit texture is let go before memory is measured, so that it does not count
            // against its own replacement.
            replace(kept, nullptr);
            if (!vram_ok(in, uint64_t(w) * h * 4)) {
                // The slot's texture is already gone, so its record must go too; a later restore
                // would otherwise pass the check with nothing to copy from.
                mw_screen_slot_drop(&in->kept, save);
                return "kept screen refused (VRAM below the floor)";
            }
            kept = mw_gpu_texture_new(in->config.device, mw_gpu_format(format), w, h,
                                      MW_GPU_STORAGE_PRIVATE);
            if (!kept) {
                mw_screen_slot_drop(&in->kept, save);
                return "allocation";
            }
        }
        // Saving comes before restoring, which overwrites the very raw picture being saved.
        if (mw_tile_stage_encode(&in->stage, cb, MW_STAGE_KEPT_SCREEN, MW_GPU_ENCODER_BLIT, [&] {
                return mw_gpu_encode_copy_texture(cb, raw, 0, 0, w, h, kept, 0, 0);
            }) != 0)
            return "allocation";
    }
    // With no slot named the raw picture stays as it is: motion was drawn into the shown frame
    // alone, so it still has the picture from before the motion.
    if (restore < MW_TILE_SCREEN_SLOTS &&
        mw_tile_stage_encode(&in->stage, cb, MW_STAGE_KEPT_SCREEN, MW_GPU_ENCODER_BLIT, [&] {
            return mw_gpu_encode_copy_texture(cb, in->kept_textures[restore], 0, 0, w, h, raw, 0,
                                              0);
        }) != 0)
        return "allocation";
    // The shown frame still has motion pixels, so the gain pass covers the whole picture and not
    // just the tiles of this batch.
    const mw_gpu_rect whole{0, 0, w, h};
    if (mw_tile_stage_encode(&in->stage, cb, MW_STAGE_GAIN, MW_GPU_ENCODER_COMPUTE, [&] {
            return mw_encode_gain_rects(in->config.device, cb, gain, raw, in->frame_texture,
                                        in->gain_texture, warmth_of(in), &whole, 1);
        }) != 0)
        return "allocation";
    // The slot is recorded as filled after all the encoding has worked, so a failure above does
    // not leave it marked with this picture.
    if (save < MW_TILE_SCREEN_SLOTS) mw_screen_slot_keep(&in->kept, save, w, h, format);
    // Raw picture and frame are complete again, so scroll copies and patches may follow, even in
    // this same batch.
    in->whole_frame_seen = true;
    static const char *const kSlots[] = {"slot 0", "slot 1", "slot 2"};
    static const char *const kBack[] = {", back to slot 0", ", back to slot 1", ", back to slot 2"};
    std::fprintf(in->log,
                 "[tile] screen entry (frame %u): %s%s%s, %u tiles on top (%.1f ms to encode)\n",
                 b->sequence, save < 3 ? "kept the picture before the motion in " : "",
                 save < 3 ? kSlots[save] : "",
                 restore < 3 ? kBack[restore] : ", back to the picture before the motion", b->count,
                 double(mw_clock_monotonic_ns() - t0) / 1e6);
    return nullptr;
}

// ---- the batch apply --------------------------------------------------------------------------

const char *mw_tile_apply_batch(mw_tile_intake *in, mw_tile_batch *b, size_t payload_bytes,
                                double arrival) {
    // A null answer means the batch was taken; otherwise the text is the reason for refusing it,
    // which the two packet entries log and count.
    if (!in || !b) return "no presenter";
    // Content is gathered over all bands of a frame: if band 0 brings tiles and the last band is
    // empty, the frame handed over still counts as new content.
    if (b->sequence != in->content_sequence) {
        in->content_sequence = b->sequence;
        in->content_seen = false;
    }
    in->content_seen = in->content_seen || b->count || b->copy_count || b->patch_count ||
                       b->residual_count || b->video || b->has_screen;
    if (b->patch_count && (in->config.fs_colour || in->config.fs_colour_check) && !in->pool.fs_pool)
        return "near-copy patches, but this frame store does not apply them yet";
    // A warmth change takes effect at the first band of a whole frame (a motion picture covers
    // the whole frame), never between the bands of one frame.
    if (mw_warmth_refresh_begin(&in->warmth_refresh, b->sequence,
                                (b->flags & MW_TILE_FLAG_FULL) || b->video,
                                (b->flags & MW_TILE_FLAG_MORE_BANDS) != 0)) {
        // An inactive refresh is treated as warmth 0.
        const double applied = in->warmth_refresh.active ? in->warmth_refresh.applied : 0;
        const mw_warmth_gains_rgb g = mw_warmth_gains(applied);
        mw_tile_set_warmth_gains(in, float(g.r), float(g.g), float(g.b));
        mw_warmth_log_applied(in->log, applied);
    }
    // A live pool with motion enabled draws motion pictures itself; the frame textures below are
    // not used for them.
    if (b->video && in->pool.fs_pool && in->pool.pool_motion && in->pool.pool_live)
        return mw_pool_motion_frame(in, b, payload_bytes, arrival);
    if (in->pool.fs_pool) {
        bool handled = false;
        // The pool may decline a batch by leaving handled false. The batch then goes on below
        // through the compatibility path, and the pool's answer is ignored.
        const char *why = mw_pool_apply(in, b, payload_bytes, arrival, &handled);
        if (handled) return why;
    }
    const int64_t receive_us = perf_now_us();
    const bool full = (b->flags & MW_TILE_FLAG_FULL) != 0;

    // A failed write of the compatibility writer left its picture unknown: only a whole frame
    // that copies nothing from it can go on.
    if (in->pool.pool_bounded && in->pool.pool_gpu_error.load()) {
        if (!full || b->copy_count) return "pool compatibility GPU error requires full seed";
        const mw_tile_quiet_scope quiet(in->config.ops);
        // The error stays pending: the next whole frame tries again.
        if (quiet.busy()) return mw_tile_presentation_busy;
        in->whole_frame_seen = false;
        drop_raw_map(in);
        in->pool.pool_gpu_error.store(0);
    }

    // Colour space of the drawing layer.
    const bool p3 = (b->flags & MW_TILE_FLAG_P3) != 0;
    if (p3 != in->colour_space_p3) {
        if (in->config.ops.set_colour_space)
            in->config.ops.set_colour_space(in->config.ops.ctx, p3);
        in->colour_space_p3 = p3;
        std::fprintf(in->log, "[tile] colour space %s\n", p3 ? "Display P3" : "sRGB");
    }
    if (const char *why = entry_checks(in, b)) return why;
    // Copies and patches build on pixels already in the picture, which the failed rebuild left
    // incomplete, so even a whole frame is accepted only without them.
    if (in->whole_frame_owed && (!full || b->copy_count || b->patch_count))
        return "whole frame owed after a failed rebuild";

    // The frame turns deep with a whole frame that has deep tiles, provided the deep pipeline is
    // configured. From then on it stays deep here, so a single 8-bit frame does not cause a
    // re-make.
    const bool deep = in->frame_deep || (full && b->deep && in->config.deep_copy_pipeline);
    const bool remake = !in->frame_texture || in->frame_width != b->width ||
                        in->frame_height != b->height || in->frame_deep != deep;
    // Copies and patches need a whole frame; a re-made picture has none yet.
    const bool whole = in->whole_frame_seen && !remake;
    if (b->copy_count && !whole) return "scroll copies before a whole frame";
    // Patches are also possible when this batch's own screen entry brings a complete picture back
    // first. The entry is only checked here, ahead of time; mw_encode_screen_entry carries it out
    // later.
    if (b->patch_count && !whole) {
        bool restore_ok = false;
        if (b->has_screen && in->raw_texture && !remake)
            restore_ok = !mw_screen_entry_check(
                &in->kept, b->screen_save, b->screen_restore, mw_gpu_texture_width(in->raw_texture),
                mw_gpu_texture_height(in->raw_texture), mw_gpu_texture_format(in->raw_texture));
        if (!restore_ok) return "near-copy patches before a whole frame";
    }

    // Stage and decode before any texture is re-made: a batch that fails here leaves the
    // picture as it was.
    if (mw_tile_staging_ensure(&in->staging, in->config.device, in->in_flight,
                               in->config.slot_wait_ns,
                               size_t(std::max<uint64_t>(b->decoded_bytes, 4)),
                               size_t(std::max(1u, b->count)) * sizeof(mw_tile_desc)) != 0)
        return "allocation";
    // Growing the ring waits for all slots. Done after take_slot it would wait for the slot this
    // batch holds itself and time out.
    if (!b->video && residual_ring_ensure(in, b) != 0) return "allocation";
    int64_t waited_us = 0;
    if (!take_slot(in, &waited_us)) {
        std::fprintf(in->log,
                     "[tile] no in-flight slot freed within %" PRId64 " ms; batch refused\n",
                     in->config.slot_wait_ns / MW_NS_PER_MS);
        return "in-flight slot timeout";
    }
    {
        std::lock_guard<std::mutex> lock(in->stats_lock);
        add_latency(in->stats.staging_wait, waited_us);
    }
    bool slot_held = true;
    // Can be called more than once, since it signals just while the slot is still ours. After the
    // completion handler is added the slot belongs to the handler.
    auto give_back = [&] {
        if (slot_held) mw_semaphore_signal(in->in_flight);
        slot_held = false;
    };
    // The set is free now but not marked as busy until shortly before the commit. The failure
    // exits in between give back the slot and need no step for the set.
    const int set = mw_tile_staging_pick(in);
    mw_gpu_buffer *pixels = in->staging.pixels[set];
    mw_gpu_buffer *descs = in->staging.descs[set];
    if (mw_tile_decode(b, static_cast<uint8_t *>(mw_gpu_buffer_contents(pixels)),
                       mw_gpu_buffer_length(pixels), &in->decode, in->config.dispatch,
                       in->config.decode_tasks) != 0) {
        give_back();
        return "decompress";
    }
    // The codes are read from the decoded pixels in staging memory, so nothing has to be read back
    // from the GPU.
    if (in->pool.latency_probe.load() && !b->video)
        read_probe_codes(in, b, static_cast<const uint8_t *>(mw_gpu_buffer_contents(pixels)),
                         mw_gpu_buffer_length(pixels));

    if (remake) {
        if (const char *why = remake_frame(in, b, deep)) {
            give_back();
            return why;
        }
    }
    // Follows the re-make, because the raw picture has to match the size and depth of the frame
    // texture now in force.
    if (const char *why = ensure_raw(in)) {
        give_back();
        return why;
    }
    if (!b->video && mw_residual_prepare(in, b) != 0) {
        give_back();
        return "allocation";
    }
    if (in->residual_on && !b->video) {
        // Checked after mw_residual_prepare, which may just have started a fresh history: the
        // batch's residuals are judged against the history that will really be used.
        if (const char *why = mw_residual_check(&in->grid, b)) {
            mw_residual_reject_log(&in->grid, b, &in->grid.rejects_logged, in->log);
            give_back();
            return why;
        }
    }
    note_bands(in, b);

    mw_gpu_command_buffer *cb = mw_gpu_command_buffer_new(in->config.queue);
    if (!cb) {
        give_back();
        return in->pool.fs_pool ? "pool compatibility command rejected" : "allocation";
    }
    // The batch's stage-trace record: its samples go in while the encoders are made.
    const mw_tile_present_ops &ops = in->config.ops;
    void *stage = nullptr;
    if (ops.stage_begin) {
        uint64_t tile_pixels = 0, copy_pixels = 0;
        for (uint32_t i = 0; i < b->count; ++i)
            tile_pixels += uint64_t(b->descs[i].w) * b->descs[i].h;
        for (uint32_t i = 0; i < b->copy_count; ++i)
            copy_pixels += uint64_t(b->copies[i].w) * b->copies[i].h;
        stage =
            ops.stage_begin(ops.ctx, b->sequence, in->frame_generation, tile_pixels, copy_pixels);
    }
    // Every encoder of this batch samples into its record; none outside it.
    struct StageScope {
        mw_tile_stage_samples &current;
        ~StageScope() { current = {}; }
    } stage_scope{in->stage};
    in->stage = {&ops, stage};
    const mw_tile_stage_samples *samples = &in->stage;
    auto sampled = [&](uint32_t kind, auto encode) {
        return mw_tile_stage_encode(samples, cb, kind, MW_GPU_ENCODER_COMPUTE, encode);
    };
    // The way out once the command buffer exists. The trace record is attached to no command
    // buffer, raw_only is cleared so it does not reach the next batch, and the slot goes back here
    // because no completion handler will run.
    auto fail = [&](const char *why) {
        in->raw_only = 0;
        if (stage && ops.stage_attach) ops.stage_attach(ops.ctx, stage, nullptr, 0);
        mw_gpu_command_buffer_release(cb); // never committed: nothing of it runs
        give_back();
        return why;
    };
    // Null without scroll copy, which also selects the writers that touch the shown frame alone.
    mw_gpu_texture *raw = in->scroll_copy != MW_SCROLL_COPY_OFF ? in->raw_texture : nullptr;

    // Fills the warmth table in the same command buffer, ahead of the writers that read it. The
    // 1024 steps are split by what the pipeline allows: with at most 512 threads a group there are
    // (1024 + 511) / 512 = 2 groups.
    if (lut_in_use(in) && in->lut_pending) {
        mw_gpu_dispatch d;
        d.pipeline = in->lut_fill;
        d.buffers[0] = in->lut;
        const float gains[4] = {in->warmth[0], in->warmth[1], in->warmth[2], 0};
        mw_gpu_dispatch_set_bytes(&d, 1, gains, 16);
        const uint32_t group = std::min(1024u, mw_gpu_pipeline_max_threads(in->lut_fill));
        d.groups[0] = (1024 + group - 1) / group;
        d.threads[0] = group;
        if (sampled(MW_STAGE_LUT, [&] { return mw_gpu_encode_compute(cb, &d); }) != 0)
            return fail("allocation");
        in->lut_pending = false;
    }
    // The colour profile: a batch that may go to the raw picture only skips the gain passes
    // over its copies, and presentation shows the raw picture with its colour; any other batch
    // first has the frame rebuilt from the raw picture when raw-only batches left it behind.
    in->raw_only = 0;
    mw_raw_only_flags raw_flags{};
    if (in->config.fs_colour && ops.raw_only_flags && ops.raw_only_flags(ops.ctx, &raw_flags))
        in->raw_only = uint32_t(mw_raw_only_decide(in, &in->raw_map, b, raw_flags));
    const bool rebuild = !in->raw_only && mw_raw_pending(in);
    if (rebuild && mw_tile_stage_encode(samples, cb, MW_STAGE_GAIN, MW_GPU_ENCODER_COMPUTE,
                                        [&] { return mw_encode_materialize(in, cb); }) != 0)
        return fail("allocation");
    // Comes before copies, tiles and patches, which belong on top of the picture that the entry
    // brings back.
    if (const char *why = mw_encode_screen_entry(in, cb, b)) return fail(why);
    if (!b->video) mw_screen_slot_keep(&in->kept, MW_TILE_NO_SLOT, 0, 0, 0); // clears the mark
    // Residual tiles refer to the exact picture as the previous batch left it. Their bases are set
    // aside now, before the scroll copies below move pixels inside that picture.
    if (in->residual_on && b->residual_count &&
        mw_tile_stage_encode(samples, cb, MW_STAGE_RESIDUAL_BASE, MW_GPU_ENCODER_BLIT, [&] {
            return mw_encode_residual_base_copies(cb, in->exact, in->before, b);
        }) != 0)
        return fail("allocation");
    if (mw_encode_raw_scroll_copies(in, cb, b) < 0) return fail("allocation");
    // The exact picture has to follow the same moves as the raw one, or later residuals would be
    // added to pixels from the wrong place.
    if (in->residual_on && b->copy_count) {
        std::vector<mw_copy_run> runs(b->copy_count);
        const uint32_t n = mw_copy_runs_build(b->copies, b->copy_count, runs.data());
        if (mw_encode_copy_runs_via_scratch(cb, in->exact, in->exact_copy, runs.data(), n,
                                            samples) < 0)
            return fail("allocation");
    }
    uint32_t ring_taken = 0;
    size_t ring_offset = 0;
    if (in->residual_on && b->count) {
        // The ring has one slice for each staging set. A full count means the GPU may still be
        // reading the slice that would be written next.
        if (in->residual_outstanding.load() >= MW_STAGING_SETS) return fail("metadata ring full");
        in->residual_outstanding.fetch_add(1);
        ring_taken = 1;
        // Slices are used in turn: with index 2 and 1024-byte slices the records begin at byte
        // 2048.
        ring_offset = in->residual_next * in->residual_slice;
        in->residual_next = (in->residual_next + 1) % MW_STAGING_SETS;
        auto *records = reinterpret_cast<Residual *>(
            static_cast<uint8_t *>(mw_gpu_buffer_contents(in->residual_ring)) + ring_offset);
        // The kernels expect one record for each tile, so a batch without residual data writes
        // zeroed records over whatever the slice held before.
        for (uint32_t i = 0; i < b->count; ++i)
            records[i] = b->residuals ? Residual{b->residuals[i].base, b->residuals[i].dx,
                                                 b->residuals[i].dy}
                                      : Residual{0, 0, 0};
    }
    // Gives the ring entry back, from the completion handler or on a failure. The loop lowers the
    // count atomically but not below zero, and a batch that took no entry changes nothing.
    auto ring_back = [in, ring_taken] {
        if (!ring_taken) return;
        int32_t v = in->residual_outstanding.load();
        while (v > 0 && !in->residual_outstanding.compare_exchange_weak(v, v - 1)) {
        }
    };
    mw_writer_extras extras;
    extras.raw = raw;
    extras.warmth = warmth_of(in);
    extras.lut = lut_in_use(in) ? in->lut : nullptr;
    extras.warm_codes = in->warmth_on ? in->warm_codes : nullptr;
    mw_gpu_pipeline *writer = choose_writer(in, raw != nullptr);
    int rc = 0;
    if (!in->residual_on) {
        if (b->count) // no tiles, no encoder: nothing to sample
            rc = sampled(MW_STAGE_WRITE, [&] {
                return mw_encode_write_tiles(b, cb, writer, descs, pixels, in->frame_texture,
                                             in->gain_texture, extras);
            });
    } else if (b->count) {
        // The residual encoders are given buffers and a count but not the batch, so the tile
        // descriptions have to be in the staging buffer beforehand.
        std::memcpy(mw_gpu_buffer_contents(descs), b->descs,
                    size_t(b->count) * sizeof(mw_tile_desc));
        // The fused writer does the exact picture and the shown frame in one pass. Otherwise two
        // passes are needed in this order, since the second reads the exact picture the first has
        // written.
        if (in->fused) {
            rc = sampled(MW_STAGE_WRITE, [&] {
                return mw_encode_write_tiles_residual(
                    cb, writer, pixels, descs, in->residual_ring, ring_offset, in->frame_texture,
                    in->gain_texture, in->exact, in->before, extras, b->count);
            });
        } else {
            rc = sampled(MW_STAGE_EXACT, [&] {
                return mw_encode_exact_tiles(cb, in->exact_tiles, pixels, descs, in->residual_ring,
                                             ring_offset, in->before, in->exact, b->tile, b->count);
            });
            if (rc == 0)
                rc = sampled(MW_STAGE_WRITE, [&] {
                    return mw_encode_write_tiles_exact(cb, writer, pixels, descs, in->frame_texture,
                                                       in->gain_texture, in->exact, extras,
                                                       b->count);
                });
        }
    }
    if (rc != 0) {
        ring_back();
        return fail("allocation");
    }
    if (b->video) {
        mw_gpu_pipeline *video =
            mw_tile_video_pipeline(in, static_cast<const mw_video_picture *>(b->video),
                                   in->frame_width, in->frame_height, in->warmth_on);
        // A motion picture is drawn into the shown frame alone, at the frame's size.
        if (sampled(MW_STAGE_MOTION, [&] {
                return mw_encode_video_planes(
                    cb, video, static_cast<const mw_video_picture *>(b->video), in->frame_texture,
                    in->gain_texture, warmth_of(in), in->frame_width, in->frame_height);
            }) != 0) {
            ring_back();
            return fail("motion frame");
        }
        // The raw picture still holds what was there before the motion: a screen entry may
        // keep it. Copies need a whole frame again.
        in->kept.before_motion = in->raw_texture && in->whole_frame_seen ? 1 : 0;
        // The raw picture no longer matches what is shown, so a copy from it would bring back old
        // pixels.
        in->whole_frame_seen = false;
        // The exact picture does not contain the motion frame, so residuals against it would be
        // wrong; the history starts over with the tiles that follow.
        if (in->residual_on && in->grid.cells) residual_reset(in, "motion frame");
    }
    // Patches follow the scroll copies, so that they correct the copied pixels instead of being
    // overwritten by them.
    if (mw_encode_patches(b, in->config.device, cb, in->patch_raw,
                          in->warmth_on ? in->warm_gain_codes : in->gain_codes, raw,
                          in->frame_texture, in->gain_texture, warmth_of(in), in->frame_deep,
                          in->raw_only != 0, samples) != 0) {
        ring_back();
        return fail("allocation");
    }
    if (in->config.fs_colour_check) mw_raw_map_update(in, &in->raw_map, b);

    mw_encode_scroll_copy_verify(in, cb, b);
    // The state of the picture changes here, after the last step that can fail, so a refused whole
    // frame does not count as one.
    if (full) in->whole_frame_owed = false;
    if (full && raw) in->whole_frame_seen = true;
    if (full && !in->scroll_copy) in->whole_frame_seen = true;
    // The in-flight slot and the ring entry come back when the GPU is done, failed or not.
    mw_semaphore *sem = in->in_flight;
    const int32_t band = mw_tile_band_index(in, b);
    const bool middle = (b->flags & MW_TILE_FLAG_MORE_BANDS) != 0;
    const uint32_t sequence = b->sequence;
    // Taken just before the commit, so the trace can tell the time spent waiting for the GPU from
    // the time spent running.
    const double commit_s = double(mw_clock_monotonic_ns()) / 1e9;
    const bool bounded = in->pool.pool_bounded;
    // Marked before the handler exists that clears the mark, so the clearing cannot come first.
    mw_tile_staging_hold(in, set);
    // The values are captured by copy because the batch may be freed long before the GPU is done.
    // The semaphore is captured by itself: signalling it is the handler's last act, after which
    // mw_tile_intake_destroy may free the intake.
    mw_gpu_add_completed_handler(cb, [in, sem, ring_back, middle, sequence, band, commit_s, bounded,
                                      set](mw_gpu_command_buffer *done) {
        if (mw_gpu_command_buffer_status(done) != MW_GPU_STATUS_COMPLETED) {
            in->raw_map.invalid.store(true); // the raw picture's pixels are unknown now
            if (bounded) in->pool.pool_gpu_error.store(1);
        }
        if (middle) mw_trace_pool_write(in, sequence, band, done, commit_s);
        ring_back();
        // The set is freed before the slot is signalled, so whoever is waiting for the slot finds
        // a set to use.
        mw_tile_staging_done(in, set);
        mw_semaphore_signal(sem);
    });
    // From here the handler returns the slot; give_back must not signal it a second time.
    slot_held = false;
    // The buffer is committed from here on, whatever follows.
    if (in->raw_only)
        mw_raw_pending_keep(in);
    else if (rebuild)
        mw_raw_materialized(in);
    // Marks the end of the CPU work on this batch; together with receive_us it goes to
    // presentation.
    const int64_t apply_us = perf_now_us();
    {
        std::lock_guard<std::mutex> lock(in->stats_lock);
        in->stats.batches++;
        in->stats.tiles += b->count;
        in->stats.bgra += b->bgra;
        in->stats.nv12 += b->nv12;
        in->stats.deep += b->deep;
        in->stats.payload_bytes += payload_bytes;
        in->stats.decoded_bytes += b->decoded_bytes;
    }
    // A middle band is committed at once and not presented; the last band of the frame brings the
    // hand-over. Presentation is told before the commit that the frame texture is about to be
    // written.
    if (b->flags & MW_TILE_FLAG_MORE_BANDS) {
        if (stage && ops.stage_attach) ops.stage_attach(ops.ctx, stage, cb, band);
        if (ops.frame_overwrite) ops.frame_overwrite(ops.ctx);
        mw_gpu_commit(cb);
        mw_gpu_command_buffer_release(cb);
        mw_residual_history_note(in, b);
        in->raw_only = 0;
        return nullptr;
    }
    // Last band: the residual history takes it here (the ready path does not know it).
    if (!b->video) mw_residual_history_note(in, b);
    // The arguments -1 and 0 stand for no pool slot and no ticket, as this path draws into the
    // frame texture. The command buffer is still uncommitted here, and committing it is left to
    // the receiver of the frame.
    mw_tile_hand_over(in, b, payload_bytes, cb, -1, 0, arrival, receive_us, apply_us, band, stage);
    // Cleared after the hand-over, which copies the value into the ready frame.
    in->raw_only = 0;
    mw_gpu_command_buffer_release(cb);
    return nullptr;
}

// Numbers the bands of a frame from 0: three bands of sequence 7 get 0, 1 and 2, and the first of
// sequence 8 gets 0 again. It has to be called once for each applied band. band_known makes the
// first band start a frame even when its sequence equals the initial value.
int32_t mw_tile_band_index(mw_tile_intake *in, const mw_tile_batch *b) {
    if (!in->band_known || b->sequence != in->band_sequence) {
        in->band_known = true;
        in->band_sequence = b->sequence;
        in->band_index = 0;
    } else {
        in->band_index++;
    }
    return int32_t(in->band_index);
}

void mw_trace_pool_write(mw_tile_intake *in, uint32_t sequence, int32_t band,
                         mw_gpu_command_buffer *cb, double commit_s) {
    // Writes one trace line about a finished band, with its run time and its wait before running;
    // called from the completion handler, where the GPU times are known.
    if (!in || !in->config.ops.trace_line) return;
    const double start = mw_gpu_gpu_start_time(cb), end = mw_gpu_gpu_end_time(cb);
    // A start time of 0 means the GPU reported none, so 0 is written instead of a meaningless
    // difference. Committed at 10.000 s, started at 10.002 and ended at 10.005 gives 3 ms of run
    // time and 2 ms of wait.
    const double gpu_ms = start > 0 ? (end - start) * 1000.0 : 0;
    const double wait_ms =
        start > 0 && commit_s > 0 ? std::max(0.0, (start - commit_s) * 1000.0) : 0;
    char line[160];
    std::snprintf(line, sizeof line, "R,%u,%.2f,%.3f,%.3f,%u\n", sequence,
                  double(mw_clock_wall_ns()) / 1e6, gpu_ms, wait_ms, uint32_t(band));
    in->config.ops.trace_line(in->config.ops.ctx, line);
}

void mw_tile_hand_over(mw_tile_intake *in, const mw_tile_batch *b, size_t payload_bytes,
                       mw_gpu_command_buffer *cb, int32_t slot, uint64_t ticket, double arrival,
                       int64_t receive_us, int64_t apply_us, int32_t trace_tag, void *stage) {
    // Both clocks are read together, so the wall-clock age of the capture can be carried over to
    // the media clock.
    const double now = media_now(in);
    const int64_t wall_ns = mw_clock_wall_ns();
    mw_tile_ready_frame ready{};
    ready.batch = b;
    ready.payload_bytes = payload_bytes;
    ready.cb = cb;
    ready.slot = slot;
    ready.ticket = ticket;
    ready.arrival = arrival;
    // The capture time comes on the wall clock, so its age is subtracted from the media time: at
    // media time 500.00 a frame captured 20 ms ago is placed at 499.98. Zero means the batch
    // brought no capture time.
    ready.capture_media = b->capture_ns ? now - double(wall_ns - int64_t(b->capture_ns)) / 1e9 : 0;
    ready.gpu_estimate = 0;
    ready.schedule_delay = NAN;
    ready.receive_us = receive_us;
    ready.apply_us = apply_us;
    // A gap: the previous capture is known, earlier, and more than 25 ms before this one.
    const bool gap = in->last_capture_ns && b->capture_ns > in->last_capture_ns &&
                     b->capture_ns - in->last_capture_ns > 24999999;
    ready.pending = {1, gap ? 1 : 0, b->sequence, arrival};
    ready.trace_tag = trace_tag;
    ready.stage = stage;
    ready.raw_only = int32_t(in->raw_only);
    // The gathered flag is valid just for the sequence it was gathered for; a frame with another
    // sequence counts as new content, so it is not taken for a repeat.
    ready.new_content = in->content_sequence == b->sequence ? in->content_seen : true;
    in->last_capture_ns = b->capture_ns;
    // Presentation receives the command buffer uncommitted. Without a frame_ready function it is
    // committed here, or the completion handler would not run and the slot would stay taken.
    if (in->config.ops.frame_ready) {
        in->config.ops.frame_ready(in->config.ops.ctx, &ready);
    } else {
        if (stage && in->config.ops.stage_attach)
            in->config.ops.stage_attach(in->config.ops.ctx, stage, cb, trace_tag);
        mw_gpu_commit(cb);
    }
}

// Takes one tile packet from parsing to the hand-over. It answers 0 when the packet was applied
// and -1 when it was refused; the batch it builds is freed on both ways out.
int mw_tile_take_packet(mw_tile_intake *in, const uint8_t *payload, size_t length) {
    if (!in) return -1;
    const int64_t wall_ns = mw_clock_wall_ns();
    const double now = media_now(in);
    const double arrival = now;
    mw_tile_batch batch{};
    // The common way out for a refused packet: a frame that was arriving in bands is given up, the
    // batch is freed, and the refusal is counted and logged.
    auto reject = [&](const char *why) {
        in->bands_arriving.store(0);
        mw_tile_batch_free(&batch);
        {
            std::lock_guard<std::mutex> lock(in->stats_lock);
            in->stats.rejected_packets++;
        }
        std::fprintf(in->log, "[tile] rejected packet: %s\n", why);
        return -1;
    };
    if (const char *why = mw_tile_parse(payload, length, &batch)) return reject(why);

    const int64_t wall_ms = wall_ns / MW_NS_PER_MS;
    {
        std::lock_guard<std::mutex> lock(in->stats_lock);
        // Capture and arrival are wall-clock times of two machines, so the result includes the
        // difference between their clocks and can be negative.
        add_latency(in->stats.arrival_latency,
                    (wall_ms - int64_t(batch.capture_ns / 1000000)) * 1000);
    }
    const bool last = !(batch.flags & MW_TILE_FLAG_MORE_BANDS);
    if (in->config.ops.trace_line) {
        const double band_ms = double(wall_ns) / 1e6 - (now - arrival) * 1000.0;
        mw_tile_arrival_acc &a = in->arrival_acc;
        // Sums up the bands of one frame so that it gives a single line at its last band. A new
        // sequence starts the sums again, so a frame whose last band did not arrive is dropped
        // without a line.
        if (!a.open || a.sequence != batch.sequence)
            a = {1, batch.sequence, band_ms, 0, 0, 0, 0, 0, 0};
        a.bytes += length;
        a.tiles += batch.count;
        a.bgra += batch.bgra;
        a.nv12 += batch.nv12;
        a.deep += batch.deep;
        a.copies += batch.copy_count;
        if (last) {
            char line[256];
            std::snprintf(line, sizeof line, "A,%u,%.3f,%.2f,%.2f,%llu,%u,%u,%u,%u,%u\n",
                          batch.sequence, double(batch.capture_ns) / 1e6, a.first_arrival_ms,
                          band_ms, (unsigned long long)a.bytes, a.tiles, a.bgra, a.nv12, a.deep,
                          a.copies);
            in->config.ops.trace_line(in->config.ops.ctx, line);
            a.open = 0;
        }
    }
    {
        mw_tile_large_acc &l = in->large_acc;
        // Tiles are added up over the bands as well, because a large change may be spread over
        // several packets that look small by themselves.
        if (!l.open || l.sequence != batch.sequence) l = {1, batch.sequence, 0};
        l.tiles += batch.count;
        if (last) {
            const uint32_t tile = batch.tile ? batch.tile : 64;
            // The number of tiles in a full picture, for judging the share that changed: 1920 x
            // 1280 with 64-pixel tiles gives 30 * 20 = 600.
            const uint32_t grid =
                mw_tile_columns(batch.width, tile) * mw_tile_rows(batch.height, tile);
            if (in->config.ops.batch_is_large &&
                in->config.ops.batch_is_large(in->config.ops.ctx, l.tiles, grid))
                in->large_capture_ms.store(double(batch.capture_ns) / 1e6);
            l.open = 0;
        }
    }
    if (batch.capture_ns) {
        const double age = double(wall_ns - int64_t(batch.capture_ns)) / 1e9;
        const double period = in->config.refresh_period > 0 ? in->config.refresh_period : 1.0 / 60;
        // Late means older than one and a half refresh periods, which is 25 ms at the default of
        // 60 Hz. A capture time of 0 is skipped above, as its age would mean nothing.
        if (std::isfinite(age) && age > 1.5 * period) {
            std::lock_guard<std::mutex> lock(in->stats_lock);
            in->stats.late_packets++;
        }
    }
    // exchange tells whether a frame was already arriving, so the start time is that of its first
    // band and later bands leave it alone.
    if (!last && in->bands_arriving.exchange(1) == 0) in->band_started.store(now);

    const char *why = mw_tile_apply_batch(in, &batch, length, arrival);
    // The frame is no longer arriving once its last band is in or one of its bands has failed.
    if (last || why) in->bands_arriving.store(0);
    if (why) return reject(why);
    // The probe's top and bottom codes of one finished frame should tell the same time; a
    // difference means the frame was shown torn.
    if (last && in->pool.latency_probe.load() && in->probe_fresh) {
        in->probe_fresh = 0;
        // Both edges are needed: a frame that changed just one of them has nothing to compare and
        // is not counted.
        if (in->probe_top_ms && in->probe_bottom_ms) {
            std::lock_guard<std::mutex> lock(in->stats_lock);
            in->stats.probe_compares++;
            if (in->probe_top_ms != in->probe_bottom_ms) in->stats.probe_mismatches++;
        }
        in->probe_top_ms = in->probe_bottom_ms = 0; // the next frame's codes stand alone
    }
    mw_tile_batch_free(&batch);
    return 0;
}

mw_gpu_pipeline *mw_tile_video_pipeline(mw_tile_intake *in, const mw_video_picture *picture,
                                        uint32_t width, uint32_t height, bool warm) {
    // The sharp kernel is for enlarging: the setting must be on and the frame larger than the
    // picture in at least one direction and smaller in neither. A 1280 x 720 picture in a 2560 x
    // 1440 frame uses it; at equal size the plain kernel does.
    const bool sharp = mw_intake_motion_scale(in->config.motion_scale) && picture &&
                       width >= picture->width && height >= picture->height &&
                       (width > picture->width || height > picture->height);
    mw_gpu_pipeline *&p = sharp ? (warm ? in->warm_write_video_sharp : in->write_video_sharp)
                                : (warm ? in->warm_write_video : in->write_video);
    // Built on first use and kept in the slot of its kind. The result is null when the kernel
    // cannot be built, and the next call tries again.
    if (!p)
        p = mw_tile_build_pipeline(in->config.device,
                                   warm ? MW_SRC_WRITER_WARM : MW_SRC_WRITER_PLAIN,
                                   sharp ? "write_video_sharp" : "write_video", nullptr);
    return p;
}

int mw_tile_take_motion_frame(mw_tile_intake *in, const mw_video_picture *picture,
                              uint32_t sequence, uint64_t capture_ns, uint8_t flags,
                              size_t payload_bytes, int64_t arrival_us) {
    // Wraps a decoded motion picture in a batch without tiles and sends it down the same road as
    // tile packets. The picture stays the caller's: the batch just points to it and is not freed
    // here.
    if (!in || !picture) return -1;
    const double now = media_now(in);
    const int64_t mono_us = mw_clock_monotonic_ns() / MW_NS_PER_US;
    // The batch takes its geometry from the held picture, so a motion frame cannot be the first
    // thing shown.
    const bool picture_exists =
        (in->frame_texture || in->pool.pool_live) && in->frame_width && in->frame_height;
    const char *why = nullptr;
    if (!picture_exists) {
        why = "motion frame before a whole frame";
    } else {
        mw_tile_batch batch{};
        batch.width = in->frame_width;
        batch.height = in->frame_height;
        // Uses the tile size already in force, so that note_bands does not see a change of
        // geometry and start its history again; 64 is used when no size is known yet.
        batch.tile = in->pool.pool_live      ? in->pool.tile
                     : in->bands.band_height ? in->bands.band_height
                                             : 64;
        batch.sequence = sequence;
        // Just the colour space flag is passed on. Without the flags for a whole frame and for
        // more bands, the batch counts as a complete last band and is handed over at once.
        batch.flags = flags & MW_TILE_FLAG_P3;
        batch.capture_ns = capture_ns;
        batch.video = const_cast<mw_video_picture *>(picture);
        if (capture_ns) {
            const int64_t wall_ns = mw_clock_wall_ns();
            std::lock_guard<std::mutex> lock(in->stats_lock);
            add_latency(in->stats.arrival_latency,
                        (wall_ns / MW_NS_PER_MS - int64_t(capture_ns / 1000000)) * 1000);
            const double age = double(wall_ns - int64_t(capture_ns)) / 1e9;
            const double period =
                in->config.refresh_period > 0 ? in->config.refresh_period : 1.0 / 60;
            if (std::isfinite(age) && age > 1.5 * period) in->stats.late_packets++;
        }
        // Motion is treated as a large change without asking batch_is_large, since it redraws the
        // whole frame.
        in->large_capture_ms.store(double(capture_ns) / 1e6);
        // The arrival was taken on the monotonic clock and is moved to the media clock by its age:
        // 4000 us ago becomes the present media time minus 0.004 s.
        why = mw_tile_apply_batch(in, &batch, payload_bytes,
                                  now - double(mono_us - arrival_us) / 1e6);
    }
    if (!why) return 0;
    {
        std::lock_guard<std::mutex> lock(in->stats_lock);
        in->stats.rejected_packets++;
    }
    std::fprintf(in->log, "[tile] rejected packet: %s\n", why);
    return -1;
}
