/*
 * Checks the tracing of GPU stage times on a simulated display and GPU. A test takes a record,
 * samples the start and end of a stage on a command buffer, and commits it with a completed
 * handler that gives the record back to the trace. Running the simulation then completes the
 * buffer and sends two text lines to the sink. Other tests cover skipped passes, full records,
 * failed buffers, the reasons for having no trace, and the mapping from GPU to CPU time.
 */
#include "receiver/present/gpu_stage_trace.h"

#include "platform/display/display_sim.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace {

// Collects the trace's output. The sink holds a pointer to this object, so it must stay in place
// and outlive the trace that uses it.
struct Lines {
    std::mutex mu;
    std::vector<std::string> v;
    GPUStageTrace::Sink sink() {
        return [this](const char *line) {
            // The lock lets the sink be called from a thread other than the test's. Tests read v
            // without it, after the simulation has run.
            std::lock_guard<std::mutex> lock(mu);
            v.emplace_back(line);
        };
    }
};

// Owns a simulated display with its queue and, once make has run, a trace. The device belongs to
// the simulation and is not released separately.
struct SimTrace {
    explicit SimTrace(double render_ns_per_pixel = 0) {
        mw_display_sim_options o;
        o.gpu_cost.render_ns_per_pixel = render_ns_per_pixel;
        sim = mw_display_sim_create(&o);
        device = mw_display_sim_device(sim);
        queue = mw_gpu_queue_new(device, "stage");
    }
    ~SimTrace() {
        // The trace goes first, while its device, its dispatch and the lines its sink writes to
        // still exist; the simulation goes last.
        trace.reset();
        mw_gpu_queue_release(queue);
        mw_display_sim_destroy(sim);
    }
    // Kept apart from the constructor so that a test can change the device or the environment
    // first, and can call it again to replace the trace.
    void make(const char **reason = nullptr) {
        trace = GPUStageTrace::traceWithDevice(device, true, lines.sink(), reason,
                                               mw_display_sim_dispatch(sim));
    }
    mw_display_sim *sim;
    mw_gpu_device *device;
    mw_gpu_queue *queue;
    Lines lines;
    std::unique_ptr<GPUStageTrace> trace;
};

TEST(GpuStageTrace, ATracedPresentWithATwoMsPassGivesH2) {
    SimTrace s(1.0); // 1 ns a pixel
    s.make();
    ASSERT_TRUE(s.trace);
    mw_display_layer *layer = mw_display_layer_create(mw_display_sim_display(s.sim), s.device);
    mw_drawable *d = mw_display_next_drawable(layer);
    // The number 41 names the pass in both output lines; the 7 shows up again in the J line.
    GPUTraceRecord *r = s.trace->takePresent(true, 41, 7);
    ASSERT_NE(r, nullptr);
    mw_gpu_command_buffer *cb = mw_gpu_command_buffer_new(s.queue);
    const int at = mw_gpu_stage_trace_sample(r, cb, MW_GPU_TRACE_PRESENT_STAGE, 2);
    // Each stage has 16 sample slots, and the present stage is 12, so its first pair starts at
    // slot 192.
    ASSERT_EQ(at, 16 * 12);
    // 2,000,000 pixels at 1 ns each make a pass of 2 ms, the value in the H line below.
    mw_gpu_encode_modelled(cb, MW_GPU_ENCODER_RENDER, 2'000'000);
    mw_gpu_stage_trace_sample_end(r, cb, at);
    mw_command_buffer_present(cb, d);
    GPUStageTrace *t = s.trace.get();
    // Added before the commit, so the completion cannot be missed. The handler holds plain
    // pointers, so the trace has to live until the buffer completes.
    mw_gpu_add_completed_handler(cb, [t, r](mw_gpu_command_buffer *done) { t->complete(r, done); });
    mw_gpu_commit(cb);
    mw_gpu_command_buffer_release(cb);
    ASSERT_EQ(mw_display_sim_run_for(s.sim, 50 * MW_NS_PER_MS), 0);
    ASSERT_EQ(s.lines.v.size(), 2u);
    EXPECT_EQ(s.lines.v[0], "H,41,2.000000\n");
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(s.lines.v[1].rfind("J,H,41,0,1,7,", 0), 0u) << s.lines.v[1];
    EXPECT_NE(s.lines.v[1].find(",1,0,0,0,0\n"), std::string::npos) << s.lines.v[1];
    EXPECT_EQ(s.trace->resolved(), 1u);
    // Completion clears live, which makes the record free for another pass.
    EXPECT_FALSE(r->live.load());
    mw_drawable_release(d);
    mw_display_layer_destroy(layer);
}

