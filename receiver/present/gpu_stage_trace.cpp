/*
 * Measures GPU stages with pairs of timestamps and hands the results as text lines to a sink.
 * traceWithDevice checks device support and allocates two fixed pools of records; takePresent
 * claims a record and reads the CPU and GPU clocks once. While commands are encoded, the sample
 * functions write start and end timestamps into that record's buffer. complete then queues
 * resolve, which reads both clocks again, maps the timestamps between the two readings, emits the
 * lines and frees the record. The live flag of each record guards its reuse.
 */
#include "receiver/present/gpu_stage_trace.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kBuildRecords = 3;
constexpr int kPresentRecords = 12;
constexpr uint64_t kAllOnes = ~uint64_t(0);

// Per thread, so encoding on one thread never sees another thread's record. It is a plain pointer
// that owns nothing, and null on a thread that has not set it.
thread_local GPUTraceRecord *t_current = nullptr;

// Falls back to 1, which records every tick, for unset, empty or out-of-range text and for
// trailing characters: "3" gives 3, while "0" and "3x" give 1.
uint32_t read_every() {
    const char *v = std::getenv("MW_RECEIVER_FRAMESTORE_EVERY");
    if (!v || !*v) return 1;
    char *end = nullptr;
    // strtoull leaves errno alone on success, so an old error would otherwise be taken for an
    // overflow.
    errno = 0;
    const unsigned long long n = std::strtoull(v, &end, 10);
    if (errno || end == v || *end || n < 1 || n > 4294967295ull) return 1;
    return uint32_t(n);
}

// Only the exact text "0" turns the barrier off; unset, empty or "false" leaves it on.
bool read_barrier() {
    const char *v = std::getenv("MW_RECEIVER_FRAMESTORE_BARRIER");
    return !(v && std::strcmp(v, "0") == 0);
}

} // namespace

// Maps GPU time a onto the CPU clock by linear interpolation between the readings (b, c) before
// and (d, e) after, then divides by 1e6. With b = 1000000, c = 100, d = 3000000, e = 200, a = 150
// lands halfway and gives 2.0. Returns -1 when either clock did not advance or a lies outside c to
// e.
double mw_gpu_stage_trace_map(uint64_t a, uint64_t b, uint64_t c, uint64_t d, uint64_t e) {
    if (!(b < d) || !(c < e) || a < c || a > e) return -1;
    // Zero and all ones count as invalid readings. d and e need no zero test, since the check
    // above already made them greater than b and c.
    if (a == 0 || b == 0 || c == 0 || a == kAllOnes || b == kAllOnes || c == kAllOnes ||
        d == kAllOnes || e == kAllOnes)
        return -1;
    return (double(d - b) / double(e - c) * double(a - c) + double(b)) / 1e6;
}

void mw_gpu_stage_trace_set_current(GPUTraceRecord *record) {
    t_current = record;
}

GPUTraceRecord *mw_gpu_stage_trace_current(void) {
    return t_current;
}

// Writes the start timestamp of a new pair and returns its slot, to be passed to
// mw_gpu_stage_trace_sample_end, or -1 if nothing was sampled.
int mw_gpu_stage_trace_sample(GPUTraceRecord *r, mw_gpu_command_buffer *encoder, uint32_t stage,
                              uint32_t kind) {
    if (!r || stage >= MW_GPU_TRACE_STAGES) return -1;
    if (!encoder || (kind == 2 && !r->drawSupported) || r->counts[stage] >= MW_GPU_TRACE_PAIRS) {
        if (r->counts[stage] >= MW_GPU_TRACE_PAIRS && r->dropCounter) r->dropCounter->fetch_add(1);
        // Marks the whole stage, so resolve reports it as -1 rather than a sum that lacks a pair.
        r->overflow[stage] = 1;
        return -1;
    }
    // Each stage has 16 slots, two per pair: the third pair of stage 2 starts at 32 + 4 = 36 and
    // ends at 37. resolve uses the same layout.
    const int index = int(16 * stage + 2 * r->counts[stage]);
    if (mw_gpu_encode_timestamp(encoder, r->samples, uint32_t(index)) != 0) {
        r->overflow[stage] = 1;
        return -1;
    }
    // Raised only after a successful encode, so a failed start leaves no half-filled pair to be
    // read.
    ++r->counts[stage];
    return index;
}

