// The pool behind decoded pictures. One pool belongs to one decode session; pictures keep
// the pool alive, so a picture may outlive its session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/video/video_frame.h"

namespace mwvideo {

struct FramePool;

// Geometry of the pictures a pool hands out: padded plane size and the row pitch of both
// planes, plus room for two planar chroma scratch planes the decoder writes before the
// chroma is interleaved.
struct FrameLayout {
    uint32_t width = 0, height = 0;          // cropped picture
    uint32_t coded_width = 0, coded_height = 0; // padded for the decoder
    size_t stride = 0;                        // luma and NV12 chroma row pitch
    size_t chroma_stride = 0;                 // planar scratch row pitch
    bool operator==(const FrameLayout &) const = default;
};

std::shared_ptr<FramePool> pool_create();
// The layout of a picture made outside any decoder (mw_vframe_new's): even coded size, rows
// padded to 64 bytes, no scratch planes.
FrameLayout picture_layout(uint32_t width, uint32_t height);
// A picture of that layout with one reference, or null when memory runs out.
mw_vframe *pool_take(const std::shared_ptr<FramePool> &pool, const FrameLayout &layout);
// The planar scratch planes (Cb, Cr) of a pool picture.
uint8_t *frame_scratch(mw_vframe *frame, int plane);
const FrameLayout &frame_layout(const mw_vframe *frame);
// Sets the cropped size shown (not above the layout's coded size).
void frame_set_size(mw_vframe *frame, uint32_t width, uint32_t height);

} // namespace mwvideo
