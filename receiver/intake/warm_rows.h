// Rows of 8-bit tiles through the warmth code tables, the warm writer's inner loop: a portable
// path (scalar lookups, four pixels a streaming store) and a wide one for CPUs with byte
// permutes (64 lookups an instruction), chosen at run time so one build runs everywhere.
#pragma once

#include <cstdint>

// The tint of every 8-bit code for one set of gains, in the two forms the paths read.
struct mw_warm_rows_tables {
    const uint32_t (*words)[256]; // [0 red, 1 green, 2 blue][code], texel bits; red's opaque
    const uint8_t (*bytes)[256];  // [0 red, 1 green, 2 blue][code], the output code
};

// words -> bytes: the code each word table entry holds.
void mw_warm_rows_bytes(const uint32_t (*words)[256], uint8_t (*bytes)[256]);

// Whether this CPU (and its operating system) runs the wide path.
bool mw_warm_rows_wide_available();

// n pixels of B G R x bytes at `in` into opaque texels at `out` (the two never overlap).
// `stream`: the rows belong to a batch too large to stay cached, so the aligned part goes
// through streaming stores; the caller fences once its rows are done. `wide` is honoured only
// where available.
void mw_warm_row(uint32_t *out, const uint8_t *in, uint32_t n, const mw_warm_rows_tables &t,
                 bool stream, bool wide);
