// The offscreen tile probe: the settling rule on scripted samples, the refusals that answer at
// once, and one real 5K run through the intake's writer on the processor GPU.
#include "receiver/intake/tile_probe.h"

#include "platform/clock/clock.h"
#include "tests/receiver/intake/apply/apply_harness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A pass that answers the next scripted sample.
struct Script {
    std::vector<mw_pair_probe_split> samples;
    std::vector<int> answers; // missing: 0
    size_t next = 0;
};

int scripted(void *context, mw_pair_probe_split *out) {
    Script &s = *static_cast<Script *>(context);
    const size_t i = s.next++;
    if (i >= s.samples.size()) return -1;
    *out = s.samples[i];
    return i < s.answers.size() ? s.answers[i] : 0;
}

// decode 1 ms and the given completion (settle = 1 + completion); T = 1 + gpu.
mw_pair_probe_split sample(double completion, double gpu = 1.0) {
    return {1.0, 0.0, gpu, 0.0, completion, 0.0};
}

TEST(TileProbe, MeasurementSettlesThenTakesSevenPassesInOrderOfTheirTime) {
    struct Case {
        const char *what;
        std::vector<mw_pair_probe_split> warmup;
        int passes_of_warmup;
    };
    std::vector<mw_pair_probe_split> unsettled;
    for (int i = 0; i < 10; ++i)
        unsettled.push_back(sample(i % 2 ? 10.0 : 1.0));
    const Case cases[] = {
        {"settles at once", {sample(1.0), sample(1.05)}, 2},
        {"settles at the fourth", {sample(1.0), sample(5.0), sample(9.0), sample(9.5)}, 4},
        {"never settles", unsettled, 10},
    };
    for (const Case &c : cases) {
        Script s;
        s.samples = c.warmup;
        // Measured passes with T = 1 + gpu: 7, 3, 5, 1, 6, 2, 4 (+1).
        for (double gpu : {7.0, 3.0, 5.0, 1.0, 6.0, 2.0, 4.0})
            s.samples.push_back(sample(0.5, gpu));
        mw_probe_measurement m{};
        ASSERT_EQ(mw_probe_measure_stable(scripted, &s, &m), 0) << c.what;
        EXPECT_EQ(m.warmup_passes, c.passes_of_warmup) << c.what;
        EXPECT_EQ(s.next, size_t(c.passes_of_warmup + 7)) << c.what;
        EXPECT_DOUBLE_EQ(m.median_ms, 5.0) << c.what;
        EXPECT_DOUBLE_EQ(m.p90_ms, 8.0) << c.what;
        EXPECT_DOUBLE_EQ(m.split.gpu_ms, 4.0) << c.what;
    }
}

TEST(TileProbe, SamplesOfEqualTimeKeepTheirOrder) {
    Script s;
    s.samples = {sample(1.0), sample(1.0)};
    // All seven with T = 2; completion tells them apart.
    for (int i = 0; i < 7; ++i)
        s.samples.push_back(sample(10.0 + i, 1.0));
    mw_probe_measurement m{};
    ASSERT_EQ(mw_probe_measure_stable(scripted, &s, &m), 0);
    EXPECT_DOUBLE_EQ(m.split.completion_ms, 13.0) << "the fourth measured pass";
}

TEST(TileProbe, ABadSampleEndsTheMeasurement) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char *what;
        mw_pair_probe_split bad;
        int answer;
    };
    const Case cases[] = {
        {"the pass failed", sample(1.0), -1},
        {"a negative time", {1.0, -0.5, 1.0, 0.0, 1.0, 0.0}, 0},
        {"not a number", {1.0, 0.0, nan, 0.0, 1.0, 0.0}, 0},
        {"an endless time", {1.0, 0.0, 1.0, 0.0, INFINITY, 0.0}, 0},
        {"no time at all", {0.0, 0.0, 0.0, 0.0, 1.0, 0.0}, 0},
    };
    for (const Case &c : cases) {
        for (size_t at : {size_t(0), size_t(5)}) { // in the warm-up, in the measurement
            Script s;
            for (int i = 0; i < 12; ++i)
                s.samples.push_back(sample(1.0));
            s.samples[at] = c.bad;
            s.answers.assign(12, 0);
            s.answers[at] = c.answer;
            mw_probe_measurement m{};
            EXPECT_EQ(mw_probe_measure_stable(scripted, &s, &m), -1) << c.what << " at " << at;
            EXPECT_EQ(s.next, at + 1) << c.what;
        }
    }
    const mw_pair_probe_split minus_zero{1.0, -0.0, 1.0, 0.0, 1.0, 0.0};
    Script s;
    s.samples.assign(9, minus_zero);
    mw_probe_measurement m{};
    EXPECT_EQ(mw_probe_measure_stable(scripted, &s, &m), 0) << "minus zero counts as zero";
    EXPECT_EQ(mw_probe_measure_stable(nullptr, &s, &m), -1);
    EXPECT_EQ(mw_probe_measure_stable(scripted, &s, nullptr), -1);
}

