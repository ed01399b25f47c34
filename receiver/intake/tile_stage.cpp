/*
 * Takes a parsed batch from CPU memory to recorded GPU passes. Tiles are decoded in parallel into
 * mapped staging memory, after which the encode functions bind that memory, the tile descriptors
 * and the textures to the slots the writer kernels read. Staging must be large enough before
 * decoding starts, and decoding must have succeeded before a pass over its pixels is committed.
 * The encoders only record into the caller's command buffer, never commit it, and return 0 at once
 * when there is nothing to draw.
 */
#include "receiver/intake/tile_stage.h"

#include "platform/dispatch/dispatch.h"
#include "receiver/intake/tile_lz4.h"
#include "receiver/intake/tile_writers.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

// Widening to 64 bits before multiplying keeps w times h from wrapping at 32 bits. A 16 x 16 tile
// takes 384 bytes as NV12 (a luma byte per pixel plus half as much chroma) and 1024 in the 4-byte
// formats.
uint64_t tile_bytes(const mw_tile_desc &d) {
    return d.format == MW_TILE_FMT_NV12 ? uint64_t(d.w) * d.h * 3 / 2 : uint64_t(d.w) * d.h * 4;
}

bool decode_one(const mw_tile_batch *batch, uint32_t i, uint8_t *pixels, size_t capacity) {
    const mw_tile_desc &d = batch->descs[i];
    const uint64_t need = tile_bytes(d);
    // Compares by subtraction, so a huge offset cannot wrap the sum back into range. With capacity
    // 4096 and offset 3584, a tile needing 1024 bytes is refused because only 512 remain.
    if (d.offset > capacity || need > capacity - d.offset) return false;
    uint8_t *out = pixels + d.offset;
    // Stored tiles and residual differences (the parser decoded those already) are copied.
    const uint8_t *src = batch->src ? batch->src[i] : nullptr;
    if (!src) return false;
    if (batch->codec && batch->codec[i] == MW_TILE_CODEC_LZ4) {
        size_t got = 0;
        const uint32_t length = batch->src_len ? batch->src_len[i] : 0;
        // A block that decodes cleanly but short is still a failure: the rest of the tile would
        // keep whatever bytes the staging buffer held before.
        return mw_tile_lz4_decode(src, length, out, need, &got) == 0 && got == need;
    }
    std::memcpy(out, src, need);
    return true;
}

// One batch's decoding, shared by the tasks that take part. A task that starts after the batch
// is closed leaves without touching it: the caller waits only for the tasks inside, not for a
// worker that wakes once every tile is done.
struct DecodeShare {
    const mw_tile_batch *batch = nullptr;
    uint8_t *pixels = nullptr;
    size_t capacity = 0;
    // One byte per tile, and each index is claimed by a single task, so the tasks write their
    // flags without a lock.
    uint8_t *failed = nullptr;
    std::atomic<uint32_t> next{0};
    std::mutex m;
    std::condition_variable idle;
    // Counts only the queued tasks that joined; the calling thread is not included, so close()
    // does not wait for itself.
    uint32_t inside = 0;
    bool closed = false;

    // The closed test and the increment share one lock. Otherwise close() could see nobody inside
    // just before a late task begins to use the caller's batch and pixels.
    bool join() {
        std::lock_guard<std::mutex> lock(m);
        if (closed) return false;
        ++inside;
        return true;
    }
    void run() {
        const uint32_t n = batch->count;
        // The counter hands out each index once, so a fast task simply takes more tiles. Relaxed
        // order is enough, since the mutex in leave() and close() makes the results visible to the
        // caller. Each participant overshoots once: 8 tiles and 3 tasks leave the counter at 11.
        for (uint32_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < n;)
            failed[i] = decode_one(batch, i, pixels, capacity) ? 0 : 1;
    }
    void leave() {
        std::lock_guard<std::mutex> lock(m);
        if (--inside == 0 && closed) idle.notify_all();
    }
    void close() {
        // Once this returns, no task can touch the raw pointers above: later ones are turned away
        // by join(), and those inside have left.
        std::unique_lock<std::mutex> lock(m);
        closed = true;
        idle.wait(lock, [&] { return inside == 0; });
    }
};

// The tile writers take one threadgroup per tile: the kernel walks its whole tile in blocks of
// its threads, so a thread copies whole rows (see k_write_tiles).
void dispatch_tiles(mw_gpu_dispatch &d, uint32_t count) {
    d.groups[0] = d.groups[1] = 1;
    d.groups[2] = count;
    d.threads[0] = d.threads[1] = 16;
}

