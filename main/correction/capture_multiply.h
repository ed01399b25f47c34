// Capture multiply: the screen's content under each edge band is captured and drawn again in a
// band layer above the overlay, pixel by pixel multiplied by the correction gains, so black
// stays black. One engine a screen; the overlay applies the field and stops it.
//
// Threads: apply, stop and a stream's stop run on the main thread (a stream's stop arrives
// through the main queue); frames arrive on the serial queue "app.corvex.captureMultiply" and are
// drawn there. The render lock guards what both sides read: whether frames are taken, the gain's
// dirty mark, the last frames and field, the renderer, and each band's layer and pixel
// rectangle. Stream handlers hold the engine and the band layer weakly, so a frame for a band
// that was torn down, or for an engine that is gone, is dropped.
#pragma once

#include "main/correction/capture_bands.h"
#include "main/correction/capture_multiply_renderer.h"
#include "main/correction/capture_stream.h"
#include "main/correction/correction_types.h"
#include "main/correction/window_levels.h"
#include "platform/ui/window.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

struct mw_dispatch;
struct mw_queue;
struct mw_main_queue;
struct mw_gpu_device;
struct mw_gpu_texture;

namespace corvex {

// A band's place on screen: its pixel rectangle, whether its window is ordered in, and the
// drawable the multiplied frames land in (made at the first frame).
class BandLayer {
  public:
    BandLayer(Band::Edge edge, mw::ui::Rect pixelRect, mw_gpu_format format);
    ~BandLayer();
    BandLayer(const BandLayer &) = delete;
    BandLayer &operator=(const BandLayer &) = delete;

    Band::Edge edge() const { return edge_; }
    const mw::ui::Rect &pixelRect() const { return pixelRect_; }
    mw_gpu_format format() const { return format_; }
    bool shown() const { return shown_; }
    // Frames drawn and completed.
    std::uint64_t presented() const { return presented_; }
    // The drawable's pixels, row by row (4 bytes each, in `format`); empty before the first
    // frame. Read once `presented` has moved.
    std::vector<std::uint32_t> pixels() const;

  private:
    friend class CaptureMultiply;
    mw_gpu_texture *drawable(mw_gpu_device *device);

    Band::Edge edge_;
    mw::ui::Rect pixelRect_;
    mw_gpu_format format_;
    std::atomic<bool> shown_{false};
    std::atomic<std::uint64_t> presented_{0};
    mw_gpu_texture *drawable_ = nullptr;
};

class CaptureMultiply : public std::enable_shared_from_this<CaptureMultiply> {
  public:
    static constexpr int bandWindowLevel = kCaptureBandWindowLevel;

    // Frames of `source` are drawn on `device` (none: frames are dropped unless a frame
    // renderer takes them); stream stops come through `mainQueue`.
    static std::shared_ptr<CaptureMultiply> create(mw::ui::Screen screen,
                                                   std::shared_ptr<CaptureStreamSource> source,
                                                   mw_dispatch *dispatch, mw_main_queue *mainQueue,
                                                   mw_gpu_device *device);
    ~CaptureMultiply();
    CaptureMultiply(const CaptureMultiply &) = delete;
    CaptureMultiply &operator=(const CaptureMultiply &) = delete;

    // Lays out the bands from `coverage` (else the field), raises what changed, keeps the rest,
    // stores the field for the gains and starts the new bands' streams. An empty layout stops;
    // so does a field or coverage whose arrays hold fewer than columns × rows values (with one
    // log line). `excluded`: windows to leave out of the capture; none keeps the last set.
    void apply(const CorrectionField &field, const std::optional<CorrectionField> &coverage,
               const std::optional<std::set<std::uint32_t>> &excluded);
    // Takes every band, window and stream away.
    void stop();

    // --- state (main thread) ---
    bool isActive() const;
    const std::vector<Band> &bands() const { return bands_; }
    const CaptureMultiplyLifecycle &lifecycle() const { return lifecycle_; }
    const std::set<Band::Edge> &failedEdges() const { return failedEdges_; }
    bool hasStream(Band::Edge edge) const { return activeStreams_.count(edge) != 0; }
    std::shared_ptr<BandLayer> layer(Band::Edge edge) const;
    bool deep() const { return screen_.bitsPerSample > 8; }

    // --- hooks ---
    // Band windows are ordered in when raised (true by default).
    bool presentsWindows = true;
    // Takes each accepted frame instead of drawing it (called with the render lock held).
    void setFrameRenderer(std::function<void(const CaptureFrame &, Band::Edge)> renderer);
    // Whether the next frame writes the gain texture first.
    bool gainDirty() const;
    // The queue frames are received on.
    mw_queue *captureQueue() const { return captureQueue_; }

  private:
    CaptureMultiply(mw::ui::Screen screen, std::shared_ptr<CaptureStreamSource> source,
                    mw_main_queue *mainQueue, mw_gpu_device *device);

    double scale() const;
    void raise(const Band &band, const mw::ui::Rect &pixels);
    void tearDown(Band::Edge edge);
    void startStreams(const std::vector<Band> &raised);
    void streamStopped(Band::Edge edge, const std::shared_ptr<BandLayer> &layer);
    void receive(const CaptureFrame &frame, Band::Edge edge, const BandLayer *layer);
    void render(const CaptureFrame &frame, Band::Edge edge); // render lock held

    const mw::ui::Screen screen_;
    const std::shared_ptr<CaptureStreamSource> source_;
    mw_main_queue *const mainQueue_;
    mw_gpu_device *const device_;
    mw_queue *captureQueue_ = nullptr;

    // Main thread.
    std::vector<Band> bands_;
    std::map<Band::Edge, std::unique_ptr<CaptureStream>> activeStreams_;
    std::map<Band::Edge, Band> currentBands_;
    std::set<std::uint32_t> currentExcluded_;
    std::set<Band::Edge> failedEdges_;
    CaptureMultiplyLifecycle lifecycle_;

    // Under renderLock_.
    mutable std::mutex renderLock_;
    bool isActive_ = false;
    bool gainDirty_ = true;
    std::map<Band::Edge, CaptureFrame> lastFrames_;
    std::optional<CorrectionField> lastField_;
    std::optional<CorrectionField> lastCoverage_;
    std::unique_ptr<CaptureMultiplyRenderer> renderer_;
    std::map<Band::Edge, std::shared_ptr<BandLayer>> bandLayers_;
    std::map<Band::Edge, mw::ui::Rect> currentPixelRects_;
    std::function<void(const CaptureFrame &, Band::Edge)> frameRenderer_;
};

} // namespace corvex
