/*
 * Hands out capture streams that produce nothing by themselves and draws their frames from the
 * model window server on demand. Each stream made gets a record that the source and the stream
 * object share: the stream flips its running state, the source reads its settings and calls its
 * handlers. The mutex guards only the list of records, not what they hold.
 */
#include "tests/support/modelcapture/model_capture_source.h"

#include "main/correction/capture_gain.h"

#include <algorithm>
#include <cmath>

namespace mwtest {
namespace {

// Because the source's list shares the record, its start and stop counts can still be read after
// this object is gone.
class ModelStream : public corvex::CaptureStream {
  public:
    explicit ModelStream(std::shared_ptr<ModelCaptureSource::Stream> s) : s_(std::move(s)) {}
    void start() override {
        s_->running = true;
        ++s_->starts;
    }
    void stop() override {
        s_->running = false;
        ++s_->stops;
    }

  private:
    std::shared_ptr<ModelCaptureSource::Stream> s_;
};

} // namespace

std::unique_ptr<corvex::CaptureStream> ModelCaptureSource::makeStream(
    const corvex::Band &band, const corvex::StreamSettings &settings, const mw::ui::Rect &pixelRect,
    const std::set<std::uint32_t> &excluded, corvex::CaptureStreamHandlers handlers) {
    auto s = std::make_shared<Stream>();
    s->band = band;
    s->settings = settings;
    s->pixelRect = pixelRect;
    s->excluded = excluded;
    s->handlers = std::move(handlers);
    std::lock_guard<std::mutex> hold(mutex_);
    streams_.push_back(s);
    return std::make_unique<ModelStream>(s);
}

std::vector<std::shared_ptr<ModelCaptureSource::Stream>> ModelCaptureSource::streams() const {
    // The caller gets a copy of the list, so the lock is free again before any handler runs and a
    // handler may make a new stream without a deadlock.
    std::lock_guard<std::mutex> hold(mutex_);
    return streams_;
}

corvex::CaptureFrame ModelCaptureSource::frameOf(const Stream &s) {
    const int w = s.settings.width, h = s.settings.height;
    auto words = std::make_shared<std::vector<std::uint32_t>>(std::size_t(w) * std::size_t(h));
    // The band in the server's global top-left points.
    const auto screens = server_.screens();
    // Turns this screen's top edge into a distance below the first screen's: tops at 900 and 800
    // give 100.
    const double top = screens.empty() ? 0 : screens.front().frame.maxY() - screen_.frame.maxY();
    const mw::ui::Rect r = s.settings.sourceRect;
    std::set<int> excluded(s.excluded.begin(), s.excluded.end());
    auto shot = server_.capture(
        mw::ui::Rect::make(screen_.frame.minX() + r.minX(), top + r.minY(), r.width(), r.height()),
        nullptr, excluded);
    const bool deep = s.settings.pixelFormat == corvex::CaptureGain::deepPixelFormat;
    // Without a capture the words keep their initial zeros.
    if (shot && shot->width() > 0 && shot->height() > 0)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // A capture smaller than the stream's size repeats its last column and row.
                const mw::ui::Pixel p =
                    shot->pixel(std::min(x, shot->width() - 1), std::min(y, shot->height() - 1));
                // Rescales 8 bits to 10: 255 gives 1023 and 128 gives 514.
                auto ten = [](uint8_t v) { return uint32_t(std::lround(v * 1023.0 / 255.0)); };
                (*words)[std::size_t(y) * std::size_t(w) + std::size_t(x)] =
                    deep ? 3u << 30 | ten(p.r) << 20 | ten(p.g) << 10 | ten(p.b)
                         : 0xffu << 24 | uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | p.b;
            }
    corvex::CaptureFrame f;
    f.bytes = words->data();
    f.bytesPerRow = std::size_t(w) * 4;
    f.width = w;
    f.height = h;
    f.pixelFormat = s.settings.pixelFormat;
    // The frame's bytes are a bare pointer; this share keeps the buffer alive as long as the
    // frame.
    f.keep = words;
    return f;
}

void ModelCaptureSource::deliver(const Stream &s) {
    s.handlers.onFrame(frameOf(s));
}

int ModelCaptureSource::deliver() {
    int n = 0;
    // The running flag is read just before each delivery, so a stream stopped by an earlier
    // handler in this round is passed over.
    for (const auto &s : streams())
        if (s->running) {
            deliver(*s);
            ++n;
        }
    return n;
}

} // namespace mwtest
