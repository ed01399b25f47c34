// One camera picture: 8-bit I420 (a luma plane, then Cb and Cr at half width and half height,
// rounded up), reference counted, stamped with the capture's monotonic time. Frames cross
// threads: retain one to keep it past the call that lent it.
#pragma once

#include <cstddef>
#include <cstdint>

struct mw_camera_frame;

// Null when a side is 0 or above 16384, or memory runs out. Luma 16, chroma 128 (black).
mw_camera_frame *mw_camera_frame_new(uint32_t width, uint32_t height);
mw_camera_frame *mw_camera_frame_retain(mw_camera_frame *frame); // answers the frame
void mw_camera_frame_release(mw_camera_frame *frame);            // null is allowed
// Whether nobody but the caller holds it (so it may be written again).
bool mw_camera_frame_unshared(const mw_camera_frame *frame);

uint32_t mw_camera_frame_width(const mw_camera_frame *frame);
uint32_t mw_camera_frame_height(const mw_camera_frame *frame);
// Plane 0 luma, 1 Cb, 2 Cr; null for any other.
uint8_t *mw_camera_frame_plane(const mw_camera_frame *frame, int plane, size_t *bytes_per_row);
// CLOCK_MONOTONIC nanoseconds of the capture.
int64_t mw_camera_frame_time_ns(const mw_camera_frame *frame);
void mw_camera_frame_set_time_ns(mw_camera_frame *frame, int64_t ns);
