// The overlay's port over the capture-multiply engine: one engine per screen, its streams from a
// source the program chooses (X's backend on a live display, the model in tests).
#pragma once

#include "main/correction/capture_multiply.h"
#include "main/correction/capture_multiply_port.h"

#include <memory>

struct mw_dispatch;
struct mw_gpu_device;
struct mw_main_queue;

namespace corvex {

class CaptureMultiplyEngine : public CaptureMultiplyPort {
  public:
    explicit CaptureMultiplyEngine(std::shared_ptr<CaptureMultiply> engine)
        : engine_(std::move(engine)) {}
    ~CaptureMultiplyEngine() override;

    void apply(const CorrectionField &field, const std::optional<CorrectionField> &coverage,
               const std::set<std::uint32_t> &excluded) override;
    void stop() override;
    bool isActive() const override;
    bool failed() const override;

    const std::shared_ptr<CaptureMultiply> &engine() const { return engine_; }

  private:
    std::shared_ptr<CaptureMultiply> engine_;
};

// A factory for the overlay. `dispatch`, `mainQueue` and `device` (may be null) must outlive
// every engine it makes; the source is shared by them.
CaptureMultiplyFactory captureMultiplyFactory(std::shared_ptr<CaptureStreamSource> source,
                                              mw_dispatch *dispatch, mw_main_queue *mainQueue,
                                              mw_gpu_device *device);

} // namespace corvex
