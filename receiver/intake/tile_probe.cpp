/*
 * Measures how long this device takes to decode, upload and draw one synthetic 5120 by 2880 full
 * frame with the intake's own writer pipeline, into textures of the probe's own. mw_tile_probe_run
 * claims the intake's gate, takes what it needs from the intake and queues run_probe on the
 * intake's dispatch. There the frame and resources are made once, and mw_probe_measure_stable
 * repeats probe_pass until the timings settle, then takes the samples. A failure at any step, a
 * closing gate or a missed deadline gives an all-zero result. At the end device resources are
 * released first, then the gate is left, then the caller is told.
 */
#include "receiver/intake/tile_probe.h"

#include "platform/clock/clock.h"
#include "platform/compression/compression.h"
#include "platform/dispatch/dispatch.h"
#include "platform/gpu/gpu.h"
#include "receiver/intake/tile_apply.h"
#include "receiver/intake/tile_stage.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace {

constexpr uint32_t kWidth = 5120, kHeight = 2880, kTile = 64;
constexpr uint32_t kColumns = kWidth / kTile, kRows = kHeight / kTile;
constexpr uint32_t kTiles = kColumns * kRows; // 3600
// The warm-up limit includes the first pass, so one measurement runs at most 10 + 7 = 17 passes.
constexpr int kWarmupMax = 10, kMeasured = 7;

bool good_value(double v) {
    return std::isfinite(v) && !(v < 0); // minus zero counts as zero
}

// The time samples are ranked by. completion_ms is left out because it spans the GPU wait and run,
// which are already added here from the GPU's own times.
double pass_time(const mw_pair_probe_split &s) {
    return s.decode_ms + s.upload_ms + s.gpu_ms + s.gpu_wait_ms;
}

// One bad sample ends the whole measurement. The sum must also be finite and above zero, so a pass
// whose four timed parts are all 0 is refused even though each value alone is acceptable.
bool good_sample(int rc, const mw_pair_probe_split &s) {
    if (rc != 0) return false;
    for (double v : {s.decode_ms, s.upload_ms, s.gpu_ms, s.gpu_wait_ms, s.completion_ms,
                     s.present_ms})
        if (!good_value(v)) return false;
    const double t = pass_time(s);
    return std::isfinite(t) && t > 0;
}

// Used only to judge warm-up. It takes the wall time up to the completion handler in place of the
// two GPU figures, which stay 0 when the GPU gives no start time.
double settle_time(const mw_pair_probe_split &s) {
    return s.decode_ms + s.upload_ms + s.completion_ms;
}

// What the probe took from the intake when it started, and what it made for itself.
struct Probe {
    const mw_clock *clock = nullptr;
    double deadline_s = 0;
    int format = 0;
    // The device and dispatch are borrowed, not retained: release leaves them alone, and the
    // gate's running flag marks how long the probe uses them.
    mw_gpu_device *device = nullptr;
    mw_dispatch *dispatch = nullptr;
    uint32_t decode_tasks = 0;
    mw_gpu_pipeline *pipeline = nullptr; // held
    mw_gpu_texture *gain = nullptr;      // held; the intake's, or the probe's own white one
    bool keep_raw = false;
    bool warmth_bound = false;
    float warmth[3] = {1, 1, 1};
    bool deep = false;
    std::shared_ptr<mw_probe_gate> gate;

    // The synthetic frame.
    std::vector<uint8_t> block;
    std::vector<mw_tile_desc> descs;
    std::vector<const uint8_t *> src;
    std::vector<uint32_t> src_len;
    std::vector<uint8_t> codec;
    // Points into the four vectors above, so they must not be resized or moved once make_frame has
    // filled it; the deleted copy operations protect these pointers too.
    mw_tile_batch batch{};

    mw_gpu_buffer *staging = nullptr, *desc_buffer = nullptr;
    mw_gpu_texture *frame = nullptr, *raw = nullptr;
    mw_gpu_queue *queue = nullptr;
    uint32_t resources = 0;
    mw_tile_decode_state decode_state;
    bool first_pass_done = false;
    uint32_t first_pass_allocations = 0;