struct Result {
    std::promise<mw_tile_probe_result> promise;
    std::thread::id thread;
};
void deliver(void *job, const mw_tile_probe_result *r) {
    auto *res = static_cast<Result *>(job);
    res->thread = std::this_thread::get_id();
    res->promise.set_value(*r);
}

bool all_zero(const mw_tile_probe_result &r) {
    return r.median_ms == 0 && r.p90_ms == 0 && r.warmup_passes == 0 && r.split.decode_ms == 0 &&
           r.split.gpu_ms == 0 && r.resource_allocations == 0 && r.first_pass_allocations == 0;
}

double media_now() {
    return double(mw_clock_now_ns(nullptr)) / 1e9;
}

// The probe's clock: virtual, so a deadline passes only when the test moves it. Every reading
// notes the bytes the device holds at that moment. While held, a reading waits (bounded) until
// the test lets it go or, when one is given, the probe gate closes.
struct ProbeClock {
    explicit ProbeClock(mw_gpu_device *d) : device(d) {}
    ~ProbeClock() {
        let_go();
        mw_vclock_destroy(vc);
    }
    ProbeClock(const ProbeClock &) = delete;
    ProbeClock &operator=(const ProbeClock &) = delete;

    double now() const { return double(mw_vclock_now_ns(vc)) / 1e9; }
    void advance(double seconds) { mw_vclock_advance(vc, int64_t(seconds * 1e9)); }
    void hold() {
        std::lock_guard<std::mutex> g(m);
        held = true;
    }
    void let_go() {
        std::lock_guard<std::mutex> g(m);
        held = false;
        cv.notify_all();
    }

    static int64_t read(void *ctx) {
        auto &c = *static_cast<ProbeClock *>(ctx);
        const uint64_t bytes = mw_gpu_allocated_size(c.device);
        uint64_t most = c.most_bytes.load();
        while (bytes > most && !c.most_bytes.compare_exchange_weak(most, bytes)) {
        }
        auto closing = [&] {
            if (!c.until_closed) return false;
            std::lock_guard<std::mutex> g(c.until_closed->lock);
            return c.until_closed->closing;
        };
        std::unique_lock<std::mutex> g(c.m);
        for (int i = 0; i < 60000 && c.held && !closing(); ++i)
            c.cv.wait_for(g, std::chrono::milliseconds(1));
        return mw_vclock_now_ns(c.vc);
    }

    mw_gpu_device *device;
    mw_vclock *vc = mw_vclock_create(1000 * MW_NS_PER_SEC);
    std::mutex m;
    std::condition_variable cv;
    bool held = false;
    std::shared_ptr<mw_probe_gate> until_closed;
    std::atomic<uint64_t> most_bytes{0};
    const mw_clock source{read, this};
};

TEST(TileProbe, AFormatOutsideOneToFourOrNoIntakeAnswersZeroBeforeReturning) {
    applytest::Apply a;
    ASSERT_NE(a.intake, nullptr);
    struct Case {
        mw_tile_intake *intake;
        int format;
    };
    for (const Case &c : {Case{a.intake, 0}, Case{a.intake, 5}, Case{nullptr, 1}}) {
        Result res;
        auto got = res.promise.get_future();
        mw_tile_probe_run(c.intake, c.format, 0, deliver, &res, media_now() + 2.0);
        ASSERT_EQ(got.wait_for(std::chrono::seconds(0)), std::future_status::ready) << c.format;
        EXPECT_EQ(res.thread, std::this_thread::get_id());
        EXPECT_TRUE(all_zero(got.get())) << c.format;
    }
}

