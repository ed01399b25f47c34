// Capture multiply's streams on X. The X backend draws every band window itself (compose,
// multiply, show), so a stream here only adds its band to the backend's list while it runs;
// frames never reach the engine. The gains come from the field the engine hands on. Where
// Render has no multiply the backend's CPU path draws each frame with the capture multiply
// renderer over the frame's shared memory.
//
// A backend whose connection broke or whose request was refused has stopped every stream: a
// timer on a serial queue of its own notices it and tells each running stream once.
#pragma once

#include "main/correction/capture_stream.h"
#include "platform/screencapture/capture_multiply_x.h"

#include <memory>
#include <mutex>
#include <vector>

struct mw_dispatch;
struct mw_gpu_device;
struct mw_queue;
struct mw_timer;

namespace corvex {

class CaptureStreamsX : public CaptureStreamSource,
                        public std::enable_shared_from_this<CaptureStreamsX> {
  public:
    // None when the backend (or the path asked for) is not there. `display` null: $DISPLAY.
    static std::shared_ptr<CaptureStreamsX> create(const char *display, mw_dispatch *dispatch,
                                                   mw_xcm_path path = MW_XCM_AUTO);
    ~CaptureStreamsX() override;

    std::unique_ptr<CaptureStream> makeStream(const Band &band, const StreamSettings &settings,
                                              const mw::ui::Rect &pixelRect,
                                              const std::set<std::uint32_t> &excluded,
                                              CaptureStreamHandlers handlers) override;
    void fieldChanged(const CorrectionField &field) override;

    mw_xcm *backend() const { return xcm_; }

    struct Running;
    struct CpuRenderer;

  private:
    CaptureStreamsX() = default;
    void started(const std::shared_ptr<Running> &stream);
    void stopped(const Running *stream);
    void push(); // mutex held
    void watch();

    std::unique_ptr<CpuRenderer> cpu_;
    mw_xcm *xcm_ = nullptr;
    mw_queue *queue_ = nullptr;
    mw_timer *timer_ = nullptr;

    std::mutex mutex_;
    std::vector<std::shared_ptr<Running>> running_;
    std::set<std::uint32_t> excluded_;
    mw_xcm_gain gain_;
};

} // namespace corvex