    Probe() = default;
    Probe(const Probe &) = delete;
    Probe &operator=(const Probe &) = delete;
    ~Probe() { release(); }

    // Everything of the device goes before the caller hears of the result: the caller may take
    // the device down once it has.
    void release() {
        mw_gpu_queue_release(queue);
        mw_gpu_texture_release(raw);
        mw_gpu_texture_release(frame);
        mw_gpu_buffer_release(desc_buffer);
        mw_gpu_buffer_release(staging);
        mw_gpu_texture_release(gain);
        mw_gpu_pipeline_release(pipeline);
        // Clearing the pointers lets release run again from the destructor without dropping a
        // reference twice. The gate is kept, since leave still needs it after this.
        queue = nullptr;
        raw = frame = gain = nullptr;
        desc_buffer = staging = nullptr;
        pipeline = nullptr;
    }

    double now() const { return double(mw_clock_now_ns(clock)) / 1e9; }
};

// NV12 has one luma byte a pixel and half as much chroma: 64 * 64 * 3 / 2 = 6144 bytes. The other
// formats take four bytes a pixel, 16384 a tile.
uint32_t tile_bytes(int format) {
    return format == MW_TILE_FMT_NV12 ? kTile * kTile * 3 / 2 : kTile * kTile * 4;
}

// The tile, compressed once; every desc of the frame points at the same block.
bool make_frame(Probe &p) {
    const uint32_t b = tile_bytes(p.format);
    std::vector<uint8_t> tile(b);
    for (uint32_t i = 0; i < b; ++i)
        tile[i] = uint8_t((i / 4 + i / 256) % 256);
    // Room for data that does not shrink: LZ4 can grow its input by about one byte in 255. For
    // 16384 bytes this gives 16384 + 64 + 64 = 16512; the block is cut to its real length
    // afterwards.
    p.block.resize(size_t(b) + b / 255 + 64);
    const size_t n = mw_compress_lz4_block(tile.data(), b, p.block.data(), p.block.size());
    if (n == 0) return false;
    p.block.resize(n);
    p.descs.resize(kTiles);
    p.src.assign(kTiles, p.block.data());
    p.src_len.assign(kTiles, uint32_t(n));
    p.codec.assign(kTiles, 1);
    // Tiles run row by row, 80 to a row: tile 81 sits at x 64, y 64. Each has its own decoded
    // offset i * b, though all share one compressed block, so the decoder still writes the full
    // frame. The largest offset, 3599 * 16384 = 58966016, fits 32 bits.
    for (uint32_t i = 0; i < kTiles; ++i)
        p.descs[i] = {kTile * (i % kColumns), kTile * (i / kColumns), kTile, kTile,
                      uint32_t(p.format), i * b};
    mw_tile_batch &batch = p.batch;
    batch.descs = p.descs.data();
    batch.src = p.src.data();
    batch.src_len = p.src_len.data();
    batch.codec = p.codec.data();
    batch.count = kTiles;
    batch.tile = kTile;
    batch.width = kWidth;
    batch.height = kHeight;
    batch.flags = 3; // a full frame in Display P3
    batch.bgra = p.format == MW_TILE_FMT_BGRA ? kTiles : 0;
    batch.nv12 = p.format == MW_TILE_FMT_NV12 ? kTiles : 0;
    batch.deep = p.format == MW_TILE_FMT_DEEP || p.format == MW_TILE_FMT_DEEP_PQ ? kTiles : 0;
    batch.decoded_bytes = uint64_t(kTiles) * b;
    return true;
}

