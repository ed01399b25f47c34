// A video decoder context with a callback that collects every picture it is given.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/video/video_frame.h"
#include "receiver/intake/video_decoder.h"

namespace mwtest {

class CollectingDecoder {
  public:
    // Sanitized debug builds on a loaded machine decode a 4K picture in more than the 1 s
    // stall bound; the tests that are about the bound set it back.
    CollectingDecoder() {
        ctx = mw_vtd_new(&CollectingDecoder::on_frame, this);
        ctx->stall_ms = 20000;
    }
    ~CollectingDecoder() {
        mw_vtd_free(ctx);
        for (auto *p : pictures) mw_vframe_release(p);
    }
    static void on_frame(mw_vframe *picture, int64_t, void *user) {
        auto *self = static_cast<CollectingDecoder *>(user);
        std::lock_guard<std::mutex> lock(self->m);
        self->pictures.push_back(picture);
        self->cv.notify_all();
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(m);
        return pictures.size();
    }
    mw_vtd_stats stats() {
        mw_vtd_stats s{};
        mw_vtd_take_stats(ctx, &s);
        return s;
    }
    mw_vtd *ctx = nullptr;
    std::mutex m;
    std::condition_variable cv;
    std::vector<mw_vframe *> pictures;
};

} // namespace mwtest
