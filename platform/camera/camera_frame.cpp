/*
 * Keeps one picture as a single heap block, luma first and the two chroma planes behind it, and
 * works out plane addresses from the sizes on demand. A new frame carries one reference for its
 * maker; a retain adds one, and the release that drops the last frees the struct and the block
 * together. Only the count is atomic: pixels and time have no lock, so whoever writes them should
 * be the sole holder.
 */
#include "platform/camera/camera_frame.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>

struct mw_camera_frame {
    std::atomic<int> refs{1};
    uint32_t width = 0, height = 0;
    size_t chroma_stride = 0;
    int64_t time_ns = 0;
    std::unique_ptr<uint8_t[]> bytes;
};

namespace {
constexpr uint32_t kMaxSide = 16384;
}

mw_camera_frame *mw_camera_frame_new(uint32_t width, uint32_t height) {
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return nullptr;
    auto f = std::unique_ptr<mw_camera_frame>(new (std::nothrow) mw_camera_frame);
    if (!f) return nullptr;
    f->width = width;
    f->height = height;
    // Rounded up so that an odd last column keeps a chroma sample: width 5 gives 3.
    f->chroma_stride = (width + 1) / 2;
    const size_t luma = size_t(width) * height;
    const size_t chroma = f->chroma_stride * ((height + 1) / 2);
    f->bytes.reset(new (std::nothrow) uint8_t[luma + 2 * chroma]);
    if (!f->bytes) return nullptr;
    memset(f->bytes.get(), 16, luma);
    memset(f->bytes.get() + luma, 128, 2 * chroma);
    return f.release();
}

mw_camera_frame *mw_camera_frame_retain(mw_camera_frame *frame) {
    if (frame) frame->refs.fetch_add(1, std::memory_order_relaxed);
    return frame;
}

void mw_camera_frame_release(mw_camera_frame *frame) {
    // fetch_sub answers the count before the drop, so 1 means this was the last holder.
    // Acquire-release ordering makes the other holders' accesses finish before the delete.
    if (frame && frame->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete frame;
}

bool mw_camera_frame_unshared(const mw_camera_frame *frame) {
    // Acquire pairs with the release in the drop, so a former holder has finished with the pixels
    // before the caller writes them again.
    return frame && frame->refs.load(std::memory_order_acquire) == 1;
}

uint32_t mw_camera_frame_width(const mw_camera_frame *frame) {
    return frame ? frame->width : 0;
}
uint32_t mw_camera_frame_height(const mw_camera_frame *frame) {
    return frame ? frame->height : 0;
}

uint8_t *mw_camera_frame_plane(const mw_camera_frame *frame, int plane, size_t *bytes_per_row) {
    if (!frame || plane < 0 || plane > 2) return nullptr;
    const size_t luma = size_t(frame->width) * frame->height;
    const size_t chroma = frame->chroma_stride * ((frame->height + 1) / 2);
    if (bytes_per_row) *bytes_per_row = plane == 0 ? frame->width : frame->chroma_stride;
    if (plane == 0) return frame->bytes.get();
    return frame->bytes.get() + luma + (plane - 1) * chroma;
}

int64_t mw_camera_frame_time_ns(const mw_camera_frame *frame) {
    return frame ? frame->time_ns : 0;
}

void mw_camera_frame_set_time_ns(mw_camera_frame *frame, int64_t ns) {
    if (frame) frame->time_ns = ns;
}