// The probe's own resources; false when one is missing.
bool make_resources(Probe &p) {
    // Counts only what was really made by the probe. The total is later added to the decoder's
    // reallocations; the queue is not counted.
    auto count = [&](bool made) {
        if (made) p.resources++;
        return made;
    };
    const bool staging = count((p.staging = mw_gpu_buffer_new(p.device, p.batch.decoded_bytes,
                                                              MW_GPU_STORAGE_SHARED)) != nullptr);
    const bool descs = count((p.desc_buffer = mw_gpu_buffer_new(
                                  p.device, size_t(kTiles) * sizeof(mw_tile_desc),
                                  MW_GPU_STORAGE_SHARED)) != nullptr);
    // The target follows p.deep, not the tile format alone, so 8-bit tiles are drawn into a 10-bit
    // texture when the intake's frame is deep.
    const mw_gpu_format f = p.deep ? MW_GPU_BGR10A2_UNORM : MW_GPU_BGRA8_UNORM;
    const bool frame = count((p.frame = mw_gpu_texture_new(p.device, f, kWidth, kHeight,
                                                           MW_GPU_STORAGE_PRIVATE)) != nullptr);
    bool raw = true;
    if (p.keep_raw)
        raw = count((p.raw = mw_gpu_texture_new(p.device, f, kWidth, kHeight,
                                                MW_GPU_STORAGE_PRIVATE)) != nullptr);
    // Without a gain texture from the intake, a single white texel stands in: 65535 in a 16-bit
    // normalised channel is 1.0, so every channel has a gain of one.
    if (!p.gain) {
        p.gain = mw_gpu_texture_new(p.device, MW_GPU_RGBA16_UNORM, 1, 1, MW_GPU_STORAGE_SHARED);
        if (count(p.gain != nullptr)) {
            const uint16_t white[4] = {65535, 65535, 65535, 65535};
            mw_gpu_texture_write(p.gain, 0, 0, 1, 1, white, sizeof white);
        }
    }
    p.queue = mw_gpu_queue_new(p.device, "Marlowave tile probe");
    // Creation does not stop at the first failure; what was made stays in the probe and release
    // drops it. A null pipeline, when the chosen writer was never built, also fails here.
    return p.pipeline && staging && descs && frame && raw && p.gain && p.queue;
}

// The probe is done with the intake's device and dispatch.
void leave(mw_probe_gate &gate) {
    std::lock_guard<std::mutex> g(gate.lock);
    // Cleared under the lock and before the notify, so a thread waiting on idle sees the change.
    // Nothing may use the device or dispatch for this probe after this.
    gate.running = false;
    gate.idle.notify_all();
}

bool closing(const Probe &p) {
    std::lock_guard<std::mutex> g(p.gate->lock);
    return p.gate->closing;
}

// What a pass's completion handler reports. Shared with the handler: a pass that gives up waiting
// returns, and its probe may end, before the handler runs.
struct Completion {
    // A plain pointer read by the handler, so the clock must outlive even a handler that runs
    // late.
    const mw_clock *clock = nullptr;
    std::mutex m;
    std::condition_variable cv;
    bool completed = false;
    double at = 0;
};

