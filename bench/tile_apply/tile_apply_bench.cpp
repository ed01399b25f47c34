// A 5120 x 2880 picture of LZ4 BGRA tiles through the packet intake to a committed frame,
// whole and as a 10% update, on 2 threads and on every core: into the presenter's frame
// texture, and into the frame store's planes (where a 10% update also copies the other 90%
// from the base plane). Each result carries its time as a multiple of one memcpy of the whole
// frame measured in the same run. BM_Floor is what this design cannot go below on the same
// threads: liblz4 decoding every tile of the full frame, then one memcpy of the frame; divide
// BM_FullFrame's time by it, and BM_TenPercent's by BM_FloorTenPercent (the same for the tiles
// of the 10% update). BM_WarmFullFrame is the full frame with warmth on, against BM_FullFrame.
// BM_FirstFullFrame is the first whole frame on a new intake: its frame textures and staging
// sets are made and first touched in it. The receiver keeps residual tiles on by default, so
// every write goes through the exact-picture writers: the plain names time that path, the
// FastCopy ones the plain writers beside it. cpu_ms is the CPU time of every thread per frame,
// which waits for a core on a loaded machine do not change. Where a frame's time goes: take_ms
// on the packet thread (parse, decode, encode) and write_ms on the device (the command buffer's
// first command to its end); the floor's lz4_ms and copy_ms are its two passes.
#include "bench/support/frame_copy.h"
#include "platform/dispatch/dispatch.h"
#include "platform/gpu/gpu.h"
#include "receiver/intake/tile_apply.h"
#include "tests/support/tilestream/packet_builder.h"
#include "tests/support/tilestream/picture.h"

#include <benchmark/benchmark.h>
#include <lz4.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <time.h>
#include <vector>

using namespace tilestream;

