// A decoded picture: 8-bit 4:2:0 NV12 in video range (a luma plane and one interleaved chroma
// plane), reference counted, its memory drawn from a pool that outlives no picture of it.
// The planes are padded for the decoder; width and height are the cropped picture size.
#pragma once

#include <cstddef>
#include <cstdint>

struct mw_vframe;

mw_vframe *mw_vframe_retain(mw_vframe *frame); // answers the frame
void mw_vframe_release(mw_vframe *frame);      // null is allowed
uint32_t mw_vframe_width(const mw_vframe *frame);
uint32_t mw_vframe_height(const mw_vframe *frame);
// Plane 0 luma, plane 1 chroma (Cb, Cr pairs); null for any other plane.
uint8_t *mw_vframe_plane(const mw_vframe *frame, int plane, size_t *bytes_per_row);
// Live pictures of every pool (a leak check for tests).
int64_t mw_vframe_live_count(void);

// Makes a picture outside any decoder (tests, the presenter's own pictures): black luma (16),
// neutral chroma (128). Null when the size is 0, above 16384 or memory runs out.
mw_vframe *mw_vframe_new(uint32_t width, uint32_t height);