// A traced present scenario: presents with changing GPU costs, the flip log and the lines.
std::pair<std::vector<mw_display_sim_flip>, std::vector<std::string>> traced_scenario() {
    mw_display_sim_options o;
    o.gpu_cost.render_ns_per_pixel = 1.0;
    o.gpu_cost.per_command_buffer_ns = 150000;
    o.jitter_s = 0.0002;
    // A fixed seed makes the jitter repeat, which the comparison of two runs depends on.
    o.seed = 3;
    mw_display_sim *sim = mw_display_sim_create(&o);
    mw_gpu_device *device = mw_display_sim_device(sim);
    mw_gpu_queue *queue = mw_gpu_queue_new(device, "stage");
    mw_display_layer *layer = mw_display_layer_create(mw_display_sim_display(sim), device);
    Lines lines;
    auto trace = GPUStageTrace::traceWithDevice(device, true, lines.sink(), nullptr,
                                                mw_display_sim_dispatch(sim));
    for (uint32_t i = 0; i < 20; ++i) {
        mw_drawable *d = mw_display_next_drawable(layer);
        GPUTraceRecord *r = trace->takePresent(true, i, 1);
        mw_gpu_command_buffer *cb = mw_gpu_command_buffer_new(queue);
        const int at = mw_gpu_stage_trace_sample(r, cb, MW_GPU_TRACE_PRESENT_STAGE, 2);
        // The costs cycle through 1, 3.5, 6, 8.5 and 11 ms.
        mw_gpu_encode_modelled(cb, MW_GPU_ENCODER_RENDER, 1'000'000 + (i % 5) * 2'500'000);
        mw_gpu_stage_trace_sample_end(r, cb, at);
        mw_command_buffer_present(cb, d);
        GPUStageTrace *t = trace.get();
        mw_gpu_add_completed_handler(cb,
                                     [t, r](mw_gpu_command_buffer *done) { t->complete(r, done); });
        mw_gpu_commit(cb);
        mw_gpu_command_buffer_release(cb);
        mw_drawable_release(d);
        // Steps of 6, 12 and 18 ms vary the spacing of the presents against the refresh.
        mw_display_sim_run_for(sim, (i % 3 + 1) * 6 * MW_NS_PER_MS);
    }
    // Lets the last buffers complete, so that no lines or flips are missing when the log is read.
    mw_display_sim_run_for(sim, 100 * MW_NS_PER_MS);
    // The log is fetched before the simulation it comes from is destroyed.
    auto flips = mw_display_sim_flip_log(sim);
    trace.reset();
    mw_display_layer_destroy(layer);
    mw_gpu_queue_release(queue);
    mw_display_sim_destroy(sim);
    return {flips, lines.v};
}

TEST(GpuStageTrace, AScenarioRunTwiceGivesTheSameFlipsAndLines) {
    const auto a = traced_scenario();
    const auto b = traced_scenario();
    ASSERT_EQ(a.first.size(), b.first.size());
    for (size_t i = 0; i < a.first.size(); ++i) {
        // Times are compared exactly, since a repeated run must not differ by even a nanosecond.
        EXPECT_EQ(a.first[i].time, b.first[i].time);
        EXPECT_EQ(a.first[i].flipped, b.first[i].flipped);
    }
    // 20 presents with two lines each. Without this count, two equally empty runs would also
    // compare equal.
    EXPECT_EQ(a.second.size(), 40u);
    EXPECT_EQ(a.second, b.second);
}

