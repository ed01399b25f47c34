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

// The paths, widest last, and whether this CPU runs one; mw_residual_rows takes the widest it
// runs. For holding each path to the rule.
inline constexpr int MW_RESIDUAL_ROWS_PORTABLE = 0;
inline constexpr int MW_RESIDUAL_ROWS_BASELINE = 1; // four words a step
inline constexpr int MW_RESIDUAL_ROWS_WIDE = 2;     // eight words a step
bool mw_residual_rows_available(int path);
void mw_residual_rows_on(int path, uint32_t *out, const uint32_t *reference,
                         const uint8_t *difference, uint32_t n, uint32_t format);
