// Where capture multiply's frames come from: a source makes one stream a band, and each stream
// hands over the band's frames and says when it stopped on its own. The X backend is one
// source; tests stream from the model compositor.
#pragma once

#include "main/correction/capture_bands.h"
#include "main/correction/correction_types.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>

namespace corvex {

// One captured frame, lent: `bytes` stays valid while `keep` is held.
struct CaptureFrame {
    void *bytes = nullptr;
    std::size_t bytesPerRow = 0;
    int width = 0, height = 0;
    std::uint32_t pixelFormat = 0; // CaptureGain's 'BGRA' or 'l10r'
    std::shared_ptr<const void> keep;
};

// Called from any thread, also after the stream was stopped.
struct CaptureStreamHandlers {
    std::function<void(CaptureFrame)> onFrame;
    std::function<void()> onStop; // the stream stopped on its own
};

class CaptureStream {
  public:
    virtual ~CaptureStream() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
};

class CaptureStreamSource {
  public:
    virtual ~CaptureStreamSource() = default;
    // A stream of one band (points and pixels of the screen, top-left origin), leaving out the
    // windows numbered in `excluded`; none when the band cannot be captured.
    virtual std::unique_ptr<CaptureStream>
    makeStream(const Band &band, const StreamSettings &settings, const mw::ui::Rect &pixelRect,
               const std::set<std::uint32_t> &excluded, CaptureStreamHandlers handlers) = 0;
    // The correction field changed. A source that multiplies on its own (X draws its band
    // windows itself) takes the gains from here; one that only streams ignores it.
    virtual void fieldChanged(const CorrectionField &) {}
};

} // namespace corvex
