// The tile path's kernels and their shader sources: the nine writer sources (pixel words from
// the staging buffer, the exact texture, or rebuilt on the previous exact picture; without
// warmth, with warmth gains, or with the warmth table) and the single-kernel sources.
#pragma once

#include "platform/gpu/gpu.h"

#include <cstdint>

// What distinguishes one writer source (or function) from another.
inline constexpr uint32_t MW_WRITER_WARM = 1;  // warmth gains at buffer 2
inline constexpr uint32_t MW_WRITER_LUT = 2;   // warmth table at buffer 3
inline constexpr uint32_t MW_WRITER_EXACT = 4; // words read from the exact texture
inline constexpr uint32_t MW_WRITER_FUSED = 8; // words rebuilt on before, written to exact
inline constexpr uint32_t MW_WRITER_RAW = 16;  // write_tiles_raw: the raw texture is kept

// Shader source names.
inline constexpr const char *MW_SRC_WRITER_PLAIN = "writer_plain";
inline constexpr const char *MW_SRC_WRITER_WARM = "writer_warm";
inline constexpr const char *MW_SRC_WRITER_WARM_LUT = "writer_warm_lut";
inline constexpr const char *MW_SRC_WRITER_EXACT = "writer_exact";
inline constexpr const char *MW_SRC_WRITER_EXACT_WARM = "writer_exact_warm";
inline constexpr const char *MW_SRC_WRITER_EXACT_WARM_LUT = "writer_exact_warm_lut";
inline constexpr const char *MW_SRC_WRITER_FUSED = "writer_fused";
inline constexpr const char *MW_SRC_WRITER_FUSED_WARM = "writer_fused_warm";
inline constexpr const char *MW_SRC_WRITER_FUSED_WARM_LUT = "writer_fused_warm_lut";
inline constexpr const char *MW_SRC_EXACT_TILES = "exact_tiles";
inline constexpr const char *MW_SRC_PATCH_RAW = "patch_raw";
inline constexpr const char *MW_SRC_WRITE_NATIVE = "write_native";
inline constexpr const char *MW_SRC_COPY_TILES = "copy_tiles";
inline constexpr const char *MW_SRC_COPY_DIFF = "copy_diff";

// The warm writers' code tables for one set of gains: the tint of every 8-bit code, and the
// decoded and tinted value of every 10-bit code (plain and PQ), with the very arithmetic of the
// per-pixel path. The intake makes them once a warmth change and binds them at buffer 5; a
// writer whose gains differ from `gains` (or that has none bound) makes its own per tile.
struct mw_warm_codes {
    float gains[4];                // red, green, blue; the fourth is 0
    uint32_t bgra[3][256];         // [channel: 0 red, 1 green, 2 blue][code], as texel bits
    uint8_t bgra_bytes[3][256];    // the same, as the output code alone
    float deep_decoded[2][1024];   // [0 plain, 1 PQ][code]
    float deep_tinted[2][3][1024]; // [0 plain, 1 PQ][channel][code]
};
inline constexpr uint32_t MW_WRITER_CODES_SLOT = 5;

void mw_warm_codes_fill(const float *gains, mw_warm_codes *codes);

// Registers every source above with the device ("embeds the shader text").
int mw_tile_shaders_register(mw_gpu_device *device);

// Compiles a source and builds one function of it; nullptr with *error set (the compiler's
// text, or "no kernel") when either fails.
mw_gpu_pipeline *mw_tile_build_pipeline(mw_gpu_device *device, const char *source,
                                        const char *function, const char **error);
