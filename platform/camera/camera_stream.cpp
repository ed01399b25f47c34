/*
 * Runs one thread per open camera, which takes a raw picture, converts it, gives the raw bytes
 * back and delivers the frame, until the device fails or a close sets `stop`. The callback runs on
 * that thread and is only lent the frame: a consumer that retains it makes the loop allocate
 * another for the next picture. The stream owns the grabber and destroys it once the thread has
 * ended.
 */
#include "platform/camera/camera_stream.h"

#include "platform/camera/camera_convert.h"
#include "platform/clock/clock.h"

#include <atomic>
#include <memory>
#include <new>
#include <thread>

struct mw_camera {
    mw_camera_grabber_ops ops{};
    void *grabber = nullptr;
    mw_camera_mode mode{};
    mw_camera_deliver_fn deliver = nullptr;
    void *deliver_ctx = nullptr;
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> dropped{0}, delivered{0};
    std::thread thread;
};

namespace {

constexpr int kTakeWaitMs = 100; // how soon a close is noticed while the device is quiet

// The frame to fill: the last one again when nobody kept it, else a new one.
mw_camera_frame *frame_for(mw_camera_frame *&spare, const mw_camera_mode &mode) {
    if (spare && mw_camera_frame_unshared(spare)) return spare;
    // Someone kept the old frame, so only this thread's reference is dropped. If the new one
    // cannot be allocated, spare is null and the next picture tries again.
    mw_camera_frame_release(spare);
    spare = mw_camera_frame_new(mode.width, mode.height);
    return spare;
}

int convert(const mw_camera_mode &mode, const mw_camera_raw &raw, mw_camera_frame *frame) {
    if (mode.format == MW_CAMERA_YUYV)
        return mw_camera_yuyv_to_i420(raw.bytes, raw.size, raw.stride, frame);
    if (mode.format == MW_CAMERA_MJPEG) return mw_camera_mjpeg_to_i420(raw.bytes, raw.size, frame);
    return -1;
}

void run(mw_camera *c) {
    mw_camera_frame *spare = nullptr;
    while (!c->stop.load(std::memory_order_acquire)) {
        mw_camera_raw raw{};
        const int rc = c->ops.take(c->grabber, &raw, kTakeWaitMs);
        if (rc == 0) continue;
        if (rc < 0) {
            // A null frame tells the consumer that the device is gone. It is left out when a close
            // is already under way.
            if (!c->stop.load(std::memory_order_acquire)) c->deliver(c->deliver_ctx, nullptr);
            break;
        }
        mw_camera_frame *frame = frame_for(spare, c->mode);
        const int ok = frame ? convert(c->mode, raw, frame) : -1;
        // Done after a failed conversion as well, and before delivery, so a slow consumer does not
        // keep the device short of a buffer.
        c->ops.put(c->grabber);
        if (ok != 0) {
            c->dropped.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        mw_camera_frame_set_time_ns(frame, raw.time_ns ? raw.time_ns : mw_clock_monotonic_ns());
        if (c->stop.load(std::memory_order_acquire)) break;
        c->deliver(c->deliver_ctx, frame);
        c->delivered.fetch_add(1, std::memory_order_relaxed);
    }
    mw_camera_frame_release(spare);
}

} // namespace

mw_camera *mw_camera_stream_start(const mw_camera_grabber_ops *ops, void *grabber,
                                  const mw_camera_mode *mode, mw_camera_deliver_fn deliver,
                                  void *deliver_ctx) {
    if (!ops || !grabber || !mode || !deliver) {
        if (ops && grabber) ops->destroy(grabber);
        return nullptr;
    }
    auto c = std::unique_ptr<mw_camera>(new (std::nothrow) mw_camera);
    if (!c) {
        ops->destroy(grabber);
        return nullptr;
    }
    // The thread reads these fields without a lock, so they are all filled in before it starts.
    c->ops = *ops;
    c->grabber = grabber;
    c->mode = *mode;
    c->deliver = deliver;
    c->deliver_ctx = deliver_ctx;
    try {
        c->thread = std::thread(run, c.get());
    } catch (...) {
        ops->destroy(grabber);
        return nullptr;
    }
    return c.release();
}

// Waits for a running take and callback to end. It must not be called from the callback, because
// the thread would then be joining itself.
void mw_camera_close(mw_camera *camera) {
    if (!camera) return;
    std::unique_ptr<mw_camera> owned(camera);
    camera->stop.store(true, std::memory_order_release);
    if (camera->thread.joinable()) camera->thread.join();
    // Only after the join, as the thread uses the grabber until it ends.
    camera->ops.destroy(camera->grabber);
}

uint64_t mw_camera_dropped(const mw_camera *camera) {
    return camera ? camera->dropped.load(std::memory_order_relaxed) : 0;
}

uint64_t mw_camera_delivered(const mw_camera *camera) {
    return camera ? camera->delivered.load(std::memory_order_relaxed) : 0;
}

bool mw_camera_mode_has_fps(const mw_camera_mode *mode, uint32_t fps) {
    if (!mode || mode->interval_num == 0 || fps == 0) return false;
    // The rate is the inverse of the interval. The 0.1 % margin lets 1001/30000 s, about 29.97003
    // fps, count as 30, whose lower bound is 29.97.
    const double got = double(mode->interval_den) / mode->interval_num;
    return got > fps * 0.999 && got < fps * 1.001;
}