namespace {

constexpr uint32_t kWidth = 5120, kHeight = 2880, kTile = 64;
constexpr int64_t kWait = 60LL * 1000000000;

// The ready path: commit and remember, so the loop can wait for the frame.
struct Ready {
    mw_gpu_command_buffer *last = nullptr;
};

void frame_ready(void *ctx, const mw_tile_ready_frame *f) {
    auto *r = static_cast<Ready *>(ctx);
    mw_gpu_command_buffer_retain(f->cb);
    mw_gpu_commit(f->cb);
    r->last = f->cb;
}

double memcpy_seconds() {
    return mwbench::frame_copy_seconds();
}

double monotonic_seconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

const Picture &picture(int which) {
    static const Picture a = desktop_picture(kWidth, kHeight, 11);
    static const Picture b = desktop_picture(kWidth, kHeight, 12);
    return which ? b : a;
}

const Packet &full_packet() {
    static const Packet p =
        PacketBuilder(kWidth, kHeight, kTile).sequence(1).all_tiles_from(picture(0), 1, 1).build();
    return p;
}

// Every tenth tile from the second picture.
const Packet &partial_packet() {
    static const Packet p = [] {
        PacketBuilder b(kWidth, kHeight, kTile);
        b.sequence(2);
        const uint32_t cells = b.geometry().columns() * b.geometry().rows();
        for (uint32_t i = 0; i < cells; i += 10)
            b.tile_from(picture(1), i % b.geometry().columns(), i / b.geometry().columns(), 1, 1);
        return b.build();
    }();
    return p;
}

double per_frame_ms(const benchmark::State &state, double seconds) {
    return seconds * 1e3 / double(std::max<int64_t>(state.iterations(), 1));
}

uint32_t threads_of(const benchmark::State &state) {
    return state.range(0) ? uint32_t(state.range(0)) : std::thread::hardware_concurrency();
}

mw_tile_intake *new_intake(mw_gpu_device *device, mw_gpu_queue *queue, mw_dispatch *dispatch,
                           FILE *log, Ready &ready, uint32_t threads, bool pool) {
    mw_tile_intake_config c;
    c.device = device;
    c.queue = queue;
    c.dispatch = dispatch;
    c.decode_tasks = threads;
    c.ops.ctx = &ready;
    c.ops.frame_ready = frame_ready;
    c.log = log;
    c.pool = pool; // frames into the frame store's planes, the rest copied from the base
    c.pool_copies = 1;
    return mw_tile_intake_create(&c);
}

// Seconds spent per stage, summed over the timed frames.
struct Stages {
    double take = 0, write = 0;
};

// Takes a packet and waits for its frame.
void take_packet(benchmark::State &state, mw_tile_intake *in, Ready &ready, const Packet &pk,
                 Stages *stages = nullptr) {
    const double t0 = monotonic_seconds();
    if (mw_tile_take_packet(in, pk.bytes.data(), pk.bytes.size()) != 0)
        state.SkipWithError("refused");
    if (stages) stages->take += monotonic_seconds() - t0;
    if (ready.last) {
        mw_gpu_wait_until_completed(ready.last, kWait);
        if (stages)
            stages->write += mw_gpu_gpu_end_time(ready.last) - mw_gpu_gpu_start_time(ready.last);
        mw_gpu_command_buffer_release(ready.last);
        ready.last = nullptr;
    }
}

struct Run {
    bool partial = false, pool = false, warm = false;
    bool residual = true; // the receiver's default
};

void run(benchmark::State &state, Run r) {
    const bool partial = r.partial, pool = r.pool, warm = r.warm;
    const uint32_t threads = threads_of(state);
    mw_gpu_device_options o;
    o.threads = threads;
    mw_gpu_device *device = mw_gpu_device_create(&o);
    mw_gpu_queue *queue = mw_gpu_queue_new(device, "tb.tile.bench");
    mw_dispatch *dispatch = mw_dispatch_create();
    FILE *log = std::tmpfile();
    Ready ready;
    mw_tile_intake *in = new_intake(device, queue, dispatch, log, ready, threads, pool);
    if (r.residual && !mw_tile_residual_pipeline(in, true)) state.SkipWithError("no residual");
    if (warm) {
        // Warmth at half strength, as the presenter switches it: it lands on the first whole
        // frame, before timing starts.
        if (mw_tile_writer_pipelines(in) < 0) state.SkipWithError("no warm writer");
        mw_warmth_refresh_set(&in->warmth_refresh, 1, 0.5);
    }
    const Packet &full = full_packet();
    const Packet &p = partial ? partial_packet() : full;
    take_packet(state, in, ready, full); // the frame textures and staging exist before timing
    if (warm && !in->warmth_on) state.SkipWithError("warmth did not take effect");
    Stages stages;
    const double cpu0 = process_cpu_seconds();
    for (auto _ : state)
        take_packet(state, in, ready, p, &stages);
    // CPU time of every thread of the process per frame: what the frame costs, apart from
    // waits for a core (which decide the real time on a loaded machine).
    state.counters["cpu_ms"] = per_frame_ms(state, process_cpu_seconds() - cpu0);
    state.counters["take_ms"] = per_frame_ms(state, stages.take);
    state.counters["write_ms"] = per_frame_ms(state, stages.write);
    state.counters["fps"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["frame_per_memcpy"] =
        benchmark::Counter(double(state.iterations()) * memcpy_seconds(),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["threads"] = threads;
    state.counters["payload_MB"] = double(p.bytes.size()) / 1e6;
    state.counters["memcpy_ms"] = memcpy_seconds() * 1e3;
    mw_tile_intake_destroy(in);
    mw_gpu_queue_release(queue);
    mw_gpu_device_destroy(device);
    mw_dispatch_destroy(dispatch);
    std::fclose(log);
}

void BM_FullFrame(benchmark::State &state) {
    run(state, {});
}
void BM_FullFrameFastCopy(benchmark::State &state) {
    run(state, {.residual = false});
}
void BM_TenPercent(benchmark::State &state) {
    run(state, {.partial = true});
}
void BM_TenPercentFastCopy(benchmark::State &state) {
    run(state, {.partial = true, .residual = false});
}
// The same frame with warmth on; divide by BM_FullFrame at the same threads.
void BM_WarmFullFrame(benchmark::State &state) {
    run(state, {.warm = true});
}
// A new intake (on one device) for each frame: the first pass's allocations and first touches.
void BM_FirstFullFrame(benchmark::State &state) {
    const uint32_t threads = threads_of(state);
    mw_gpu_device_options o;
    o.threads = threads;
    mw_gpu_device *device = mw_gpu_device_create(&o);
    mw_gpu_queue *queue = mw_gpu_queue_new(device, "tb.tile.bench");
    mw_dispatch *dispatch = mw_dispatch_create();
    FILE *log = std::tmpfile();
    Ready ready;
    const Packet &full = full_packet();
    for (auto _ : state) {
        mw_tile_intake *in = new_intake(device, queue, dispatch, log, ready, threads, false);
        mw_tile_residual_pipeline(in, true);
        take_packet(state, in, ready, full);
        mw_tile_intake_destroy(in);
    }
    state.counters["threads"] = threads;
    mw_gpu_queue_release(queue);
    mw_gpu_device_destroy(device);
    mw_dispatch_destroy(dispatch);
    std::fclose(log);
}
void BM_PoolFullFrame(benchmark::State &state) {
    run(state, {.pool = true});
}
void BM_PoolTenPercent(benchmark::State &state) {
    run(state, {.partial = true, .pool = true});
}

// Workers made once, as the intake's are: each call runs work(t) on every one of `threads`
// threads (the caller's as 0) and returns when all are done.
class Gang {
  public:
    explicit Gang(uint32_t threads) {
        for (uint32_t t = 1; t < threads; ++t)
            workers_.emplace_back([this, t] { serve(t); });
    }
    ~Gang() {
        {
            std::lock_guard<std::mutex> lock(mu_);
            stop_ = true;
        }
        wake_.notify_all();
        for (auto &w : workers_)
            w.join();
    }
    void run(const std::function<void(uint32_t)> &work) {
        {
            std::lock_guard<std::mutex> lock(mu_);
            work_ = &work;
            left_ = uint32_t(workers_.size());
            ++round_;
        }
        wake_.notify_all();
        work(0);
        std::unique_lock<std::mutex> lock(mu_);
        done_.wait(lock, [&] { return left_ == 0; });
    }

  private:
    void serve(uint32_t t) {
        uint64_t seen = 0;
        for (;;) {
            const std::function<void(uint32_t)> *work;
            {
                std::unique_lock<std::mutex> lock(mu_);
                wake_.wait(lock, [&] { return stop_ || round_ != seen; });
                if (stop_) return;
                seen = round_;
                work = work_;
            }
            (*work)(t);
            std::lock_guard<std::mutex> lock(mu_);
            if (--left_ == 0) done_.notify_one();
        }
    }
    std::mutex mu_;
    std::condition_variable wake_, done_;
    const std::function<void(uint32_t)> *work_ = nullptr;
    uint64_t round_ = 0;
    uint32_t left_ = 0;
    bool stop_ = false;
    std::vector<std::thread> workers_;
};

// liblz4 on every tile of `p` into a staging buffer, then the staging copied to a frame-sized
// buffer, both spread over `threads` threads (the caller's among them) of a pool made once.
void floor_of(benchmark::State &state, const Packet &p) {
    const uint32_t threads = threads_of(state);
    std::vector<size_t> offsets;
    size_t total = 0;
    for (const Entry &e : p.entries) {
        offsets.push_back(total);
        total += e.body.size();
    }
    std::vector<uint8_t> staging(total), frame(total);
    Gang gang(threads);
    auto in_parallel = [&](const std::function<void(uint32_t)> &work) { gang.run(work); };
    double lz4 = 0, copy = 0;
    const double cpu0 = process_cpu_seconds();
    for (auto _ : state) {
        const double t0 = monotonic_seconds();
        std::atomic<size_t> next{0};
        // The state is not for the workers to touch: they only flag a refusal.
        std::atomic<bool> refused{false};
        in_parallel([&](uint32_t) {
            for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < p.entries.size();) {
                const Entry &e = p.entries[i];
                const std::vector<uint8_t> &block = e.on_wire();
                if (LZ4_decompress_safe(reinterpret_cast<const char *>(block.data()),
                                        reinterpret_cast<char *>(staging.data() + offsets[i]),
                                        int(block.size()), int(e.body.size())) < 0)
                    refused.store(true, std::memory_order_relaxed);
            }
        });
        const double t1 = monotonic_seconds();
        if (refused.load()) {
            state.SkipWithError("liblz4 refused a tile");
            break;
        }
        in_parallel([&](uint32_t t) {
            const size_t piece = (total + threads - 1) / threads, at = piece * t;
            if (at < total)
                std::memcpy(frame.data() + at, staging.data() + at, std::min(piece, total - at));
        });
        benchmark::DoNotOptimize(frame.data());
        lz4 += t1 - t0;
        copy += monotonic_seconds() - t1;
    }
    state.counters["cpu_ms"] = per_frame_ms(state, process_cpu_seconds() - cpu0);
    state.counters["lz4_ms"] = per_frame_ms(state, lz4);
    state.counters["copy_ms"] = per_frame_ms(state, copy);
    state.counters["threads"] = threads;
    state.counters["payload_MB"] = double(p.bytes.size()) / 1e6;
}

void BM_Floor(benchmark::State &state) {
    floor_of(state, full_packet());
}
// The floor of BM_TenPercent: the same tiles.
void BM_FloorTenPercent(benchmark::State &state) {
    floor_of(state, partial_packet());
}

} // namespace

BENCHMARK(BM_Floor)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FullFrame)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FullFrameFastCopy)
    ->Arg(1)
    ->Arg(2)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FirstFullFrame)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WarmFullFrame)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloorTenPercent)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TenPercent)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TenPercentFastCopy)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PoolFullFrame)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PoolTenPercent)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
