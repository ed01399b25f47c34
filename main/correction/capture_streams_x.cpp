/*
 * Keeps the list of running bands and hands the whole of it, with the latest gains and excluded
 * windows, to the X backend whenever a stream starts or stops or the field changes while bands
 * run. A mutex guards that shared state, since streams, field changes and the timer may come from
 * different threads. On the CPU path the backend calls back into a renderer that multiplies the
 * band's pixels in place. A timer polls the backend for failure and passes it on to the streams'
 * stop handlers.
 */
#include "main/correction/capture_streams_x.h"

#include "main/correction/capture_gain.h"
#include "main/correction/capture_multiply_renderer.h"
#include "platform/dispatch/dispatch.h"
#include "platform/gpu/gpu.h"

#include <utility>

namespace corvex {

// Shared between a stream handle and the running list; its address is the stream's identity, so
// two streams of the same band stay distinct.
struct CaptureStreamsX::Running {
    mw_xcm_band band;
    CaptureStreamHandlers handlers;
    bool told = false; // of the backend's failure
};

// The CPU path's renderer: the band's words wrapped as the frame and as the target (each pixel
// reads only itself, so drawing in place is safe), the gain texture rewritten when its serial
// moves. Runs on the backend's thread only.
struct CaptureStreamsX::CpuRenderer {
    mw_gpu_device *device = nullptr;
    std::unique_ptr<CaptureMultiplyRenderer> renderer;
    std::uint64_t uploaded = 0;
    bool hasGain = false;

    ~CpuRenderer() {
        // The renderer's queue, pipeline and textures were made from the device, so it goes before
        // the device does.
        renderer.reset();
        if (device) mw_gpu_device_destroy(device);
    }

    // Plain function for the backend to call; `ctx` is the CpuRenderer given to mw_xcm_create.
    static void multiply(void *ctx, const mw_xcm_frame &f, const mw_xcm_gain &g) {
        static_cast<CpuRenderer *>(ctx)->draw(f, g);
    }

    void draw(const mw_xcm_frame &f, const mw_xcm_gain &g) {
        std::optional<mw_gpu_format> format;
        // The colour masks tell the pixel layout: eight bits a channel with red at bits 16 to 23,
        // or ten bits a channel with red at bits 20 to 29.
        if (f.red_mask == 0xff0000 && f.green_mask == 0xff00 && f.blue_mask == 0xff)
            format = MW_GPU_BGRA8_UNORM;
        else if (f.red_mask == 0x3ff00000 && f.green_mask == 0xffc00 && f.blue_mask == 0x3ff)
            format = MW_GPU_BGR10A2_UNORM;
        const bool deep = format == MW_GPU_BGR10A2_UNORM;
        // A renderer serves one output format, so a frame of the other depth needs a new one. That
        // one starts without a gain texture, and hasGain must be cleared or an unchanged serial
        // would skip the upload.
        if (format && (!renderer || renderer->outputFormat() != *format)) {
            renderer = CaptureMultiplyRenderer::create(device, deep);
            hasGain = false;
        }
        if (!format || !renderer) {
            // A visual the renderer has no format for: the backend's own multiply.
            mw_xcm_multiply_cpu(nullptr, f, g);
            return;
        }
        if (!hasGain || uploaded != g.serial) {
            // A failed upload leaves hasGain false, so the next frame tries again even with the
            // same serial.
            hasGain = renderer->uploadTexels(g.rgba, g.width, g.height);
            uploaded = g.serial;
        }
        // The stride counts 32-bit words and the textures want bytes: 1920 words make a pitch of
        // 7680.
        const std::size_t pitch = std::size_t(f.stride) * 4;
        mw_gpu_texture *frame =
            renderer->sourceTexture(f.words, pitch, f.width, f.height, *format, nullptr);
        mw_gpu_texture *target =
            mw_gpu_texture_wrap(device, *format, uint32_t(f.width), uint32_t(f.height), f.words,
                                pitch, nullptr, nullptr);
        mw_gpu_command_buffer *commands = mw_gpu_command_buffer_new(renderer->queue());
        if (frame && target && commands &&
            renderer->encode(frame, target, commands, f.origin_x, f.origin_y, f.screen_w,
                             f.screen_h)) {
            mw_gpu_commit(commands);
            // The words go back to the server once drawn.
            mw_gpu_wait_until_completed(commands, 5 * MW_NS_PER_SEC);
        }
        if (commands) mw_gpu_command_buffer_release(commands);
        if (target) mw_gpu_texture_release(target);
        if (frame) mw_gpu_texture_release(frame);
    }
};

namespace {

// The handle a caller holds for one band. It works through callbacks because the source's
// started() and stopped() are private, and through a weak pointer because it may outlive the
// source, after which start and stop do nothing.
class StreamX : public CaptureStream {
  public:
    StreamX(std::weak_ptr<CaptureStreamsX> owner, std::shared_ptr<CaptureStreamsX::Running> r,
            std::function<void(const std::shared_ptr<CaptureStreamsX::Running> &)> start,
            std::function<void(const CaptureStreamsX::Running *)> stop)
        : owner_(std::move(owner)), running_(std::move(r)), start_(std::move(start)),
          stop_(std::move(stop)) {}
    // Dropping the handle takes its band down. A stop already made does no harm, as the second
    // finds nothing to remove.
    ~StreamX() override { stop(); }
    void start() override {
        if (!owner_.expired()) start_(running_);
    }
    void stop() override {
        if (!owner_.expired()) stop_(running_.get());
    }