void mw_gpu_stage_trace_sample_end(GPUTraceRecord *r, mw_gpu_command_buffer *encoder, int index) {
    // Accepts the -1 of a failed start, so callers need not test the index.
    if (!r || !encoder || index < 0 || uint32_t(index) + 1 >= MW_GPU_TRACE_SAMPLES) return;
    mw_gpu_encode_timestamp(encoder, r->samples, uint32_t(index) + 1);
}

std::unique_ptr<GPUStageTrace> GPUStageTrace::traceWithDevice(mw_gpu_device *device, bool enabled,
                                                              Sink sink, const char **reason,
                                                              mw_dispatch *dispatch) {
    const char *why = "control-disabled";
    auto give = [&](const char *r) {
        if (reason) *reason = r;
        return std::unique_ptr<GPUStageTrace>();
    };
    if (!enabled) return give(why);
    if (!device || !dispatch) return give("counter-sampling-api-unavailable");
    if (!mw_gpu_supports_counter_sampling(device, MW_GPU_SAMPLING_AT_DISPATCH))
        return give("dispatch-sampling-unsupported");
    if (!mw_gpu_supports_counter_sampling(device, MW_GPU_SAMPLING_AT_BLIT))
        return give("blit-sampling-unsupported");
    if (!mw_gpu_has_timestamp_counter(device)) return give("timestamp-counter-missing");
    std::unique_ptr<GPUStageTrace> t(new GPUStageTrace);
    t->device_ = device;
    t->sink_ = std::move(sink);
    t->draw_ = mw_gpu_supports_counter_sampling(device, MW_GPU_SAMPLING_AT_DRAW);
    t->barrier_ = read_barrier();
    t->every_ = read_every();
    t->build_ = std::make_unique<GPUTraceRecord[]>(kBuildRecords);
    t->present_ = std::make_unique<GPUTraceRecord[]>(kPresentRecords);
    for (int i = 0; i < kBuildRecords + kPresentRecords; ++i) {
        GPUTraceRecord &r = i < kBuildRecords ? t->build_[i] : t->present_[i - kBuildRecords];
        // The records point into the trace object itself, which therefore has to stay at its heap
        // address.
        r.dropCounter = &t->dropped_;
        r.samples = mw_gpu_buffer_new(device, MW_GPU_TRACE_SAMPLES * sizeof(uint64_t),
                                      MW_GPU_STORAGE_SHARED);
        if (!r.samples) return give("sample-buffer-allocation-failed"); // the destructor frees
    }
    t->resolve_ = mw_queue_create(dispatch, "app.marlowave.gpu-stage-resolve");
    if (!t->resolve_) return give("sample-buffer-allocation-failed");
    if (reason) *reason = "enabled";
    return t;
}

GPUStageTrace::~GPUStageTrace() {
    // Has to come first, because queued resolves still read the sample buffers released below.
    if (resolve_) mw_queue_destroy(resolve_); // runs the resolves already queued
    for (int i = 0; i < kBuildRecords && build_; ++i)
        mw_gpu_buffer_release(build_[i].samples);
    for (int i = 0; i < kPresentRecords && present_; ++i)
        mw_gpu_buffer_release(present_[i].samples);
}

// Serves both pools, chosen by present. Returns null for a tick that is skipped or when all
// records are in use; only the latter counts as dropped.
GPUTraceRecord *GPUStageTrace::takePresent(bool present, uint32_t sequence, uint64_t generation) {
    const uint64_t tick = (present ? presentTick_ : buildTick_).fetch_add(1);
    // With every_ at 3, ticks 0, 3 and 6 are recorded. Each pool has its own tick counter.
    if (tick % every_ != 0) return nullptr;
    GPUTraceRecord *pool = present ? present_.get() : build_.get();
    const int n = present ? kPresentRecords : kBuildRecords;
    GPUTraceRecord *r = nullptr;
    for (int i = 0; i < n && !r; ++i) {
        bool expected = false;
        // The atomic exchange lets just one caller win a free record, even when several threads
        // search at once.
        if (pool[i].live.compare_exchange_strong(expected, true)) r = &pool[i];
    }
    if (!r) {
        dropped_.fetch_add(1);
        return nullptr;
    }
    std::memset(r->counts, 0, sizeof r->counts);
    std::memset(r->overflow, 0, sizeof r->overflow);
    r->band = 0;
    r->copyPixels = r->tilePixels = r->snapshotPixels = 0;
    r->readyTicket = r->readTicket = 0;
    r->seq = sequence;
    r->generation = generation;
    r->identity = identity_.fetch_add(1) + 1;
    r->present = present;
    r->barrier = barrier_;
    r->drawSupported = draw_;
    // First of the two clock readings; it has to precede the GPU work, as earlier timestamps map
    // to -1.
    mw_gpu_sample_timestamps(device_, &r->cpuBefore, &r->gpuBefore);
    return r;
}