int probe_pass(void *context, mw_pair_probe_split *out) {
    Probe &p = *static_cast<Probe *>(context);
    // Checked at the start of each pass, so a closing intake waits for the pass under way at most,
    // not for the whole series.
    if (closing(p)) return -1;
    const double t0 = p.now();
    if (t0 >= p.deadline_s) return -1;
    auto *pixels = static_cast<uint8_t *>(mw_gpu_buffer_contents(p.staging));
    if (mw_tile_decode(&p.batch, pixels, mw_gpu_buffer_length(p.staging), &p.decode_state,
                       p.dispatch, p.decode_tasks) != 0)
        return -1;
    const double t1 = p.now();
    if (t1 >= p.deadline_s) return -1;
    mw_gpu_command_buffer *cb = mw_gpu_command_buffer_new(p.queue);
    if (!cb) return -1;
    mw_writer_extras extras;
    extras.raw = p.keep_raw ? p.raw : nullptr;
    extras.warmth = p.warmth_bound ? p.warmth : nullptr;
    if (mw_encode_write_tiles(&p.batch, cb, p.pipeline, p.desc_buffer, p.staging, p.frame, p.gain,
                              extras) != 0) {
        mw_gpu_command_buffer_release(cb);
        return -1;
    }
    auto report = std::make_shared<Completion>();
    report->clock = p.clock;
    // The handler captures the shared report and not the probe. It must be added before the
    // commit, and it takes its own time stamp so that a slow wake-up of the waiting thread is not
    // counted.
    mw_gpu_add_completed_handler(cb, [report](mw_gpu_command_buffer *) {
        std::lock_guard<std::mutex> g(report->m);
        report->at = double(mw_clock_now_ns(report->clock)) / 1e9;
        report->completed = true;
        report->cv.notify_all();
    });
    const double tc = p.now();
    mw_gpu_commit(cb);
    const double t2 = p.now();
    bool in_time;
    double completion = 0;
    {
        std::unique_lock<std::mutex> g(report->m);
        // With no time left the pass counts as late, even if the work has completed. The predicate
        // covers a handler that ran before the wait began.
        const double left = p.deadline_s - p.now();
        in_time = left > 0 && report->cv.wait_for(g, std::chrono::duration<double>(left),
                                                  [&] { return report->completed; });
        completion = report->at;
    }
    // The device goes soon after the probe ends: give the late work a bounded while to finish.
    if (!in_time) mw_gpu_wait_until_completed(cb, 10 * MW_NS_PER_SEC);
    // Finishing in time is not enough: a command buffer that ended in an error also fails the
    // pass.
    const bool ok = in_time && mw_gpu_command_buffer_status(cb) == MW_GPU_STATUS_COMPLETED;
    const double start = mw_gpu_gpu_start_time(cb), end = mw_gpu_gpu_end_time(cb);
    mw_gpu_command_buffer_release(cb);
    if (!ok) return -1;
    mw_pair_probe_split s{};
    s.decode_ms = (t1 - t0) * 1000.0;
    s.upload_ms = (t2 - t1) * 1000.0;
    // Without a GPU start time both GPU figures stay 0, and the pass is ranked by decode and
    // upload alone.
    if (start > 0) {
        s.gpu_ms = std::max(0.0, end - start) * 1000.0;
        s.gpu_wait_ms = std::max(0.0, start - tc) * 1000.0;
    }
    // The handler can run before the commit call returns, which puts its time ahead of t2; the
    // difference is then held at 0.
    s.completion_ms = std::max(0.0, completion - t2) * 1000.0;
    s.present_ms = 0;
    *out = s;
    // Taken once, after the first good pass. Comparing it with the final total shows whether later
    // passes made the decoder allocate again.
    if (!p.first_pass_done) {
        p.first_pass_done = true;
        p.first_pass_allocations = p.decode_state.reallocations + p.resources;
    }
    return 0;
}

void run_probe(std::shared_ptr<Probe> probe, mw_tile_probe_done_fn done, void *job) {
    Probe &p = *probe;
    mw_tile_probe_result result{};
    mw_probe_measurement m{};
    bool measured = false;
    // A probe that starts late gives up before it allocates a whole frame.
    if (!closing(p) && p.now() < p.deadline_s && make_frame(p)) {
        const bool ready = make_resources(p);
        if (ready) measured = mw_probe_measure_stable(probe_pass, &p, &m) == 0;
        // A measurement that ends past the deadline is dropped whole, and the result stays zero.
        if (measured && p.now() < p.deadline_s) {
            result.median_ms = m.median_ms;
            result.p90_ms = m.p90_ms;
            result.warmup_passes = m.warmup_passes;
            result.split = m.split;
            result.resource_allocations = p.decode_state.reallocations + p.resources;
            result.first_pass_allocations = p.first_pass_allocations;
        }
    }
    // The order matters: resources go while the device is still claimed, then the gate opens, and
    // done comes last because the caller may take the device down in it.
    p.release();
    leave(*p.gate);
    if (done) done(job, &result);
}

} // namespace

