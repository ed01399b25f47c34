/*
 * Times rounds of submitting a batch of tiny counting blocks and draining them, so the item rate
 * covers both queueing and running, while setup and teardown stay outside the timed loop.
 */
#include "platform/dispatch/dispatch.h"

#include <benchmark/benchmark.h>

#include <atomic>

namespace {

constexpr int64_t k_bound_ns = 60 * MW_NS_PER_SEC;

// Submitting small work to a serial queue and waiting for all of it.
void BM_SerialAsync(benchmark::State &state) {
    mw_dispatch *d = mw_dispatch_create();
    mw_queue *q = mw_queue_create(d, "bench.serial");
    int64_t count = 0;
    for (auto _ : state) {
        for (int i = 0; i < state.range(0); ++i)
            mw_queue_async(q, [&count] { ++count; });
        mw_dispatch_drain(d, k_bound_ns);
    }
    benchmark::DoNotOptimize(count);
    // Items are blocks, not rounds: 50 iterations of 1000 count as 50,000.
    state.SetItemsProcessed(state.iterations() * state.range(0));
    mw_queue_destroy(q);
    mw_dispatch_destroy(d);
}
BENCHMARK(BM_SerialAsync)->Arg(1000);

// The same through the shared pool of a global queue.
void BM_GlobalAsync(benchmark::State &state) {
    mw_dispatch *d = mw_dispatch_create();
    mw_queue *g = mw_dispatch_global_queue(d, MW_QUEUE_PRIORITY_DEFAULT);
    // Atomic, unlike the serial cases' plain counter, because blocks on a global queue may run on
    // several threads at once.
    std::atomic<int64_t> count{0};
    for (auto _ : state) {
        for (int i = 0; i < state.range(0); ++i)
            mw_queue_async(g, [&count] { count++; });
        mw_dispatch_drain(d, k_bound_ns);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    mw_dispatch_destroy(d);
}
BENCHMARK(BM_GlobalAsync)->Arg(1000);

// Delayed work through the timer heap, fired by a virtual clock.
void BM_AfterOnVirtualClock(benchmark::State &state) {
    mw_vclock *vc = mw_vclock_create(0);
    mw_dispatch *d = mw_dispatch_create_virtual(vc);
    mw_queue *q = mw_queue_create(d, "bench.after");
    int64_t count = 0;
    for (auto _ : state) {
        for (int i = 0; i < state.range(0); ++i) {
            // Delays cycle through 1 to 97 us: i = 96 gives 97, i = 97 gives 1 again, so deadlines
            // repeat and arrive out of order.
            mw_queue_after(q, (i % 97 + 1) * MW_NS_PER_US, [&count] { ++count; });
        }
        // One step of 100 us passes the longest delay, 97 us, making the whole batch due before
        // the drain.
        mw_vclock_advance(vc, 100 * MW_NS_PER_US);
        mw_dispatch_drain(d, k_bound_ns);
    }
    benchmark::DoNotOptimize(count);
    state.SetItemsProcessed(state.iterations() * state.range(0));
    mw_queue_destroy(q);
    mw_dispatch_destroy(d);
    // Destroyed after the dispatch that was created on it.
    mw_vclock_destroy(vc);
}
BENCHMARK(BM_AfterOnVirtualClock)->Arg(1000);

} // namespace
