/*
 * Hands out picture memory and recycles it between pictures of the same layout. make_frame takes a
 * spare buffer from the pool or allocates one, and the last mw_vframe_release puts it back or
 * frees it. Each pooled picture holds a shared pointer to its pool, so the pool cannot be
 * destroyed while such a picture exists. Pictures made without a pool take the same path, but
 * their memory is freed directly.
 */
#include "platform/video/video_frame.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/video/video_pool.h"

namespace mwvideo {

namespace {
std::atomic<int64_t> g_live{0};
constexpr size_t kAlign = 64;
constexpr size_t kKeptFree = 6; // spare buffers a pool keeps for the next pictures
} // namespace

// The mutex guards layout and spare. Every spare buffer was allocated for the current layout,
// which is why one can be reused without a size check.
struct FramePool {
    std::mutex m;
    FrameLayout layout;
    std::vector<uint8_t *> spare;
    ~FramePool() {
        for (auto *p : spare) std::free(p);
    }
};

} // namespace mwvideo

// One allocation holds luma, interleaved chroma, then the two scratch planes. The byte counts are
// kept as offsets into it.
struct mw_vframe {
    std::atomic<int> refs{1};
    std::shared_ptr<mwvideo::FramePool> pool;
    mwvideo::FrameLayout layout;
    uint8_t *memory = nullptr;
    size_t luma_bytes = 0, chroma_bytes = 0, scratch_bytes = 0;
    uint32_t width = 0, height = 0;
};

namespace mwvideo {

namespace {

// With stride 1920, chroma stride 960 and coded height 1088, luma takes 2088960 bytes, chroma
// 1044480 and each scratch plane 522240. A chroma stride of 0 leaves the scratch planes empty.
size_t total_bytes(const FrameLayout &l, size_t *luma, size_t *chroma, size_t *scratch) {
    *luma = l.stride * l.coded_height;
    *chroma = l.stride * ((l.coded_height + 1) / 2);
    *scratch = l.chroma_stride * ((l.coded_height + 1) / 2);
    // The decoder may read a few bytes past a plane's end: keep one aligned block spare.
    return *luma + *chroma + 2 * *scratch + kAlign;
}

uint8_t *alloc_bytes(size_t n) {
    // aligned_alloc wants a size that is a multiple of the alignment: 100 becomes 128.
    n = (n + kAlign - 1) / kAlign * kAlign;
    return static_cast<uint8_t *>(std::aligned_alloc(kAlign, n));
}

} // namespace

std::shared_ptr<FramePool> pool_create() {
    return std::make_shared<FramePool>();
}

mw_vframe *make_frame(const std::shared_ptr<FramePool> &pool, const FrameLayout &layout) {
    size_t luma, chroma, scratch;
    const size_t bytes = total_bytes(layout, &luma, &chroma, &scratch);
    uint8_t *memory = nullptr;
    if (pool) {
        std::lock_guard<std::mutex> lock(pool->m);
        // The comparison includes the cropped size, so even a change of that alone empties the
        // spares.
        if (!(pool->layout == layout)) {
            for (auto *p : pool->spare) std::free(p);
            pool->spare.clear();
            pool->layout = layout;
        }
        if (!pool->spare.empty()) {
            memory = pool->spare.back();
            pool->spare.pop_back();
        }
    }
    // Recycled and fresh memory alike come uncleared; the user of the picture must fill it.
    if (!memory) memory = alloc_bytes(bytes);
    if (!memory) return nullptr;
    auto *f = new (std::nothrow) mw_vframe;
    if (!f) {
        std::free(memory);
        return nullptr;
    }
    f->pool = pool;
    f->layout = layout;
    f->memory = memory;
    f->luma_bytes = luma;
    f->chroma_bytes = chroma;
    f->scratch_bytes = scratch;
    f->width = layout.width;
    f->height = layout.height;
    g_live.fetch_add(1);
    return f;
}

FrameLayout picture_layout(uint32_t width, uint32_t height) {
    FrameLayout l;
    l.width = width;
    l.height = height;
    // Rounds up to even, so that chroma covers the last column and row: 5 becomes 6. The stride
    // rounds up to 64 bytes: 100 becomes 128.
    l.coded_width = (width + 1) & ~1u;
    l.coded_height = (height + 1) & ~1u;
    l.stride = (l.coded_width + 63) / 64 * 64;
    l.chroma_stride = 0;
    return l;
}

mw_vframe *pool_take(const std::shared_ptr<FramePool> &pool, const FrameLayout &layout) {
    if (!pool || layout.stride == 0 || layout.coded_height == 0) return nullptr;
    return make_frame(pool, layout);
}

uint8_t *frame_scratch(mw_vframe *frame, int plane) {
    if (!frame || plane < 0 || plane > 1) return nullptr;
    return frame->memory + frame->luma_bytes + frame->chroma_bytes + plane * frame->scratch_bytes;
}

const FrameLayout &frame_layout(const mw_vframe *frame) {
    return frame->layout;
}

void frame_set_size(mw_vframe *frame, uint32_t width, uint32_t height) {
    // Only the shown size changes. The layout must stay as it was allocated, because release
    // compares it with the pool's.
    frame->width = width <= frame->layout.coded_width ? width : frame->layout.coded_width;
    frame->height = height <= frame->layout.coded_height ? height : frame->layout.coded_height;
}

} // namespace mwvideo

mw_vframe *mw_vframe_retain(mw_vframe *frame) {
    // The caller must already hold a reference; a count that has reached zero cannot be revived.
    if (frame) frame->refs.fetch_add(1);
    return frame;
}

void mw_vframe_release(mw_vframe *frame) {
    // fetch_sub answers the count before the subtraction, so 1 means this was the last reference.
    if (!frame || frame->refs.fetch_sub(1) != 1) return;
    bool kept = false;
    if (frame->pool) {
        // The lock ends with this block, before the frame is deleted. Deleting it may drop the
        // last reference to the pool and with it this very mutex.
        std::lock_guard<std::mutex> lock(frame->pool->m);
        // A buffer from before a layout change no longer fits the pool and is freed instead.
        if (frame->pool->layout == frame->layout &&
            frame->pool->spare.size() < mwvideo::kKeptFree) {
            frame->pool->spare.push_back(frame->memory);
            kept = true;
        }
    }
    if (!kept) std::free(frame->memory);
    mwvideo::g_live.fetch_sub(1);
    delete frame;
}

uint32_t mw_vframe_width(const mw_vframe *frame) {
    return frame ? frame->width : 0;
}

uint32_t mw_vframe_height(const mw_vframe *frame) {
    return frame ? frame->height : 0;
}

uint8_t *mw_vframe_plane(const mw_vframe *frame, int plane, size_t *bytes_per_row) {
    if (!frame || plane < 0 || plane > 1) return nullptr;
    if (bytes_per_row) *bytes_per_row = frame->layout.stride;
    return plane == 0 ? frame->memory : frame->memory + frame->luma_bytes;
}

int64_t mw_vframe_live_count(void) {
    return mwvideo::g_live.load();
}

mw_vframe *mw_vframe_new(uint32_t width, uint32_t height) {
    if (width == 0 || height == 0 || width > 16384 || height > 16384) return nullptr;
    mw_vframe *f = mwvideo::make_frame(nullptr, mwvideo::picture_layout(width, height));
    if (!f) return nullptr;
    std::memset(f->memory, 16, f->luma_bytes);
    std::memset(f->memory + f->luma_bytes, 128, f->chroma_bytes);
    return f;
}