TEST(GpuStageTrace, EveryThirdPassIsTracedAndTheOthersAreNotDropped) {
    mwtest::ScopedEnv every("MW_RECEIVER_FRAMESTORE_EVERY", "3");
    SimTrace s;
    s.make();
    std::vector<int> traced;
    for (int i = 0; i < 7; ++i) {
        // A pass that is not due gives null, just as a full trace does, but it is not counted as
        // dropped.
        GPUTraceRecord *r = s.trace->takePresent(false, uint32_t(i), 0);
        if (r) {
            traced.push_back(i);
            // No command buffer completes here, so the test frees the record by hand.
            r->live.store(false);
        }
    }
    EXPECT_EQ(traced, (std::vector<int>{0, 3, 6}));
    EXPECT_EQ(s.trace->dropped(), 0u);
}

TEST(GpuStageTrace, ANinthPairIsNotSampledAndTheStagePrintsMinusOne) {
    SimTrace s;
    s.make();
    GPUTraceRecord *r = s.trace->takePresent(false, 9, 0);
    mw_gpu_command_buffer *cb = mw_gpu_command_buffer_new(s.queue);
    for (int i = 0; i < 8; ++i) {
        const int at = mw_gpu_stage_trace_sample(r, cb, 6, 0);
        // Each pair takes two slots: stage 6 runs from 96 to 110 for the eight pairs. A ninth
        // would start at 112, the first slot of stage 7.
        ASSERT_EQ(at, 16 * 6 + 2 * i);
        mw_gpu_stage_trace_sample_end(r, cb, at);
    }
    EXPECT_EQ(mw_gpu_stage_trace_sample(r, cb, 6, 0), -1);
    EXPECT_EQ(s.trace->dropped(), 1u);
    GPUStageTrace *t = s.trace.get();
    mw_gpu_add_completed_handler(cb, [t, r](mw_gpu_command_buffer *done) { t->complete(r, done); });
    mw_gpu_commit(cb);
    mw_gpu_command_buffer_release(cb);
    ASSERT_EQ(mw_display_sim_run_for(s.sim, 10 * MW_NS_PER_MS), 0);
    ASSERT_EQ(s.lines.v.size(), 2u);
    // Stage 6 is the seventh of the twelve times. It prints -1 although eight pairs were sampled,
    // so a partial sum is never shown as the whole.
    EXPECT_EQ(s.lines.v[0],
              "G,9,0,0.000000,0.000000,0.000000,0.000000,0.000000,0.000000,-1.000000,0.000000,"
              "0.000000,0.000000,0.000000,0.000000,0,0,0\n");
}

TEST(GpuStageTrace, AFailedCommandBufferFreesItsRecordWithMinusOnes) {
    SimTrace s;
    s.make();
    GPUTraceRecord *r = s.trace->takePresent(true, 3, 0);
    mw_gpu_command_buffer *cb = mw_gpu_command_buffer_new(s.queue);
    const int at = mw_gpu_stage_trace_sample(r, cb, 12, 2);
    mw_gpu_stage_trace_sample_end(r, cb, at);
    GPUStageTrace *t = s.trace.get();
    mw_gpu_add_completed_handler(cb, [t, r](mw_gpu_command_buffer *done) { t->complete(r, done); });
    // Must come before the commit, as it applies to the next buffer of this queue.
    mw_gpu_queue_fail_next(s.queue, "broken");
    mw_gpu_commit(cb);
    mw_gpu_command_buffer_release(cb);
    ASSERT_EQ(mw_display_sim_run_for(s.sim, 10 * MW_NS_PER_MS), 0);
    ASSERT_EQ(s.lines.v.size(), 2u);
    EXPECT_EQ(s.lines.v[0], "H,3,-1.000000\n");
    EXPECT_NE(s.lines.v[1].find(",-1.000000,-1.000000,0,1,"), std::string::npos) << s.lines.v[1];
    // A failed buffer must still free its record, or repeated failures would use up the limited
    // supply.
    EXPECT_FALSE(r->live.load());
}

TEST(GpuStageTrace, TheThirteenthPresentPassIsDropped) {
    SimTrace s;
    s.make();
    // None of these passes completes, so all twelve present records stay in use.
    for (int i = 0; i < 12; ++i)
        ASSERT_NE(s.trace->takePresent(true, uint32_t(i), 0), nullptr);
    EXPECT_EQ(s.trace->takePresent(true, 12, 0), nullptr);
    EXPECT_EQ(s.trace->dropped(), 1u);
    EXPECT_NE(s.trace->takePresent(false, 0, 0), nullptr); // build records are apart
    // Twelve present passes and one build pass; the dropped one is not counted as taken.
    EXPECT_EQ(s.trace->taken(), 13u);
}