void GPUStageTrace::complete(GPUTraceRecord *record, mw_gpu_command_buffer *cb) {
    if (!record) return;
    completed_.fetch_add(1);
    // The status is read here, so the queued resolve does not need the command buffer.
    const bool ok = mw_gpu_command_buffer_status(cb) == MW_GPU_STATUS_COMPLETED;
    mw_queue_async(resolve_, [this, record, ok] { resolve(record, ok); });
}

void GPUStageTrace::resolve(GPUTraceRecord *r, bool completed) {
    uint64_t cpuAfter = 0, gpuAfter = 0;
    // Second clock reading, taken after the GPU work so that its timestamps fall inside the
    // interval.
    mw_gpu_sample_timestamps(device_, &cpuAfter, &gpuAfter);
    uint64_t samples[MW_GPU_TRACE_SAMPLES] = {};
    if (completed) std::memcpy(samples, mw_gpu_buffer_contents(r->samples), sizeof samples);
    double stageMs[MW_GPU_TRACE_STAGES];
    double earliest = -1, latest = -1;
    uint32_t valid = 0, bad = 0;
    for (uint32_t s = 0; s < MW_GPU_TRACE_STAGES; ++s) {
        double sum = 0;
        // One bad pair or an overflow turns the stage into -1, while a stage with no pairs and no
        // overflow reports 0.
        bool ok = !r->overflow[s];
        if (r->overflow[s]) ++bad;
        for (uint32_t p = 0; p < r->counts[s] && p < MW_GPU_TRACE_PAIRS; ++p) {
            const uint32_t i = 16 * s + 2 * p;
            const double a = completed ? mw_gpu_stage_trace_map(samples[i], r->cpuBefore,
                                                                r->gpuBefore, cpuAfter, gpuAfter)
                                       : -1;
            const double b = completed ? mw_gpu_stage_trace_map(samples[i + 1], r->cpuBefore,
                                                                r->gpuBefore, cpuAfter, gpuAfter)
                                       : -1;
            if (completed && a >= 0 && b >= 0 && b > a) {
                sum += b - a;
                ++valid;
                if (earliest < 0 || a < earliest) earliest = a;
                if (b > latest) latest = b;
            } else {
                ok = false;
                ++bad;
            }
        }
        stageMs[s] = ok ? sum : -1;
    }
    char line[1024];
    if (r->present) {
        std::snprintf(line, sizeof line, "H,%u,%.6f\n", r->seq,
                      stageMs[MW_GPU_TRACE_PRESENT_STAGE]);
        if (sink_) sink_(line);
    } else {
        int n = std::snprintf(line, sizeof line, "G,%u,%u", r->seq, r->band);
        // snprintf returns the length it wanted, so n can pass the buffer size; the test stops the
        // loop before the remaining size would wrap around.
        for (uint32_t s = 0; s < 12 && n > 0 && size_t(n) < sizeof line; ++s)
            n += std::snprintf(line + n, sizeof line - size_t(n), ",%.6f", stageMs[s]);
        if (n > 0 && size_t(n) < sizeof line)
            std::snprintf(line + n, sizeof line - size_t(n), ",%llu,%llu,%llu\n",
                          (unsigned long long)r->copyPixels, (unsigned long long)r->tilePixels,
                          (unsigned long long)r->snapshotPixels);
        if (sink_) sink_(line);
    }
    // Written for both kinds of record. earliest and latest stay -1 without a valid pair, and the
    // dropped count is the running total of the trace, not of this record.
    std::snprintf(line, sizeof line, "J,%c,%u,%u,%llu,%llu,%.6f,%.6f,%u,%u,%llu,%llu,%llu\n",
                  r->present ? 'H' : 'G', r->seq, r->band, (unsigned long long)r->identity,
                  (unsigned long long)r->generation, earliest, latest, valid, bad,
                  (unsigned long long)dropped_.load(), (unsigned long long)r->readyTicket,
                  (unsigned long long)r->readTicket);
    if (sink_) sink_(line);
    resolved_.fetch_add(1);
    // Comes last, since takePresent may claim and reset the record as soon as the flag clears.
    r->live.store(false);
}
