// Rows of residual tiles rebuilt on the previous exact picture: the per-pixel rule of
// mw_residual_rebuild (channels added modulo their size) over whole rows in vector-wide steps.
// A portable path, the x86-64 baseline's (four words a step) and a wider one for CPUs that have
// it (eight a step), chosen at run time so one build runs everywhere; all give the rule's words.
#pragma once

#include <cstdint>

// out[i] = mw_residual_rebuild(reference[i], difference word i, format) for i < n: 8-bit
// (format 1) keeps the difference's fourth byte, any other format is 10-bit with the top bits
// zero. `difference` holds n little-endian words at any alignment; out must not overlap it.
void mw_residual_rows(uint32_t *out, const uint32_t *reference, const uint8_t *difference,
                      uint32_t n, uint32_t format);

// The same through the portable path only (what the wide paths are held to).
void mw_residual_rows_portable(uint32_t *out, const uint32_t *reference, const uint8_t *difference,
                               uint32_t n, uint32_t format);
