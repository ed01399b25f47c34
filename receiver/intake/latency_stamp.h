// The picture time-stamp bar code the sender paints along the top (and, on the tile path,
// the bottom) edge: 64 black-or-white cells over the left half of a row holding a start
// pattern, the sender's wall-clock milliseconds modulo 2^44 and a check word.
#pragma once

#include <cstddef>
#include <cstdint>

struct mw_tile_desc;

inline constexpr uint64_t MW_LATENCY_STAMP_PERIOD = uint64_t(1) << 44;

// Reads the top row of a luma plane, each cell a box average. 0 with the 44-bit value, or -1
// (no valid code, a plane narrower than 128 or lower than 8 pixels, a short row pitch).
int mw_latency_read_stamp(const uint8_t *luma, size_t bytes_per_row, uint32_t width,
                          uint32_t height, uint64_t *out);
// 64 cell values (0 or 1) into the value: 0, or -1 for a wrong start pattern or check.
int mw_latency_decode_bits(const uint8_t cells[64], uint64_t *out);
// The full millisecond time closest to now whose low 44 bits are the stamp.
int64_t mw_latency_unwrap_ms(uint64_t stamp, int64_t now_ms);
// 1 both known and different, 0 both known and equal, -1 either unknown (0).
int mw_latency_stamps_differ(uint64_t top, uint64_t bottom);
// Bytes of a block of pixels in a tile format: 3/2 a pixel for NV12 (2), else 4.
uint64_t mw_tile_pixel_bytes(uint32_t format, uint32_t width, uint32_t height);

// The tile path's cell centres: cell i of a picture `width` wide, the top row's y, and the
// bottom row's y (-1 when the picture is lower than four cells).
uint32_t mw_latency_cell_x(uint32_t width, int cell);
uint32_t mw_latency_top_y(uint32_t width);
int64_t mw_latency_bottom_y(uint32_t width, uint32_t height);

// The tile path's reading of one row (the top, or the bottom when `bottom`): one pixel a cell
// at its centre, from the tile of this batch that covers it, in the decoded staging bytes
// (BGRA: luma of R, G, B above 128; NV12: the luma byte above 128; 10-bit: byte 2 with a bit
// of 0x0E). 0 with the 44-bit value; -1 when a cell is not in the batch, a tile's bytes lie
// outside the staging, or the code is not valid.
int mw_latency_read_tile_row(const mw_tile_desc *descs, uint32_t count, const uint8_t *staging,
                             size_t staging_len, uint32_t width, uint32_t height, bool bottom,
                             uint64_t *out);