int mw_probe_measure_stable(mw_probe_pass_fn pass, void *context, mw_probe_measurement *out) {
    if (!pass || !out) return -1;
    mw_pair_probe_split s{};
    if (!good_sample(pass(context, &s), s)) return -1;
    double settle = settle_time(s);
    int warmup = kWarmupMax;
    // Warm-up ends when two neighbouring passes differ by less than a tenth of the larger. With
    // 20, 12 and 11.5 ms, pass 2 differs by 8 / 20 = 0.4 and goes on; pass 3 differs by 0.5 / 12 =
    // 0.04 and gives warmup 3. If they never settle, measuring starts after pass 10 anyway.
    for (int r = 2; r <= kWarmupMax; ++r) {
        if (!good_sample(pass(context, &s), s)) return -1;
        const double next = settle_time(s);
        const double larger = std::max(settle, next);
        if (larger > 0 && std::fabs(next - settle) / larger < 0.1) {
            warmup = r;
            break;
        }
        settle = next;
    }
    mw_pair_probe_split samples[kMeasured];
    for (int i = 0; i < kMeasured; ++i) {
        if (!good_sample(pass(context, &s), s)) return -1;
        // Insert in ascending order of T; equal times keep their order.
        int at = i;
        while (at > 0 && pass_time(s) < pass_time(samples[at - 1])) {
            samples[at] = samples[at - 1];
            --at;
        }
        samples[at] = s;
    }
    // Of seven sorted samples, index 3 is the middle one. The 90th percentile by rank is the 7th
    // (0.9 * 7 = 6.3, rounded up), so index 6, the slowest. The split is the median pass's own,
    // not an average.
    out->median_ms = pass_time(samples[3]);
    out->p90_ms = pass_time(samples[6]);
    out->warmup_passes = warmup;
    out->split = samples[3];
    return 0;
}

void mw_tile_probe_run(mw_tile_intake *in, int format, int copy_mode, mw_tile_probe_done_fn done,
                       void *job, double deadline_s, const mw_clock *clock) {
    const mw_tile_probe_result zero{};
    if (!in || !in->config.device || format < 1 || format > 4) {
        if (done) done(job, &zero);
        return;
    }
    {
        // A peer that begins and cancels over and over must not stack up probes.
        std::lock_guard<std::mutex> g(in->probe_gate->lock);
        if (in->probe_gate->running || in->probe_gate->closing) {
            if (done) done(job, &zero);
            return;
        }
        // From here on each way out must call leave, or every later probe on this intake is
        // refused.
        in->probe_gate->running = true;
    }
    auto probe = std::make_shared<Probe>();
    Probe &p = *probe;
    p.gate = in->probe_gate;
    p.clock = clock;
    p.deadline_s = deadline_s;
    p.format = format;
    p.device = in->config.device;
    p.dispatch = in->config.dispatch;
    p.decode_tasks = in->config.decode_tasks;
    // Writer choice: warmth decides the source, copy modes 1 and 2 keep the exact picture when
    // the plain raw writer exists.
    const bool warm = in->warmth_on;
    const bool raw_built = in->write_tiles_raw != nullptr;
    p.keep_raw = copy_mode != 0 && raw_built;
    // The pipeline has to match the extras probe_pass binds: raw variants go with keep_raw, warm
    // ones with warmth_bound. The reference taken below keeps it alive if the intake drops its
    // own.
    p.pipeline = warm ? (p.keep_raw ? in->warm_write_tiles_raw : in->warm_write_tiles)
                      : (p.keep_raw ? in->write_tiles_raw : in->write_tiles);
    if (p.pipeline) mw_gpu_pipeline_retain(p.pipeline);
    p.warmth_bound = warm;
    // Copied by value, so a later change of warmth in the intake does not alter a running probe.
    std::copy(in->warmth, in->warmth + 3, p.warmth);
    if (in->gain_texture) {
        mw_gpu_texture_retain(in->gain_texture);
        p.gain = in->gain_texture;
    }
    p.deep = in->frame_deep || format == MW_TILE_FMT_DEEP || format == MW_TILE_FMT_DEEP_PQ;
    // Only on the intake's dispatch, which outlives the probe: a thread of its own would be
    // one nobody joins.
    mw_queue *q =
        p.dispatch ? mw_dispatch_global_queue(p.dispatch, MW_QUEUE_PRIORITY_HIGH) : nullptr;
    // Once queued, run_probe owns the leave and the done call, and the captured shared pointer
    // keeps the probe alive. With no queue, or when queueing fails, the lines below do the same
    // clean-up here and report zero.
    if (q && mw_queue_async(q, [probe, done, job] { run_probe(probe, done, job); }) == 0) return;
    p.release();
    leave(*p.gate);
    if (done) done(job, &zero);
}
