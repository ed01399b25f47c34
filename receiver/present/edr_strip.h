// The EDR test strip: a 1600 x 240 BGR10A2 picture whose top half is a ramp from 0 to 1000 nits
// and whose bottom half is six blocks at 100, 150, 188, 250, 400 and 1000 nits, every value in
// the PQ curve against 10000 nits. A panel with extended range shows the steps above 100 nits;
// one without shows them flat.
#pragma once

#include <cstdint>

inline constexpr uint32_t MW_EDR_STRIP_WIDTH = 1600;
inline constexpr uint32_t MW_EDR_STRIP_HEIGHT = 240;

// The PQ code (0..1023) of a light level in nits.
uint32_t mw_pq_code(double nits);
// The nits of pixel (x, y) of the strip.
double mw_edr_strip_nits(uint32_t x, uint32_t y);
// Fills width x height BGR10A2 pixels (alpha at its maximum), row after row.
void mw_edr_strip_fill(uint32_t *pixels);
