/*
 * Feeds a stream with pictures that a test queues from outside. Push and vanish change the script
 * under its lock and signal `arrived`; take waits there on the stream thread, moves the front
 * picture into its Grabber and lends that copy out. The lock guards the queue, the vanish flag and
 * both counters, while format, size and name are set at creation and read without it. Streams
 * opened on the same script share its one queue.
 */
#include "platform/camera/camera_script.h"

#include "platform/camera/camera_stream.h"
#include "platform/clock/clock.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <string>

struct mw_camera_script {
    int format;
    uint32_t width, height;
    std::string name;
    std::mutex lock;
    std::condition_variable arrived;
    std::deque<std::vector<uint8_t>> queue;
    bool vanish = false;
    uint64_t taken = 0;
    int opened = 0;
};

namespace {

struct Grabber {
    mw_camera_script *script;
    // Keeps the lent bytes alive once they have left the queue, so pushes can go on while the
    // stream converts them. The next picture taken replaces them.
    std::vector<uint8_t> current;
};

int take(void *g, mw_camera_raw *raw, int timeout_ms) {
    auto *gr = static_cast<Grabber *>(g);
    mw_camera_script *s = gr->script;
    std::unique_lock<std::mutex> hold(s->lock);
    // The condition is tested before waiting too, so a picture queued earlier is taken at once and
    // a spurious wake-up is ignored.
    s->arrived.wait_for(hold, std::chrono::milliseconds(timeout_ms),
                        [&] { return !s->queue.empty() || s->vanish; });
    // The queue is looked at before the vanish flag: with two pictures queued and vanish set, two
    // takes answer 1 and the third answers -1.
    if (s->queue.empty()) return s->vanish ? -1 : 0;
    gr->current = std::move(s->queue.front());
    s->queue.pop_front();
    // Counts the hand-over, before conversion, so a picture the stream then drops is included.
    ++s->taken;
    raw->bytes = gr->current.data();
    raw->size = gr->current.size();
    raw->stride = size_t(s->width) * 2;
    raw->time_ns = mw_clock_monotonic_ns();
    return 1;
}

void put(void *) {}
void destroy(void *g) {
    delete static_cast<Grabber *>(g);
}
const mw_camera_grabber_ops kGrabber{take, put, destroy};

mw_camera_script *of(void *ctx) {
    return static_cast<mw_camera_script *>(ctx);
}

int list(void *ctx, mw_camera_device *out, int max) {
    if (max < 1) return 0;
    mw_camera_device d{};
    snprintf(d.path, sizeof d.path, "script");
    snprintf(d.name, sizeof d.name, "%s", of(ctx)->name.c_str());
    out[0] = d;
    return 1;
}

int modes(void *ctx, const char *path, mw_camera_mode *out, int max) {
    mw_camera_script *s = of(ctx);
    if (!path || strcmp(path, "script") != 0) return -1;
    if (max < 1) return 0;
    // The interval of 1/30 s is only announced; take does not pace by it.
    out[0] = {s->format, s->width, s->height, 1, 30};
    return 1;
}

mw_camera_access access(void *) {
    return MW_CAMERA_ACCESS_ALLOWED;
}

mw_camera *open(void *ctx, const char *path, const mw_camera_mode *mode,
                mw_camera_deliver_fn deliver, void *deliver_ctx) {
    mw_camera_script *s = of(ctx);
    // Format and size must match exactly, as pushed bytes are read by them. The interval is not
    // compared.
    if (!path || strcmp(path, "script") != 0 || !mode || mode->format != s->format ||
        mode->width != s->width || mode->height != s->height)
        return nullptr;
    auto *g = new (std::nothrow) Grabber{s, {}};
    if (!g) return nullptr;
    {
        std::lock_guard<std::mutex> hold(s->lock);
        ++s->opened;
    }
    return mw_camera_stream_start(&kGrabber, g, mode, deliver, deliver_ctx);
}

} // namespace

mw_camera_script *mw_camera_script_new(int format, uint32_t width, uint32_t height,
                                       const char *name) {
    auto *s = new (std::nothrow) mw_camera_script;
    if (!s) return nullptr;
    s->format = format;
    s->width = width;
    s->height = height;
    s->name = name ? name : "Script Camera";
    return s;
}

void mw_camera_script_free(mw_camera_script *script) {
    delete script;
}

mw_camera_backend mw_camera_script_backend(mw_camera_script *script) {
    return mw_camera_backend{script, list, modes, access, open};
}

void mw_camera_script_push(mw_camera_script *script, std::vector<uint8_t> bytes) {
    {
        std::lock_guard<std::mutex> hold(script->lock);
        script->queue.push_back(std::move(bytes));
    }
    // Signalled after the lock is dropped, so the woken thread does not run straight into it.
    script->arrived.notify_all();
}

void mw_camera_script_vanish(mw_camera_script *script) {
    {
        // Set under the lock that take tests it with; otherwise the signal could fall between its
        // test and its wait and be missed.
        std::lock_guard<std::mutex> hold(script->lock);
        script->vanish = true;
    }
    script->arrived.notify_all();
}

uint64_t mw_camera_script_taken(mw_camera_script *script) {
    std::lock_guard<std::mutex> hold(script->lock);
    return script->taken;
}

int mw_camera_script_opened(mw_camera_script *script) {
    std::lock_guard<std::mutex> hold(script->lock);
    return script->opened;
}