// The grid is rounded up to cover the largest rectangle and shared by all layers; smaller
// rectangles leave their surplus groups idle, because the kernels clamp to each one's own size. A
// maximum of 100 x 40 gives 7 x 3 groups.
void dispatch_rects(mw_gpu_dispatch &d, uint32_t max_w, uint32_t max_h, uint32_t count) {
    d.groups[0] = (max_w + 15) / 16;
    d.groups[1] = (max_h + 15) / 16;
    d.groups[2] = count;
    d.threads[0] = d.threads[1] = 16;
}

void bind_warmth(mw_gpu_dispatch &d, uint32_t index, const float *warmth, uint32_t bytes) {
    if (!warmth) return;
    // The caller's array holds three floats while some kernels take a 16-byte binding, so the
    // values are padded here rather than read past their end. `bytes` must not exceed 16.
    float four[4] = {warmth[0], warmth[1], warmth[2], 0};
    mw_gpu_dispatch_set_bytes(&d, index, four, bytes);
}

// The slot numbers are a contract with the Writer constructor in tile_writers.cpp and must change
// together with it. Buffer 4 and textures 3 and 4 stay free here for the exact and residual
// variants.
void bind_writer_common(mw_gpu_dispatch &d, mw_gpu_pipeline *pipeline, mw_gpu_buffer *pixels,
                        mw_gpu_buffer *descs, mw_gpu_texture *frame, mw_gpu_texture *gain,
                        const mw_writer_extras &x) {
    d.pipeline = pipeline;
    d.buffers[0] = pixels;
    d.buffers[1] = descs;
    d.textures[0] = frame;
    d.textures[1] = gain;
    d.textures[2] = x.raw;
    bind_warmth(d, 2, x.warmth, 12);
    d.buffers[3] = x.lut;
    d.buffers[MW_WRITER_CODES_SLOT] = x.warm_codes;
}

} // namespace

int mw_tile_decode(const mw_tile_batch *batch, uint8_t *pixels, size_t capacity,
                   mw_tile_decode_state *state, mw_dispatch *dispatch, uint32_t tasks) {
    if (!batch || !state) return -1;
    const uint32_t n = batch->count;
    // The flags only ever grow, so a smaller batch reuses them. Batches of 40, 25 and 60 tiles
    // count two reallocations.
    if (state->failed.size() < n) {
        state->failed.assign(n, 0);
        ++state->reallocations;
    } else {
        std::fill(state->failed.begin(), state->failed.end(), 0);
    }
    // An empty batch succeeds even without a pixel buffer, hence the order of these two checks.
    if (n == 0) return 0;
    if (!pixels) return -1;
    tasks = std::min(tasks, n);
    mw_queue *queue =
        dispatch ? mw_dispatch_global_queue(dispatch, MW_QUEUE_PRIORITY_HIGH) : nullptr;
    if (!queue || tasks < 2) {
        for (uint32_t i = 0; i < n; ++i)
            state->failed[i] = decode_one(batch, i, pixels, capacity) ? 0 : 1;
    } else {
        // Shared ownership, because a queued task may first run after this function has returned;
        // it then still needs a live mutex and closed flag to find out that it must leave.
        auto share = std::make_shared<DecodeShare>();
        share->batch = batch;
        share->pixels = pixels;
        share->capacity = capacity;
        share->failed = state->failed.data();
        // Starts at 1 because the calling thread is the first of the tasks.
        for (uint32_t t = 1; t < tasks; ++t)
            mw_queue_async(queue, [share] {
                if (!share->join()) return;
                share->run();
                share->leave();
            });
        // Runs until no index is left, so the batch finishes even if no queued task ever gets a
        // worker.
        share->run(); // the calling thread takes part
        // Must come after run(): by then every tile is claimed, and the only ones unfinished
        // belong to tasks inside. The flags may be read only after this.
        share->close();
    }
    for (uint32_t i = 0; i < n; ++i)
        if (state->failed[i]) return -1;
    return 0;
}

