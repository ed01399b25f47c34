// GPU stage trace: in the profiling frame-store mode every encoder of a frame-store build pass
// or a present pass samples a GPU timestamp before and after its work; when the command buffer
// completes, the samples are placed on the processor's clock and written as trace lines G
// (build passes), H (present passes) and J (every traced pass). Each traced pass takes one
// record from a small pool made at creation; nothing is allocated per pass.
#pragma once

#include "platform/dispatch/dispatch.h"
#include "platform/gpu/gpu.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

inline constexpr uint32_t MW_GPU_TRACE_STAGES = 13;
inline constexpr uint32_t MW_GPU_TRACE_PAIRS = 8;
inline constexpr uint32_t MW_GPU_TRACE_SAMPLES = MW_GPU_TRACE_STAGES * MW_GPU_TRACE_PAIRS * 2;
inline constexpr uint32_t MW_GPU_TRACE_PRESENT_STAGE = 12;

class GPUStageTrace;

class GPUTraceRecord {
  public:
    std::atomic<bool> live{false};
    std::atomic<uint64_t> *dropCounter = nullptr;
    mw_gpu_buffer *samples = nullptr; // 208 u64 timestamps, shared storage
    uint32_t counts[MW_GPU_TRACE_STAGES] = {};
    uint8_t overflow[MW_GPU_TRACE_STAGES] = {};
    uint32_t seq = 0;
    uint32_t band = 0;
    uint64_t identity = 0;
    uint64_t generation = 0;
    uint64_t copyPixels = 0;
    uint64_t tilePixels = 0;
    uint64_t snapshotPixels = 0;
    uint64_t readyTicket = 0;
    uint64_t readTicket = 0;
    uint64_t cpuBefore = 0;
    uint64_t gpuBefore = 0;
    bool present = false;
    bool barrier = true;
    bool drawSupported = true;
};

class GPUStageTrace {
  public:
    using Sink = std::function<void(const char *line)>;
    // Null unless enabled and the device can sample timestamps at dispatch and blit boundaries;
    // *reason (may be null) tells why: "control-disabled", "counter-sampling-api-unavailable",
    // "dispatch-sampling-unsupported", "blit-sampling-unsupported", "timestamp-counter-missing",
    // "sample-buffer-allocation-failed" or "enabled". Lines are resolved on a serial queue
    // "app.marlowave.gpu-stage-resolve" of the given dispatch.
    static std::unique_ptr<GPUStageTrace> traceWithDevice(mw_gpu_device *device, bool enabled,
                                                          Sink sink, const char **reason,
                                                          mw_dispatch *dispatch);
    ~GPUStageTrace();
    GPUStageTrace(const GPUStageTrace &) = delete;
    GPUStageTrace &operator=(const GPUStageTrace &) = delete;

    // A record for this pass, or null (not this pass's turn, or none free: counted dropped).
    GPUTraceRecord *takePresent(bool present, uint32_t sequence, uint64_t generation);
    // From the command buffer's completed handler: resolves the record on the resolve queue.
    void complete(GPUTraceRecord *record, mw_gpu_command_buffer *cb);

    uint64_t dropped() const { return dropped_.load(); }
    uint64_t taken() const { return identity_.load(); }
    uint64_t completed() const { return completed_.load(); }
    uint64_t resolved() const { return resolved_.load(); }

  private:
    GPUStageTrace() = default;
    void resolve(GPUTraceRecord *record, bool completed);

    mw_gpu_device *device_ = nullptr;
    std::unique_ptr<GPUTraceRecord[]> build_;   // 3
    std::unique_ptr<GPUTraceRecord[]> present_; // 12
    mw_queue *resolve_ = nullptr;
    Sink sink_;
    std::atomic<uint64_t> dropped_{0};
    std::atomic<uint64_t> identity_{0};
    std::atomic<uint64_t> buildTick_{0};
    std::atomic<uint64_t> presentTick_{0};
    std::atomic<uint64_t> completed_{0};
    std::atomic<uint64_t> resolved_{0};
    uint32_t every_ = 1;
    bool barrier_ = true;
    bool draw_ = true;
};

// The record the calling thread's encoders sample into (null: they sample nothing).
void mw_gpu_stage_trace_set_current(GPUTraceRecord *record);
GPUTraceRecord *mw_gpu_stage_trace_current(void);
// Samples the start of an encoder's work for a stage (kind 0 compute, 1 blit, 2 render): the
// sample index, or -1 (nothing sampled; the stage is marked). After its work the encoder
// samples index + 1 (mw_gpu_stage_trace_sample_end).
int mw_gpu_stage_trace_sample(GPUTraceRecord *record, mw_gpu_command_buffer *encoder,
                              uint32_t stage, uint32_t kind);
void mw_gpu_stage_trace_sample_end(GPUTraceRecord *record, mw_gpu_command_buffer *encoder,
                                   int index);
// GPU time a placed on the processor clock with the before pair (cpu b, gpu c) and the after
// pair (cpu d, gpu e), in ms; -1 when it cannot be placed.
double mw_gpu_stage_trace_map(uint64_t a, uint64_t b, uint64_t c, uint64_t d, uint64_t e);