TEST(TileProbe, APassedDeadlineGivesTheZeroRecordFromTheWorker) {
    applytest::Apply a;
    ProbeClock clock(a.device);
    const uint64_t idle = mw_gpu_allocated_size(a.device);
    Result res;
    auto got = res.promise.get_future();
    mw_tile_probe_run(a.intake, 1, 0, deliver, &res, clock.now() - 1.0, &clock.source);
    ASSERT_EQ(got.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_NE(res.thread, std::this_thread::get_id());
    EXPECT_TRUE(all_zero(got.get()));
    EXPECT_EQ(clock.most_bytes.load(), idle) << "a late probe allocated its frame";
}

// A peer that begins and cancels over and over asks for one probe after another: only one runs.
TEST(TileProbe, WhileAProbeRunsTheNextAnswersZeroAtOnce) {
    applytest::Apply a;
    ASSERT_NE(a.intake, nullptr);
    ProbeClock clock(a.device);
    clock.hold(); // the first probe stops at its first look at the time
    const double deadline = clock.now() + 100.0;
    Result first;
    auto first_got = first.promise.get_future();
    mw_tile_probe_run(a.intake, 1, 0, deliver, &first, deadline, &clock.source);
    struct Case {
        int format, copy_mode;
    };
    std::vector<std::unique_ptr<Result>> refused;
    std::vector<std::future<mw_tile_probe_result>> answers;
    for (const Case c : {Case{1, 0}, Case{2, 1}, Case{4, 2}}) {
        refused.push_back(std::make_unique<Result>());
        answers.push_back(refused.back()->promise.get_future());
        mw_tile_probe_run(a.intake, c.format, c.copy_mode, deliver, refused.back().get(),
                          deadline, &clock.source);
        auto &got = answers.back();
        ASSERT_EQ(got.wait_for(std::chrono::seconds(0)), std::future_status::ready) << c.format;
        EXPECT_EQ(refused.back()->thread, std::this_thread::get_id()) << c.format;
        EXPECT_TRUE(all_zero(got.get())) << c.format;
    }
    // The deadline passes before the first probe looks at the time.
    clock.advance(200.0);
    clock.let_go();
    ASSERT_EQ(first_got.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_NE(first.thread, std::this_thread::get_id());
    EXPECT_TRUE(all_zero(first_got.get()));
    // Once the first has answered, the next one runs on the worker again.
    Result next;
    auto next_got = next.promise.get_future();
    mw_tile_probe_run(a.intake, 1, 0, deliver, &next, clock.now() - 1.0, &clock.source);
    ASSERT_EQ(next_got.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_NE(next.thread, std::this_thread::get_id());
}

// The presenter takes the device and dispatch down right after the intake: by then the probe
// has stopped and let go of everything it made on the device.
TEST(TileProbe, TheIntakesEndStopsItsProbeAndWaitsForIt) {
    applytest::Apply a;
    ASSERT_NE(a.intake, nullptr);
    ProbeClock clock(a.device);
    clock.until_closed = a.intake->probe_gate;
    clock.hold(); // the probe goes on only once the intake is closing
    Result res;
    auto got = res.promise.get_future();
    mw_tile_probe_run(a.intake, 1, 1, deliver, &res, clock.now() + 100.0, &clock.source);
    mw_tile_intake_destroy(a.intake);
    a.intake = nullptr;
    EXPECT_EQ(mw_gpu_allocated_size(a.device), 0u) << "the probe still holds device memory";
    ASSERT_EQ(got.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_NE(res.thread, std::this_thread::get_id());
    EXPECT_TRUE(all_zero(got.get())) << "the probe measured on after the intake's end";
}

// One whole 5K frame of BGRA tiles, copy mode on: decoding, the writer and the GPU's times
// make a record whose allocations all happened in the first pass.
TEST(TileProbe, AFiveKRunMeasuresTheWholeFrame) {
    applytest::Apply a(2, 1);
    ASSERT_NE(a.intake, nullptr);
    Result res;
    auto got = res.promise.get_future();
    mw_tile_probe_run(a.intake, 1, 1, deliver, &res, media_now() + 240.0);
    ASSERT_EQ(got.wait_for(std::chrono::seconds(300)), std::future_status::ready);
    const mw_tile_probe_result r = got.get();
    ASSERT_GT(r.median_ms, 0);
    EXPECT_GE(r.p90_ms, r.median_ms);
    EXPECT_GE(r.warmup_passes, 2);
    EXPECT_LE(r.warmup_passes, 10);
    EXPECT_DOUBLE_EQ(r.split.present_ms, 0);
    EXPECT_NEAR(r.split.decode_ms + r.split.upload_ms + r.split.gpu_ms + r.split.gpu_wait_ms,
                r.median_ms, 1e-9);
    EXPECT_GT(r.split.decode_ms, 0);
    // Staging buffer, descriptors, frame texture, the exact picture kept for copy mode 1 and
    // the decode state's flag array; the intake's own gain texture is borrowed.
    const uint32_t raw = a.intake->write_tiles_raw ? 1 : 0;
    EXPECT_EQ(r.resource_allocations, 4u + raw);
    EXPECT_EQ(r.first_pass_allocations, r.resource_allocations);
}

} // namespace