int mw_tile_staging_ensure(mw_tile_staging *s, mw_gpu_device *device, mw_semaphore *in_flight,
                           int64_t wait_ns, size_t pixel_bytes, size_t desc_bytes) {
    if (!s || !device) return -1;
    // Sizes are kept above zero so that the zero capacities stored after a failed allocation never
    // satisfy the check below, and the next call tries again.
    pixel_bytes = std::max<size_t>(pixel_bytes, 4);
    desc_bytes = std::max<size_t>(desc_bytes, sizeof(mw_tile_desc));
    bool complete = true;
    for (int i = 0; i < MW_STAGING_SETS; ++i)
        complete = complete && s->pixels[i] && s->descs[i];
    if (complete && pixel_bytes <= s->pixel_capacity && desc_bytes <= s->desc_capacity) return 0;
    // No GPU pass may still read the old sets: hold every in-flight slot while swapping.
    int held = 0;
    // Each wait has its own bound, so the whole loop can take up to three times wait_ns. Without a
    // semaphore nothing is held and the swap goes ahead directly.
    for (; held < MW_STAGING_SETS && in_flight; ++held)
        if (mw_semaphore_wait(in_flight, wait_ns) != 0) break;
    int rc = 0;
    if (in_flight && held < MW_STAGING_SETS) {
        // The old buffers and capacities stay as they were when a slot does not free in time.
        rc = -1;
    } else {
        // Taking the larger of request and current capacity lets one kind grow without shrinking
        // the other. The old contents are not carried over, so this has to run before a batch is
        // decoded into a set.
        const size_t pixels = std::max(pixel_bytes, s->pixel_capacity);
        const size_t descs = std::max(desc_bytes, s->desc_capacity);
        for (int i = 0; i < MW_STAGING_SETS; ++i) {
            mw_gpu_buffer_release(s->pixels[i]);
            mw_gpu_buffer_release(s->descs[i]);
            s->pixels[i] = mw_gpu_buffer_new(device, pixels, MW_GPU_STORAGE_SHARED);
            s->descs[i] = mw_gpu_buffer_new(device, descs, MW_GPU_STORAGE_SHARED);
            if (!s->pixels[i] || !s->descs[i]) rc = -1;
        }
        s->pixel_capacity = rc == 0 ? pixels : 0;
        s->desc_capacity = rc == 0 ? descs : 0;
    }
    // Returns exactly the slots taken above, after a partial wait or a failed allocation too; a
    // lost one would lower the number of frames in flight for good.
    for (int i = 0; i < held; ++i)
        mw_semaphore_signal(in_flight);
    return rc;
}

void mw_tile_staging_release(mw_tile_staging *s) {
    if (!s) return;
    for (int i = 0; i < MW_STAGING_SETS; ++i) {
        mw_gpu_buffer_release(s->pixels[i]);
        mw_gpu_buffer_release(s->descs[i]);
        s->pixels[i] = s->descs[i] = nullptr;
    }
    // With null pointers and zero capacities, a later mw_tile_staging_ensure builds the sets from
    // scratch.
    s->pixel_capacity = s->desc_capacity = 0;
}

int mw_encode_write_tiles(const mw_tile_batch *batch, mw_gpu_command_buffer *cb,
                          mw_gpu_pipeline *pipeline, mw_gpu_buffer *descs, mw_gpu_buffer *pixels,
                          mw_gpu_texture *frame, mw_gpu_texture *gain,
                          const mw_writer_extras &extras) {
    if (!batch || batch->count == 0) return 0;
    void *out = mw_gpu_buffer_contents(descs);
    const size_t bytes = size_t(batch->count) * sizeof(mw_tile_desc);
    if (!pipeline || !out || mw_gpu_buffer_length(descs) < bytes) return -1;
    // The kernel finds each tile's place, format and staging offset through these descriptors, so
    // they are uploaded before the pass can run. The other tile encoders below do not upload them
    // and rely on `descs` being filled already.
    std::memcpy(out, batch->descs, bytes);
    // An NV12 thread writes a 2 x 2 block, so the half grid of NV12 batches used to launch
    // fewer threadgroups; with one threadgroup per tile both grids do the same work.
    mw_gpu_dispatch d;
    bind_writer_common(d, pipeline, pixels, descs, frame, gain, extras);
    dispatch_tiles(d, batch->count);
    return mw_gpu_encode_compute(cb, &d);
}

int mw_encode_exact_tiles(mw_gpu_command_buffer *cb, mw_gpu_pipeline *pipeline,
                          mw_gpu_buffer *pixels, mw_gpu_buffer *descs, mw_gpu_buffer *residuals,
                          size_t residual_offset, mw_gpu_texture *before, mw_gpu_texture *exact,
                          uint32_t tile, uint32_t count) {
    if (count == 0) return 0;
    mw_gpu_dispatch d;
    d.pipeline = pipeline;
    d.buffers[0] = pixels;
    d.buffers[1] = descs;
    d.buffers[2] = residuals;
    d.buffer_offsets[2] = residual_offset;
    d.textures[0] = before;
    d.textures[1] = exact;
    // This kernel handles only its own 16 x 16 block, unlike the tile writers, so the grid must
    // span the tile. `tile` has to be at least the longest tile side, or the pixels beyond the
    // grid are not written; 64 gives 4 x 4 groups per tile.
    dispatch_rects(d, tile, tile, count);
    return mw_gpu_encode_compute(cb, &d);
}