TEST(GpuStageTrace, ReasonsWhyThereIsNoTrace) {
    SimTrace s;
    const char *reason = nullptr;
    EXPECT_FALSE(GPUStageTrace::traceWithDevice(s.device, false, nullptr, &reason,
                                                mw_display_sim_dispatch(s.sim)));
    EXPECT_STREQ(reason, "control-disabled");
    struct Case {
        mw_gpu_sampling_point point;
        const char *reason;
    } cases[] = {{MW_GPU_SAMPLING_AT_DISPATCH, "dispatch-sampling-unsupported"},
                 {MW_GPU_SAMPLING_AT_BLIT, "blit-sampling-unsupported"}};
    for (const Case &c : cases) {
        // Each capability is switched off alone and restored after the check, so the reason can
        // only come from the one under test.
        mw_gpu_set_counter_sampling(s.device, c.point, false);
        s.make(&reason);
        EXPECT_FALSE(s.trace);
        EXPECT_STREQ(reason, c.reason);
        mw_gpu_set_counter_sampling(s.device, c.point, true);
    }
    mw_gpu_set_timestamp_counter(s.device, false);
    s.make(&reason);
    EXPECT_STREQ(reason, "timestamp-counter-missing");
    mw_gpu_set_timestamp_counter(s.device, true);
    mw_gpu_fail_allocations(s.device, true);
    s.make(&reason);
    EXPECT_STREQ(reason, "sample-buffer-allocation-failed");
    mw_gpu_fail_allocations(s.device, false);
    // Draw sampling is optional: the trace is still made, and only samples that need it fail.
    mw_gpu_set_counter_sampling(s.device, MW_GPU_SAMPLING_AT_DRAW, false);
    s.make(&reason);
    EXPECT_STREQ(reason, "enabled");
    GPUTraceRecord *r = s.trace->takePresent(true, 1, 0);
    mw_gpu_command_buffer *cb = mw_gpu_command_buffer_new(s.queue);
    EXPECT_EQ(mw_gpu_stage_trace_sample(r, cb, 12, 2), -1); // no draw-boundary sampling
    // The refused sample is noted on the stage, just as a missing sample must not pass for a time
    // of zero.
    EXPECT_EQ(r->overflow[12], 1);
    mw_gpu_command_buffer_release(cb);
    // The buffer was released without a commit, so no completion will free the record.
    r->live.store(false);
}

TEST(GpuStageTrace, TimeMappingWithASkewedClockPair) {
    // cpu runs at half the GPU's rate from 1000; gpu starts at 5000.
    EXPECT_DOUBLE_EQ(mw_gpu_stage_trace_map(7000, 1000, 5000, 3000, 9000), 2000 / 1e6);
    // The two clock pairs are (1000, 5000) and (3000, 9000). The starting GPU time maps to CPU
    // 1000 ns, returned in milliseconds; 7000 lies halfway and gives 2000 ns.
    EXPECT_DOUBLE_EQ(mw_gpu_stage_trace_map(5000, 1000, 5000, 3000, 9000), 1000 / 1e6);
    struct Bad {
        // In order: a time before the GPU range, one after it, a CPU span of zero, a GPU span of
        // zero, a zero CPU start, a zero GPU time and start, and an all-ones end on either clock.
        // Each gives -1 instead of a time.
        uint64_t a, b, c, d, e;
    } bad[] = {{4999, 1000, 5000, 3000, 9000},  {9001, 1000, 5000, 3000, 9000},
               {7000, 3000, 5000, 3000, 9000},  {7000, 1000, 9000, 3000, 9000},
               {7000, 0, 5000, 3000, 9000},     {0, 1000, 0, 3000, 9000},
               {7000, 1000, 5000, ~0ull, 9000}, {7000, 1000, 5000, 3000, ~0ull}};
    for (const Bad &x : bad)
        EXPECT_EQ(mw_gpu_stage_trace_map(x.a, x.b, x.c, x.d, x.e), -1) << x.a << " " << x.b;
}

} // namespace