  private:
    std::weak_ptr<CaptureStreamsX> owner_;
    std::shared_ptr<CaptureStreamsX::Running> running_;
    std::function<void(const std::shared_ptr<CaptureStreamsX::Running> &)> start_;
    std::function<void(const CaptureStreamsX::Running *)> stop_;
};

} // namespace

std::shared_ptr<CaptureStreamsX> CaptureStreamsX::create(const char *display, mw_dispatch *dispatch,
                                                         mw_xcm_path path) {
    if (!dispatch) return nullptr;
    std::shared_ptr<CaptureStreamsX> s(new CaptureStreamsX);
    s->cpu_ = std::make_unique<CpuRenderer>();
    mw_gpu_device_options options;
    options.threads = 1; // a band at a time, on the backend's thread
    s->cpu_->device = mw_gpu_device_create(&options);
    // Without a GPU device no callback is passed, so the backend never calls the renderer.
    s->xcm_ = mw_xcm_create(display, path, s->cpu_->device ? CpuRenderer::multiply : nullptr,
                            s->cpu_.get());
    if (!s->xcm_) return nullptr;
    s->queue_ = mw_queue_create(dispatch, "app.corvex.captureMultiply.x");
    if (!s->queue_) return nullptr;
    // The source owns the timer, so a strong pointer in the timer's closure would form a cycle and
    // keep both alive.
    std::weak_ptr<CaptureStreamsX> weak = s;
    s->timer_ = mw_timer_create(s->queue_, [weak] {
        if (auto self = weak.lock()) self->watch();
    });
    if (!s->timer_) return nullptr;
    mw_timer_start(s->timer_, 0, 250 * MW_NS_PER_MS);
    return s;
}

CaptureStreamsX::~CaptureStreamsX() {
    // The timer and its queue go before the backend, because watch() queries it.
    if (timer_) mw_timer_destroy(timer_);
    if (queue_) mw_queue_destroy(queue_);
    mw_xcm_destroy(xcm_); // before the renderer it draws with
    cpu_.reset();
}

std::unique_ptr<CaptureStream> CaptureStreamsX::makeStream(const Band &, const StreamSettings &,
                                                           const mw::ui::Rect &pixelRect,
                                                           const std::set<std::uint32_t> &excluded,
                                                           CaptureStreamHandlers handlers) {
    auto r = std::make_shared<Running>();
    // Only the pixel rectangle places the band. Fractions are cut off towards zero, so 10.9
    // becomes 10.
    r->band = {int(pixelRect.minX()), int(pixelRect.minY()), int(pixelRect.width()),
               int(pixelRect.height())};
    r->handlers = std::move(handlers);
    {
        std::lock_guard<std::mutex> hold(mutex_);
        // One set serves all bands: the latest stream made replaces it, and the backend learns of
        // it at the next push.
        excluded_ = excluded;
    }
    std::weak_ptr<CaptureStreamsX> weak = weak_from_this();
    return std::make_unique<StreamX>(
        weak, r,
        [weak](const std::shared_ptr<Running> &run) {
            if (auto self = weak.lock()) self->started(run);
        },
        [weak](const Running *run) {
            if (auto self = weak.lock()) self->stopped(run);
        });
}

void CaptureStreamsX::started(const std::shared_ptr<Running> &stream) {
    std::lock_guard<std::mutex> hold(mutex_);
    // Starting a stream twice must not list its band twice.
    for (const auto &r : running_)
        if (r == stream) return;
    running_.push_back(stream);
    push();
}

void CaptureStreamsX::stopped(const Running *stream) {
    std::lock_guard<std::mutex> hold(mutex_);
    const auto before = running_.size();
    std::erase_if(running_, [&](const auto &r) { return r.get() == stream; });
    // Stopping a stream that is not running changes nothing, so the backend is left alone.
    if (running_.size() != before) push();
}

void CaptureStreamsX::fieldChanged(const CorrectionField &field) {
    // Converted before the lock is taken, to hold it briefly. A field that gives no texels leaves
    // the previous gains in force.
    auto texels = CaptureGain::texels(field.red, field.blue, field.columns, field.rows);
    if (!texels) return;
    std::lock_guard<std::mutex> hold(mutex_);
    gain_.width = field.columns;
    gain_.height = field.rows;
    gain_.rgba = std::move(*texels);
    // The CPU renderer compares this serial with the one it last uploaded; without the step it
    // would go on drawing with the old gains.
    ++gain_.serial;
    // With no band running the gains just wait here, and the first stream to start sends them.
    if (!running_.empty()) push();
}

// Sends the full state rather than a difference, so stopping the last stream sends an empty band
// list. Callers keep the mutex through the update, so updates reach the backend in the order the
// state changed.
void CaptureStreamsX::push() {
    std::vector<mw_xcm_band> bands;
    for (const auto &r : running_)
        bands.push_back(r->band);
    std::vector<unsigned long> excluded(excluded_.begin(), excluded_.end());
    mw_xcm_update(xcm_, bands, gain_, excluded);
}

void CaptureStreamsX::watch() {
    if (!mw_xcm_failed(xcm_)) return;
    // Streams are collected under the lock but told after it is released: a handler may stop its
    // stream, which takes the same mutex and would deadlock. The shared pointers keep each entry
    // alive if it leaves the list meanwhile.
    std::vector<std::shared_ptr<Running>> tell;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        // The exchange returns the old flag while setting it, so later ticks skip a stream already
        // told, yet still pick up one started after the failure.
        for (const auto &r : running_)
            if (!std::exchange(r->told, true)) tell.push_back(r);
    }
    for (const auto &r : tell)
        if (r->handlers.onStop) r->handlers.onStop();
}

} // namespace corvex
