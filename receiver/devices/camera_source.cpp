/*
 * Picks a camera that offers the lent size and rate, opens it and passes its frames to the relay's
 * callback. The lender supplies the backend; open_source makes a Source that is both the handle
 * returned and the context deliver gets with each frame. close_source must get that handle back
 * once, to stop the camera and free the Source.
 */
#include "receiver/devices/camera_source.h"

#include <cstdio>
#include <memory>
#include <new>

namespace {

constexpr int kMaxDevices = 16;
constexpr int kMaxModes = 256;

struct Source {
    mw_camera_frame_fn on_frame = nullptr;
    void *cb_ctx = nullptr;
    mw_camera *camera = nullptr;
};

void deliver(void *ctx, mw_camera_frame *frame) {
    auto *s = static_cast<Source *>(ctx);
    s->on_frame(s->cb_ctx, frame);
}

void *open_source(void *ctx, mw_camera_frame_fn on_frame, void *cb_ctx) {
    auto *lender = static_cast<mw_camera_lender *>(ctx);
    if (!lender || !on_frame) return nullptr;
    mw_camera_device device;
    mw_camera_mode mode;
    if (mw_camera_lend_choose(&lender->backend, &device, &mode) != 0) {
        fprintf(stderr,
                "[camera] no camera here offers %ux%u at %u frames a second; the Mac "
                "gets no picture\n",
                MW_CAMERA_LEND_WIDTH, MW_CAMERA_LEND_HEIGHT, MW_CAMERA_LEND_FPS);
        return nullptr;
    }
    // deliver uses just the two callback fields, set here before the backend opens, so a frame
    // that arrives before camera is assigned is handled too.
    auto s = std::unique_ptr<Source>(new (std::nothrow) Source{on_frame, cb_ctx, nullptr});
    if (!s) return nullptr;
    s->camera = lender->backend.open(lender->backend.ctx, device.path, &mode, deliver, s.get());
    if (!s->camera) {
        fprintf(stderr, "[camera] %s (%s) did not start streaming; the Mac gets no picture\n",
                device.name, device.path);
        return nullptr;
    }
    fprintf(stderr, "[camera] lending %s (%s) to the Mac, %ux%u %s\n", device.name, device.path,
            mode.width, mode.height, mode.format == MW_CAMERA_YUYV ? "YUYV" : "MJPEG");
    return s.release();
}

void close_source(void *source) {
    std::unique_ptr<Source> s(static_cast<Source *>(source));
    // The camera closes while the Source still exists, as deliver uses it; the unique_ptr frees it
    // afterwards.
    if (s) mw_camera_close(s->camera);
}

} // namespace

int mw_camera_lend_choose(const mw_camera_backend *backend, mw_camera_device *device,
                          mw_camera_mode *mode) {
    if (!backend || !backend->list || !backend->modes) return -1;
    mw_camera_device devices[kMaxDevices];
    // A failed list (-1) skips the loop and ends as no camera found.
    const int n = backend->list(backend->ctx, devices, kMaxDevices);
    auto modes = std::make_unique<mw_camera_mode[]>(kMaxModes);
    for (int i = 0; i < n; ++i) {
        const int m = backend->modes(backend->ctx, devices[i].path, modes.get(), kMaxModes);
        const mw_camera_mode *found = nullptr;
        for (int j = 0; j < m; ++j) {
            const mw_camera_mode &c = modes[j];
            if (c.width != MW_CAMERA_LEND_WIDTH || c.height != MW_CAMERA_LEND_HEIGHT ||
                !mw_camera_mode_has_fps(&c, MW_CAMERA_LEND_FPS))
                continue;
            // The first match stands unless a YUYV one follows it: MJPEG, YUYV, YUYV gives the
            // second.
            if (!found || (c.format == MW_CAMERA_YUYV && found->format != MW_CAMERA_YUYV))
                found = &c;
        }
        // The first camera with a match wins, even when it has MJPEG and a later one YUYV. The
        // mode is copied out because modes is freed on return.
        if (found) {
            *device = devices[i];
            *mode = *found;
            return 0;
        }
    }
    return -1;
}

mw_camera_source_ops mw_camera_source_table(mw_camera_lender *lender) {
    return mw_camera_source_ops{lender, open_source, close_source};
}