// Does the exact and the colour write in one pass: a tile whose residual entry has a nonzero base
// is rebuilt on `before`, the resulting words are kept in `exact`, and the frame is coloured from
// them.
int mw_encode_write_tiles_residual(mw_gpu_command_buffer *cb, mw_gpu_pipeline *pipeline,
                                   mw_gpu_buffer *pixels, mw_gpu_buffer *descs,
                                   mw_gpu_buffer *residuals, size_t residual_offset,
                                   mw_gpu_texture *frame, mw_gpu_texture *gain,
                                   mw_gpu_texture *exact, mw_gpu_texture *before,
                                   const mw_writer_extras &extras, uint32_t count) {
    if (count == 0) return 0;
    mw_gpu_dispatch d;
    bind_writer_common(d, pipeline, pixels, descs, frame, gain, extras);
    d.textures[3] = exact;
    d.textures[4] = before;
    d.buffers[4] = residuals;
    d.buffer_offsets[4] = residual_offset;
    dispatch_tiles(d, count);
    return mw_gpu_encode_compute(cb, &d);
}

// For the 4-byte formats the kernel reads words from `exact`, not from staging, so the pass that
// fills `exact` has to be encoded earlier.
int mw_encode_write_tiles_exact(mw_gpu_command_buffer *cb, mw_gpu_pipeline *pipeline,
                                mw_gpu_buffer *pixels, mw_gpu_buffer *descs, mw_gpu_texture *frame,
                                mw_gpu_texture *gain, mw_gpu_texture *exact,
                                const mw_writer_extras &extras, uint32_t count) {
    if (count == 0) return 0;
    mw_gpu_dispatch d;
    bind_writer_common(d, pipeline, pixels, descs, frame, gain, extras);
    d.textures[3] = exact;
    dispatch_tiles(d, count);
    return mw_gpu_encode_compute(cb, &d);
}

int mw_encode_gain_rects(mw_gpu_device *device, mw_gpu_command_buffer *cb,
                         mw_gpu_pipeline *pipeline, mw_gpu_texture *raw, mw_gpu_texture *frame,
                         mw_gpu_texture *gain, const float *warmth, const mw_gpu_rect *rects,
                         uint32_t count) {
    if (count == 0) return 0;
    if (!pipeline || !rects) return -1;
    mw_gpu_buffer *buf = mw_gpu_buffer_new(device, size_t(count) * 16, MW_GPU_STORAGE_SHARED);
    if (!buf) return -1;
    std::memcpy(mw_gpu_buffer_contents(buf), rects, size_t(count) * 16);
    uint32_t mw = 0, mh = 0;
    for (uint32_t i = 0; i < count; ++i) {
        mw = std::max(mw, rects[i].w);
        mh = std::max(mh, rects[i].h);
    }
    mw_gpu_dispatch d;
    d.pipeline = pipeline;
    d.textures[0] = raw;
    d.textures[1] = frame;
    d.textures[2] = gain;
    d.buffers[0] = buf;
    bind_warmth(d, 1, warmth, 16);
    dispatch_rects(d, mw, mh, count);
    const int rc = mw_gpu_encode_compute(cb, &d);
    mw_gpu_buffer_release(buf); // the command buffer holds it
    return rc;
}

