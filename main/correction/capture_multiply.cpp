/*
 * Keeps one captured and redrawn band for each screen edge that the correction field marks. On the
 * main thread, apply compares the wanted bands with the current ones, tears down and raises the
 * difference, stores the field and then starts streams. A stream's frames hop to the capture
 * queue, where receive checks that they still belong to a live band and render multiplies them
 * into that band's layer. The layer object doubles as the band's identity: raising an edge again
 * makes a new one, which is how late frames and late stop reports are told apart from current
 * ones.
 */
#include "main/correction/capture_multiply.h"

#include "main/correction/capture_gain.h"
#include "main/correction/corvex_log.h"
#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/main_queue.h"
#include "platform/gpu/gpu.h"

#include <array>
#include <string>

namespace corvex {
namespace {

// apply and stop walk this whole list, so an edge that lost its band is visited too.
constexpr std::array kEdges{Band::Edge::top, Band::Edge::bottom, Band::Edge::left,
                            Band::Edge::right};

// Compares the gain values alone; a difference in any other member does not count as a changed
// field.
bool sameArrays(const CorrectionField &a, const CorrectionField &b) {
    return a.red == b.red && a.blue == b.blue;
}

} // namespace

BandLayer::BandLayer(Band::Edge edge, mw::ui::Rect pixelRect, mw_gpu_format format)
    : edge_(edge), pixelRect_(pixelRect), format_(format) {}

// The last owner can be a completion handler from render, so the drawable is released once the
// drawing into it has finished.
BandLayer::~BandLayer() {
    if (drawable_) mw_gpu_texture_release(drawable_);
}

// The layer keeps ownership; callers must not release the result. A failed creation leaves the
// pointer null and is tried again at the next frame.
mw_gpu_texture *BandLayer::drawable(mw_gpu_device *device) {
    if (!drawable_)
        drawable_ = mw_gpu_texture_new(device, format_, uint32_t(pixelRect_.width()),
                                       uint32_t(pixelRect_.height()), MW_GPU_STORAGE_PRIVATE);
    return drawable_;
}

std::vector<std::uint32_t> BandLayer::pixels() const {
    if (!drawable_) return {};
    const uint32_t w = mw_gpu_texture_width(drawable_), h = mw_gpu_texture_height(drawable_);
    std::vector<std::uint32_t> out(std::size_t(w) * h);
    // Both output formats take 4 bytes a pixel, hence one uint32_t each and a row stride of w × 4.
    // A failed read gives an empty list, not a partly filled one.
    if (mw_gpu_texture_read(drawable_, 0, 0, w, h, out.data(), std::size_t(w) * 4) != 0) return {};
    return out;
}

std::shared_ptr<CaptureMultiply>
CaptureMultiply::create(mw::ui::Screen screen, std::shared_ptr<CaptureStreamSource> source,
                        mw_dispatch *dispatch, mw_main_queue *mainQueue, mw_gpu_device *device) {
    // The device may be null, unlike the other three: a frame renderer can take the frames without
    // it.
    if (!source || !dispatch || !mainQueue) return nullptr;
    std::shared_ptr<CaptureMultiply> made(
        new CaptureMultiply(std::move(screen), std::move(source), mainQueue, device));
    made->captureQueue_ = mw_queue_create(dispatch, "app.corvex.captureMultiply");
    if (!made->captureQueue_) return nullptr;
    return made;
}

CaptureMultiply::CaptureMultiply(mw::ui::Screen screen, std::shared_ptr<CaptureStreamSource> source,
                                 mw_main_queue *mainQueue, mw_gpu_device *device)
    : screen_(std::move(screen)), source_(std::move(source)), mainQueue_(mainQueue),
      device_(device) {}

CaptureMultiply::~CaptureMultiply() {
    // Streams are stopped before the capture queue is destroyed, since their frame handlers post
    // to it.
    for (auto &[edge, stream] : activeStreams_)
        stream->stop();
    activeStreams_.clear();
    // Frames already queued find the engine gone and are dropped.
    if (captureQueue_) mw_queue_destroy(captureQueue_);
    // Drawing still under way holds its layer, not the renderer's queue: wait for it here.
    std::lock_guard<std::mutex> hold(renderLock_);
    renderer_.reset();
}

double CaptureMultiply::scale() const {
    return screen_.backingScaleFactor > 0 ? screen_.backingScaleFactor : 1;
}

bool CaptureMultiply::isActive() const {
    std::lock_guard<std::mutex> hold(renderLock_);
    return isActive_;
}

bool CaptureMultiply::gainDirty() const {
    std::lock_guard<std::mutex> hold(renderLock_);
    return gainDirty_;
}

// The returned pointer keeps the layer alive even if the band is torn down afterwards.
std::shared_ptr<BandLayer> CaptureMultiply::layer(Band::Edge edge) const {
    std::lock_guard<std::mutex> hold(renderLock_);
    auto it = bandLayers_.find(edge);
    return it == bandLayers_.end() ? nullptr : it->second;
}

// The callback runs with renderLock_ held, and that mutex is not recursive: calling isActive,
// gainDirty, layer or this setter from inside it would deadlock. An empty function brings back
// drawing on the device.
void CaptureMultiply::setFrameRenderer(
    std::function<void(const CaptureFrame &, Band::Edge)> renderer) {
    std::lock_guard<std::mutex> hold(renderLock_);
    frameRenderer_ = std::move(renderer);
}

void CaptureMultiply::apply(const CorrectionField &field,
                            const std::optional<CorrectionField> &coverage,
                            const std::optional<std::set<std::uint32_t>> &excluded) {
    const int w = field.columns, h = field.rows;
    // Nothing is read past a short array: the field is refused as a whole.
    if (!CaptureBands::fieldFits(field.red, field.blue, w, h) ||
        (coverage && !CaptureBands::fieldFits(coverage->red, coverage->blue, w, h))) {
        corvexLog("capture: the field holds fewer cells than its " + std::to_string(w) + " × " +
                  std::to_string(h) + " grid; capture multiply stops");
        stop();
        return;
    }
    // Coverage decides where the bands lie, while the gains come from the field itself.
    const CorrectionField &layoutFrom = coverage ? *coverage : field;
    const std::vector<Band> cells =
        CaptureBands::layoutBands(layoutFrom.red, layoutFrom.blue, w, h);
    if (cells.empty()) {
        stop();
        return;
    }
    bool exclusionChanged = false;
    // No value keeps the last exclusion, while an empty set clears it. stop leaves
    // currentExcluded_ alone, so the exclusion also carries over to the next apply after a stop.
    if (excluded && *excluded != currentExcluded_) {
        currentExcluded_ = *excluded;
        exclusionChanged = true;
    }
    const mw::ui::Size screenSize = screen_.frame.size;
    std::vector<Band> scaled;
    // layoutBands gives at most one band an edge, so the edge can serve as the key.
    std::map<Band::Edge, std::pair<Band, mw::ui::Rect>> wanted;
    for (const Band &b : cells) {
        Band points = CaptureBands::scaleBand(b, w, h, screenSize);
        scaled.push_back(points);
        wanted[points.edge] = {points, CaptureBands::pixelRect(points.rect, scale())};
    }

    std::vector<Band> raised;
    // Three cases for an edge: no longer wanted, so torn down; wanted with the same pixels, so
    // kept with its stream; new or changed, so raised afresh.
    for (Band::Edge edge : kEdges) {
        auto next = wanted.find(edge);
        const bool current = currentBands_.count(edge) != 0;
        if (next == wanted.end()) {
            if (current) tearDown(edge);
            continue;
        }
        if (current) {
            std::optional<mw::ui::Rect> oldPixels;
            {
                std::lock_guard<std::mutex> hold(renderLock_);
                if (auto it = currentPixelRects_.find(edge); it != currentPixelRects_.end())
                    oldPixels = it->second;
            }
            // Pixels are compared, not cells, so a layout change that rounds to the same pixels
            // does not restart the stream. A changed exclusion does, because it is handed over
            // when a stream is made. A band whose stream stopped is kept here as well, and stays
            // failed until its pixels or the exclusion change.
            if (oldPixels && *oldPixels == next->second.second && !exclusionChanged) continue;
            tearDown(edge);
        }
        raise(next->second.first, next->second.second);
        raised.push_back(next->second.first);
    }
    bands_ = scaled;
    // Raising the same list again, as after a changed exclusion, does not count a generation;
    // neither does an apply that just drops bands, which also leaves lifecycle_.bands as it was.
    if (!raised.empty() && lifecycle_.bands != scaled) {
        ++lifecycle_.generation;
        lifecycle_.bands = scaled;
    }

    bool fieldChanged = false;
    {
        // The field and the dirty mark are set before any drawing, so the first redraw below
        // uploads the new gains and the following ones reuse them. Bands raised in this call have
        // no last frame, since tearDown erased it, and wait for their stream.
        std::lock_guard<std::mutex> hold(renderLock_);
        isActive_ = true;
        fieldChanged = !lastField_ || !sameArrays(*lastField_, field);
        lastField_ = field;
        lastCoverage_ = coverage;
        gainDirty_ = true;
        if (fieldChanged)
            for (const Band &b : bands_) {
                auto frame = lastFrames_.find(b.edge);
                if (frame != lastFrames_.end() && bandLayers_.count(b.edge))
                    render(frame->second, b.edge);
            }
    }
    if (fieldChanged) source_->fieldChanged(field);
    // Started last, so that the first frame finds the engine active, the layer in place and the
    // field stored.
    if (!raised.empty()) startStreams(raised);
}

void CaptureMultiply::stop() {
    // Counts even when nothing was active, so repeated applies with an empty layout each add a
    // generation.
    ++lifecycle_.generation;
    lifecycle_.bands.clear();
    {
        std::lock_guard<std::mutex> hold(renderLock_);
        // Cleared before the teardown, so receive drops frames that arrive while the bands are
        // being removed.
        isActive_ = false;
    }
    for (Band::Edge edge : kEdges)
        tearDown(edge);
    bands_.clear();
    {
        std::lock_guard<std::mutex> hold(renderLock_);
        // Without a last field the next apply counts as a change, and the source is told of its
        // field even if the values are the same as before.
        lastField_.reset();
    }
    failedEdges_.clear();
}

// Puts a band in place without a stream; startStreams adds that later. The new layer is fully set
// up before the lock is taken and it becomes visible to the capture queue.
void CaptureMultiply::raise(const Band &band, const mw::ui::Rect &pixels) {
    currentBands_[band.edge] = band;
    auto made = std::make_shared<BandLayer>(band.edge, pixels, CaptureGain::outputFormat(deep()));
    if (presentsWindows) made->shown_ = true;
    std::lock_guard<std::mutex> hold(renderLock_);
    currentPixelRects_[band.edge] = pixels;
    bandLayers_[band.edge] = std::move(made);
}

// Undoes raise and startStreams for one edge, and does nothing for an edge that holds nothing. If
// stopping the stream makes it report through onStop, that report runs after the layer has left
// bandLayers_, so streamStopped ignores it and no failure is logged.
void CaptureMultiply::tearDown(Band::Edge edge) {
    if (auto it = activeStreams_.find(edge); it != activeStreams_.end()) {
        std::unique_ptr<CaptureStream> stream = std::move(it->second);
        activeStreams_.erase(it);
        stream->stop();
    }
    // Moved out so that a last reference is dropped after the lock is released.
    std::shared_ptr<BandLayer> gone;
    {
        std::lock_guard<std::mutex> hold(renderLock_);
        if (auto it = bandLayers_.find(edge); it != bandLayers_.end()) {
            gone = std::move(it->second);
            bandLayers_.erase(it);
        }
        // A kept frame would otherwise be drawn by a later apply into a new band of another size.
        lastFrames_.erase(edge);
        currentPixelRects_.erase(edge);
    }
    if (gone) gone->shown_ = false;
    currentBands_.erase(edge);
    failedEdges_.erase(edge);
}

void CaptureMultiply::startStreams(const std::vector<Band> &raised) {
    // Needs the engine to be owned by a shared_ptr, which create sees to.
    std::weak_ptr<CaptureMultiply> weakSelf = weak_from_this();
    for (const Band &band : raised) {
        std::shared_ptr<BandLayer> layer;
        mw::ui::Rect pixels;
        {
            std::lock_guard<std::mutex> hold(renderLock_);
            auto it = bandLayers_.find(band.edge);
            if (it == bandLayers_.end()) continue;
            layer = it->second;
            pixels = currentPixelRects_[band.edge];
        }
        const Band::Edge edge = band.edge;
        std::weak_ptr<BandLayer> weakLayer = layer;
        CaptureStreamHandlers handlers;
        handlers.onFrame = [weakSelf, weakLayer, edge](CaptureFrame frame) {
            // Held while posting, so the queue outlives the post.
            auto self = weakSelf.lock();
            if (!self) return;
            // The queued block takes weak references again, so waiting frames do not keep the
            // engine or a torn-down layer alive.
            mw_queue_async(self->captureQueue_,
                           [weakSelf, weakLayer, edge, frame = std::move(frame)] {
                               auto self = weakSelf.lock();
                               auto current = weakLayer.lock();
                               if (self && current) self->receive(frame, edge, current.get());
                           });
        };
        mw_main_queue *mainQueue = mainQueue_;
        // Holds the layer itself, not a weak reference: while it lives no new layer can have its
        // address, so the comparison in streamStopped is exact. The main queue is copied for the
        // same handler, which may run after the engine is gone.
        handlers.onStop = [weakSelf, layer, edge, mainQueue] {
            mw_main_queue_async(mainQueue, [weakSelf, layer, edge] {
                if (auto self = weakSelf.lock()) self->streamStopped(edge, layer);
            });
        };
        auto stream = source_->makeStream(band, StreamSettings::forBand(band, deep(), scale()),
                                          pixels, currentExcluded_, std::move(handlers));
        // The band stays raised without a stream, and the remaining edges still start.
        if (!stream) continue;
        // Taken before the move, which leaves the unique_ptr null.
        CaptureStream &started = *stream;
        activeStreams_[edge] = std::move(stream);
        started.start();
    }
}

void CaptureMultiply::streamStopped(Band::Edge edge, const std::shared_ptr<BandLayer> &layer) {
    {
        std::lock_guard<std::mutex> hold(renderLock_);
        auto it = bandLayers_.find(edge);
        // The edge was torn down or raised again since; this report is about the old stream.
        if (it == bandLayers_.end() || it->second != layer) return;
    }
    if (failedEdges_.count(edge)) return; // said once
    corvexLog(std::string("capture: the ") + std::string(rawValue(edge)) +
              " band's stream stopped; the tint shows there");
    failedEdges_.insert(edge);
    // Just the stream goes. The layer and the band's entries stay, so a later apply still sees the
    // edge as current.
    activeStreams_.erase(edge);
    layer->shown_ = false;
}

void CaptureMultiply::receive(const CaptureFrame &frame, Band::Edge edge, const BandLayer *layer) {
    std::lock_guard<std::mutex> hold(renderLock_);
    if (!isActive_) return;
    auto it = bandLayers_.find(edge);
    if (it == bandLayers_.end() || it->second.get() != layer) return;
    // Kept so that apply can redraw it with new gains without waiting for another frame.
    lastFrames_[edge] = frame;
    render(frame, edge);
}

// Reached from receive on the capture queue and from apply on the main thread; renderLock_ keeps
// the two from sharing the renderer at once. Any step that fails drops the drawing of this frame
// and leaves the layer's drawable as it was.
void CaptureMultiply::render(const CaptureFrame &frame, Band::Edge edge) {
    if (frameRenderer_) {
        frameRenderer_(frame, edge);
        return;
    }
    const bool isDeep = deep();
    // Made at the first frame drawn here. A new renderer has not been given the gains yet, hence
    // the dirty mark. If creation fails, the next frame tries again.
    if (!renderer_ || renderer_->outputFormat() != CaptureGain::outputFormat(isDeep)) {
        renderer_ = CaptureMultiplyRenderer::create(device_, isDeep);
        gainDirty_ = true;
    }
    if (!renderer_) return;
    auto rect = currentPixelRects_.find(edge);
    auto layerIt = bandLayers_.find(edge);
    const auto format = CaptureGain::metalFormat(frame.pixelFormat);
    if (rect == currentPixelRects_.end() || layerIt == bandLayers_.end() || !format) return;
    std::shared_ptr<BandLayer> layer = layerIt->second;
    mw_gpu_texture *target = layer->drawable(device_);
    if (!target) return;
    mw_gpu_texture *source = renderer_->sourceTexture(frame.bytes, frame.bytesPerRow, frame.width,
                                                      frame.height, *format, frame.keep);
    if (!source) return;
    mw_gpu_command_buffer *commands = mw_gpu_command_buffer_new(renderer_->queue());
    if (!commands) {
        mw_gpu_texture_release(source);
        return;
    }
    // Uploaded once a change, by whichever band draws first; the bands share one gain texture.
    if (gainDirty_ && lastField_) {
        renderer_->uploadGain(lastField_->red, lastField_->blue, lastField_->columns,
                              lastField_->rows);
        gainDirty_ = false;
    }
    // The gains span the whole screen, so the band's pixel origin is passed along with the full
    // screen size. On a 1440 × 900 point screen at scale 2, a right band 100 points wide starts at
    // x = 2680 of 2880.
    const double s = scale();
    if (renderer_->encode(source, target, commands, rect->second.minX(), rect->second.minY(),
                          screen_.frame.width() * s, screen_.frame.height() * s)) {
        // The command buffer holds the frame's texture, and so the frame, until it completes.
        mw_gpu_add_completed_handler(commands, [layer](mw_gpu_command_buffer *cb) {
            // A drawing that failed on the device does not move the count. The captured layer
            // keeps the target texture alive until this point.
            if (mw_gpu_command_buffer_status(cb) == MW_GPU_STATUS_COMPLETED) ++layer->presented_;
        });
        mw_gpu_commit(commands);
    }
    // Reached whether or not encode succeeded, so both of our references are given up on either
    // path.
    mw_gpu_texture_release(source);
    mw_gpu_command_buffer_release(commands);
}

} // namespace corvex
