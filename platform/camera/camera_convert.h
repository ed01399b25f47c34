// The two wire formats a capture node gives, turned into an I420 frame of the same size. Every
// byte comes from a device and is checked before it is read.
#pragma once

#include "platform/camera/camera_frame.h"

#include <cstddef>
#include <cstdint>

// YUYV (Y0 Cb Y1 Cr per pixel pair) rows of `stride` bytes; chroma of two rows averaged.
// 0, or -1 when the width is odd, the stride is short or the bytes do not cover the picture.
int mw_camera_yuyv_to_i420(const uint8_t *bytes, size_t size, size_t stride, mw_camera_frame *out);

// One JPEG picture (MJPEG carries each frame as a whole JPEG, often without its Huffman tables,
// which the decoder supplies). 0, or -1 when it is corrupt, truncated, of another size than
// `out`, or not three-component YCbCr or grey. The decoder never exits the process.
int mw_camera_mjpeg_to_i420(const uint8_t *bytes, size_t size, mw_camera_frame *out);

// The frame as 8-bit RGBA (alpha 255), BT.601: full-range YCbCr as JPEG carries it (MJPEG), or
// studio range (16-235) as YUYV nodes send it. `out` holds width × height × 4 bytes; -1 when it
// is short.
int mw_camera_i420_to_rgba(const mw_camera_frame *frame, bool full_range, uint8_t *out,
                           size_t size);
