// Capture multiply's stream source on the model compositor: each stream's frame is the
// server's capture of its band, without the windows it leaves out, in the stream's pixel format
// and size. Frames go out when the test says so (`deliver`), and a test can stop a stream as the
// system would (`stopOnItsOwn`) or send a frame through a stream that was already stopped.
#pragma once

#include "main/correction/capture_stream.h"
#include "platform/ui/offscreen_server.h"

#include <memory>
#include <mutex>
#include <vector>

namespace mwtest {

class ModelCaptureSource : public corvex::CaptureStreamSource {
  public:
    struct Stream {
        corvex::Band band;
        corvex::StreamSettings settings;
        mw::ui::Rect pixelRect;
        std::set<std::uint32_t> excluded;
        corvex::CaptureStreamHandlers handlers;
        bool running = false;
        int starts = 0, stops = 0;
    };

    // Bands are on `screen`, one of the server's.
    ModelCaptureSource(mw::ui::OffscreenWindowServer &server, mw::ui::Screen screen)
        : server_(server), screen_(std::move(screen)) {}

    std::unique_ptr<corvex::CaptureStream>
    makeStream(const corvex::Band &band, const corvex::StreamSettings &settings,
               const mw::ui::Rect &pixelRect, const std::set<std::uint32_t> &excluded,
               corvex::CaptureStreamHandlers handlers) override;
    void fieldChanged(const corvex::CorrectionField &) override { ++fieldsSeen; }

    // Every stream made so far, the stopped ones too, oldest first.
    std::vector<std::shared_ptr<Stream>> streams() const;
    // The running streams' frames; how many went out.
    int deliver();
    // One frame of this stream, running or not.
    void deliver(const Stream &stream);
    // The capture of a band as a frame (for tests that check the drawing).
    corvex::CaptureFrame frameOf(const Stream &stream);
    void stopOnItsOwn(const Stream &stream) { stream.handlers.onStop(); }

    int fieldsSeen = 0;

  private:
    mw::ui::OffscreenWindowServer &server_;
    mw::ui::Screen screen_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Stream>> streams_;
};

} // namespace mwtest