int mw_encode_patches(const mw_tile_batch *batch, mw_gpu_device *device, mw_gpu_command_buffer *cb,
                      mw_gpu_pipeline *patch_raw, mw_gpu_pipeline *gain_codes, mw_gpu_texture *raw,
                      mw_gpu_texture *frame, mw_gpu_texture *gain, const float *warmth, bool deep,
                      bool raw_only, const mw_tile_stage_samples *stage) {
    if (!batch || batch->patch_count == 0) return 0;
    // The gain pipeline is required only when the second pass will run.
    if (!raw || !patch_raw || (!raw_only && !gain_codes)) return -1;
    const uint32_t n = batch->patch_pixels;
    // Each record is 12 bytes: packed position, pixel word and format. The minimum of one record
    // avoids a zero-sized buffer.
    mw_gpu_buffer *px =
        mw_gpu_buffer_new(device, std::max<size_t>(size_t(n) * 12, 12), MW_GPU_STORAGE_SHARED);
    if (!px) return -1;
    auto *records = static_cast<PatchPixel *>(mw_gpu_buffer_contents(px));
    uint32_t k = 0;
    for (uint32_t p = 0; p < batch->patch_count; ++p) {
        const mw_tile_patch &patch = batch->patches[p];
        for (uint32_t i = 0; i < patch.count && k < n; ++i) {
            const uint32_t at = patch.first + i;
            // Stops a patch whose range runs past the batch's pixels. With 100 pixels, a patch
            // starting at 90 with a count of 20 contributes 10 records.
            if (at >= n) break;
            records[k++] = {batch->patch_px[at], batch->patch_words[at], patch.format};
        }
    }
    mw_gpu_dispatch d;
    d.pipeline = patch_raw;
    d.buffers[0] = px;
    // The kernel gets the number of records written, not the buffer's room, so an unfilled tail is
    // never drawn. 130 records make 3 groups of 64, and the last group stops after two.
    mw_gpu_dispatch_set_bytes(&d, 1, &k, 4);
    d.textures[0] = raw;
    d.groups[0] = (k + 63) / 64;
    d.threads[0] = 64;
    int rc = k ? mw_tile_stage_encode(stage, cb, MW_STAGE_STAGING, MW_GPU_ENCODER_COMPUTE,
                                      [&] { return mw_gpu_encode_compute(cb, &d); })
               : 0;
    mw_gpu_buffer_release(px);
    // The gain pass reads what the patch pass wrote into `raw`, so it has to follow it and is
    // dropped if that pass could not be encoded.
    if (rc != 0 || raw_only) return rc;

    // The whole rectangle of each patch is redrawn from `raw`, not just its changed pixels.
    std::vector<mw_gpu_rect> rects(batch->patch_count);
    for (uint32_t p = 0; p < batch->patch_count; ++p) {
        const mw_tile_patch &patch = batch->patches[p];
        rects[p] = {patch.x, patch.y, patch.w, patch.h};
    }
    mw_gpu_buffer *buf = mw_gpu_buffer_new(device, rects.size() * 16, MW_GPU_STORAGE_SHARED);
    if (!buf) return -1;
    std::memcpy(mw_gpu_buffer_contents(buf), rects.data(), rects.size() * 16);
    uint32_t mw = 0, mh = 0;
    for (const auto &r : rects) {
        mw = std::max(mw, r.w);
        mh = std::max(mh, r.h);
    }
    mw_gpu_dispatch g;
    g.pipeline = gain_codes;
    g.textures[0] = raw;
    g.textures[1] = frame;
    g.textures[2] = gain;
    g.buffers[0] = buf;
    bind_warmth(g, 1, warmth, 16);
    const uint32_t deep_flag = deep ? 1 : 0;
    // Selects whether raw colour is snapped to 1023 or 255 steps before tinting. It sits at slot 3
    // because the kernel reads its warmth table from slot 2.
    mw_gpu_dispatch_set_bytes(&g, 3, &deep_flag, 4);
    dispatch_rects(g, mw, mh, uint32_t(rects.size()));
    rc = mw_tile_stage_encode(stage, cb, MW_STAGE_GAIN, MW_GPU_ENCODER_COMPUTE,
                              [&] { return mw_gpu_encode_compute(cb, &g); });
    mw_gpu_buffer_release(buf);
    return rc;
}

int mw_encode_video_planes(mw_gpu_command_buffer *cb, mw_gpu_pipeline *pipeline,
                           const mw_video_picture *picture, mw_gpu_texture *target,
                           mw_gpu_texture *gain, const float *warmth, uint32_t width,
                           uint32_t height) {
    if (!cb || !pipeline || !picture || !target || !gain) return -1;
    // The kernel takes luma and chroma from two separate planes of exactly these texture formats,
    // so anything else is refused before encoding.
    if (picture->format != MW_VIDEO_420V || picture->plane_count != 2 || !picture->luma ||
        !picture->chroma || mw_gpu_texture_format(picture->luma) != MW_GPU_R8_UNORM ||
        mw_gpu_texture_format(picture->chroma) != MW_GPU_RG8_UNORM)
        return -1;
    mw_gpu_dispatch d;
    d.pipeline = pipeline;
    d.textures[0] = target;
    d.textures[1] = gain;
    d.textures[4] = picture->luma;
    d.textures[5] = picture->chroma;
    bind_warmth(d, 2, warmth, 16);
    // A single layer covers the whole target, so width and height should be the target's size.
    // 1920 x 1080 gives 120 x 68 groups, and the kernel skips the 8 rows past the bottom edge.
    dispatch_rects(d, width, height, 1);
    return mw_gpu_encode_compute(cb, &d);
}
