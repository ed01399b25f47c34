/*
 * Streams a chosen camera until its picture holds still, then turns one frame into an RGBA image.
 * start opens the device; deliver runs on the stream thread and parks the newest frame in Shared;
 * judge takes it on the main queue, asks StillPicture for a verdict and converts the frame that
 * passes. The parked frame, its means and the gone and posted flags are touched by both threads,
 * so they are used under the lock. Results leave through finish, which stops the stream before it
 * calls back.
 */
#include "main/calibrationflow/camera_capture.h"

#include "main/calibrationflow/still_picture.h"
#include "platform/camera/camera_convert.h"

#include <array>
#include <cmath>
#include <mutex>

namespace corvex {

namespace {

constexpr int kMaxDevices = 32;
constexpr int kMaxModes = 256;
constexpr int kMaxSide = 2000;

// The mode to stream: the largest MJPEG picture, else the largest YUYV one; faster on a tie.
std::optional<mw_camera_mode> bestMode(const mw_camera_backend &backend, const std::string &path) {
    std::vector<mw_camera_mode> modes(kMaxModes);
    int n = backend.modes(backend.ctx, path.c_str(), modes.data(), kMaxModes);
    if (n <= 0) return std::nullopt;
    // The backend's count may exceed the room it was given: a count of 300 still leaves 256
    // entries to read.
    modes.resize(std::size_t(std::min(n, kMaxModes)));
    // Format comes before size: a 1280x720 MJPEG mode is chosen over a 1920x1080 YUYV one.
    for (int format : {MW_CAMERA_MJPEG, MW_CAMERA_YUYV}) {
        const mw_camera_mode *best = nullptr;
        auto rate = [](const mw_camera_mode &m) {
            // The interval is the time per frame, so the rate is its inverse: 1/30 gives 30. A
            // zero numerator counts as rate 0 and cannot win a tie.
            return m.interval_num ? double(m.interval_den) / m.interval_num : 0.0;
        };
        for (const mw_camera_mode &m : modes) {
            if (m.format != format || m.width == 0 || m.height == 0) continue;
            std::uint64_t area = std::uint64_t(m.width) * m.height;
            if (!best || area > std::uint64_t(best->width) * best->height ||
                (area == std::uint64_t(best->width) * best->height && rate(m) > rate(*best)))
                best = &m;
        }
        if (best) return *best;
    }
    return std::nullopt;
}

// The frame's RGB means from its planes' means (the BT.601 matrices are affine), on every
// fourth pixel of every fourth row.
std::array<double, 3> rgbMeans(mw_camera_frame *frame, bool fullRange) {
    double sums[3] = {0, 0, 0};
    std::uint64_t counts[3] = {0, 0, 0};
    for (int plane = 0; plane < 3; ++plane) {
        std::size_t stride = 0;
        const std::uint8_t *p = mw_camera_frame_plane(frame, plane, &stride);
        std::uint32_t w = mw_camera_frame_width(frame), h = mw_camera_frame_height(frame);
        if (plane) {
            // Chroma planes have half the size, rounded up: a picture 5 pixels wide has 3 chroma
            // columns.
            w = (w + 1) / 2;
            h = (h + 1) / 2;
        }
        for (std::uint32_t y = 0; p && y < h; y += 4)
            for (std::uint32_t x = 0; x < w; x += 4) {
                sums[plane] += p[std::size_t(y) * stride + x];
                ++counts[plane];
            }
    }
    double y = counts[0] ? sums[0] / double(counts[0]) : 0;
    // 128 is neutral chroma, so a plane without samples adds no colour.
    double u = (counts[1] ? sums[1] / double(counts[1]) : 128) - 128;
    double v = (counts[2] ? sums[2] / double(counts[2]) : 128) - 128;
    // Limited-range luma is stretched to the full scale: 16 becomes 0 and 235 becomes 255. The
    // results are not clamped.
    double l = fullRange ? y : (y - 16) * 255.0 / 219.0;
    double k = fullRange ? 1.0 : 255.0 / 224.0;
    return {l + k * 1.402 * v, l - k * (0.344136 * u + 0.714136 * v), l + k * 1.772 * u};
}

} // namespace

// What the stream thread hands to the main thread: the newest frame with its means, or the
// news that the device went away. One post waits on the main queue at a time.
struct CameraCapture::Shared {
    CameraCapture *owner = nullptr; // main thread only; null once the capture moved on
    mw_camera *camera = nullptr;    // main thread only
    mw_main_queue *queue = nullptr;
    bool fullRange = false;
    StillPicture still{0};

    std::mutex lock;
    mw_camera_frame *latest = nullptr;
    std::array<double, 3> means{};
    bool gone = false;
    bool posted = false;
    // Lets deliver, which gets a bare pointer, obtain a shared hold for its post. A strong pointer
    // here would keep Shared alive for ever.
    std::weak_ptr<Shared> self;

