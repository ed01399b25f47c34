// The CPU path's multiply: the gain sampled once per band pixel ("planes"), then each frame's
// pixels times their planes. The planes are made when the gain or the band changes; the
// multiply runs on every frame, so it is written in wide vectors and over row ranges that
// several threads can share. The plain form is the reference the wide one must match exactly.
#pragma once

#include "platform/screencapture/capture_multiply_x.h"

#include <cstdint>
#include <vector>

// Gains in 1.15 fixed point: 32768 is 1, a step well below a code of a 10-bit channel.
constexpr int kMwGainBits = 15;

// The gain at every pixel of `f` (its size and place on the screen; its words are not read),
// four per pixel in the order of a little-endian pixel's bytes: blue, green, red and 0 for the
// fourth, sampled bilinearly at the pixel's centre with the edge texels held. Empty when the
// frame or the gain has no size.
std::vector<uint16_t> mw_gain_planes(const mw_xcm_frame &f, const mw_xcm_gain &g);

// Rows [row_from, row_to) of `f` times their planes (width × 4 per row, rows packed), each
// channel rounded to the nearest; the fourth byte of an 8-bit pixel ends as 0.
void mw_gain_multiply_rows(const mw_xcm_frame &f, const uint16_t *planes, int row_from, int row_to);
// The same, one channel at a time.
void mw_gain_multiply_rows_plain(const mw_xcm_frame &f, const uint16_t *planes, int row_from,
                                 int row_to);