    ~Shared() { mw_camera_frame_release(latest); }
};

void CameraCapture::deliver(void *ctx, mw_camera_frame *frame) {
    auto *shared = static_cast<CameraCapture::Shared *>(ctx);
    std::array<double, 3> means{};
    // Worked out before the lock is taken, so the main thread does not wait for the pixel loop.
    if (frame) means = rgbMeans(frame, shared->fullRange);
    std::shared_ptr<CameraCapture::Shared> keep;
    {
        std::lock_guard<std::mutex> hold(shared->lock);
        if (frame) {
            // A frame not yet judged is replaced, so a slow main thread skips frames instead of
            // queueing them.
            mw_camera_frame_release(shared->latest);
            shared->latest = mw_camera_frame_retain(frame);
            shared->means = means;
        } else {
            shared->gone = true;
        }
        if (!shared->posted) {
            keep = shared->self.lock();
            shared->posted = keep != nullptr;
        }
    }
    // The post holds Shared until it has run, even if the capture stops first; stop has then
    // cleared the owner and the post does nothing.
    if (keep)
        mw_main_queue_async(shared->queue, [keep] {
            if (keep->owner) keep->owner->judge(*keep);
        });
}

CameraCapture::CameraCapture(mw_camera_backend backend, mw_main_queue *mainQueue)
    : backend_(backend), queue_(mainQueue) {}

CameraCapture::~CameraCapture() {
    stop();
}

std::vector<CameraCapture::Device> CameraCapture::devices() const {
    std::vector<mw_camera_device> found(kMaxDevices);
    int n = backend_.list ? backend_.list(backend_.ctx, found.data(), kMaxDevices) : 0;
    std::vector<Device> out;
    // Both the count and the strings are bounded here: the last byte of each field is set to zero
    // so that a completely filled one still ends.
    for (int i = 0; i < std::min(n, kMaxDevices); ++i) {
        found[i].path[sizeof found[i].path - 1] = 0;
        found[i].name[sizeof found[i].name - 1] = 0;
        out.push_back({found[i].path, found[i].name});
    }
    return out;
}

void CameraCapture::start(const std::string &devicePath) {
    stop();
    auto shared = std::make_shared<Shared>();
    shared->owner = this;
    shared->queue = queue_;
    shared->self = shared;
    shared->still = StillPicture(mw_main_queue_now_ns(queue_));
    shared_ = shared;
    std::optional<mw_camera_mode> mode = bestMode(backend_, devicePath);
    if (mode) {
        shared->fullRange = mode->format == MW_CAMERA_MJPEG;
        // The device gets a bare pointer to Shared, which shared_ keeps alive until stop has
        // closed the camera.
        shared->camera =
            backend_.open(backend_.ctx, devicePath.c_str(), &*mode, deliver, shared.get());
    }
    std::weak_ptr<Shared> weak = shared;
    if (!shared->camera) {
        // The failure goes through the queue, so onFailure does not run inside start and a stop
        // made before then cancels it.
        mw_main_queue_async(queue_, [weak] {
            if (auto s = weak.lock(); s && s->owner) s->owner->finish(false, {});
        });
        return;
    }
    // Each start has its own Shared, so the timer of an earlier capture finds it gone or without
    // an owner and cannot end the present one.
    mw_main_queue_after(queue_, StillPicture::kGiveUpNs, [weak] {
        if (auto s = weak.lock(); s && s->owner) s->owner->finish(false, {});
    });
}

void CameraCapture::stop() {
    if (!shared_) return;
    // Emptying shared_ first makes running() false and a repeated stop harmless.
    std::shared_ptr<Shared> shared = std::move(shared_);
    shared->owner = nullptr;
    // Joins the stream thread; its callback never waits for this thread.
    mw_camera_close(shared->camera);
    shared->camera = nullptr;
}

bool CameraCapture::running() const {
    return shared_ != nullptr;
}

void CameraCapture::judge(Shared &shared) {
    mw_camera_frame *frame = nullptr;
    std::array<double, 3> means{};
    bool gone = false;
    {
        std::lock_guard<std::mutex> hold(shared.lock);
        // The frame now belongs to judge, which releases it on each way out. Clearing posted under
        // the same lock lets the next frame queue a new post.
        frame = shared.latest;
        shared.latest = nullptr;
        means = shared.means;
        gone = shared.gone;
        shared.posted = false;
    }
    ++judged_;
    std::int64_t now = mw_main_queue_now_ns(queue_);
    if (gone && !frame) {
        finish(false, {});
        return;
    }
    StillPicture::Verdict verdict = frame ? shared.still.frame(now, means) : shared.still.tick(now);
    if (verdict == StillPicture::Verdict::wait) {
        mw_camera_frame_release(frame);
        // The device's end may have come with this frame: no later post will report it.
        if (gone) finish(false, {});
        return;
    }
    if (verdict == StillPicture::Verdict::giveUp) {
        mw_camera_frame_release(frame);
        finish(false, {});
        return;
    }
    std::int64_t w = mw_camera_frame_width(frame), h = mw_camera_frame_height(frame);
    mw::imageio::Image full{w, h, std::vector<std::uint8_t>(std::size_t(w * h * 4))};
    int rc = mw_camera_i420_to_rgba(frame, shared.fullRange, full.rgba.data(), full.rgba.size());
    mw_camera_frame_release(frame);
    if (rc != 0) {
        finish(false, {});
        return;
    }
    // A 4000x3000 frame gets scale 0.5 and becomes 2000x1500; smaller frames keep their size. The
    // floor of 1 keeps a very thin picture from losing a side.
    double scale = std::min(double(kMaxSide) / double(std::max(w, h)), 1.0);
    std::int64_t tw = std::max<std::int64_t>(1, std::llround(double(w) * scale));
    std::int64_t th = std::max<std::int64_t>(1, std::llround(double(h) * scale));
    if (tw == w && th == h) {
        finish(true, std::move(full));
        return;
    }
    std::optional<mw::imageio::Image> small = mw::imageio::scaled(full, tw, th);
    if (!small) {
        finish(false, {});
        return;
    }
    finish(true, std::move(*small));
}

void CameraCapture::finish(bool taken, mw::imageio::Image image) {
    stop();
    // Last: either callback may destroy this capture.
    if (taken)
        onImage(std::move(image));
    else
        onFailure();
}

} // namespace corvex
