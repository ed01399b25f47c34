// The relight scene drawn in one full-screen pass: the uniforms the pass takes, how they are
// filled from the scene model, the fragment function (registered with the GPU layer under the
// source "relight") and the encoding of one frame.
//
// The fragment function works in premultiplied colour with y downward from the top edge and
// leaves a pixel transparent in proportion to how much of the picture shows through the
// opening, so that what it draws lies over the picture. Its row form stores the same bits.
#pragma once

#include "platform/gpu/gpu.h"
#include "platform/gpu/gpu_kernel.h"

#include <cstdint>

inline constexpr const char *MW_SRC_RELIGHT = "relight"; // rl_vs, rl_fs, rl_fs_reference

struct mw_rl_f4 {
    float x, y, z, w;
};

// 18 vectors of four floats; colours are components / 255, lengths in pixels.
struct mw_rl_gpu_u {
    mw_rl_f4 size;        // W, H, line thickness, soft edge
    mw_rl_f4 sky[3];      // top, at 0.55 of the height, bottom (w = 1)
    mw_rl_f4 corona;      // rgb, w = glow
    mw_rl_f4 line;        // rgb, w = 1
    mw_rl_f4 body;        // centre x, centre y, R, 1 at night
    mw_rl_f4 body_at;     // stop locations 0-3
    mw_rl_f4 body_at4;    // stop location 4, number of stops, ring alpha inside, outside
    mw_rl_f4 body_col[5]; // stop colours (w = 1)
    mw_rl_f4 reveal;      // centre y, radius, amount, rim
    mw_rl_f4 rim_in;      // rgb, 0.72 x rim
    mw_rl_f4 rim_peak;    // rgb, 0.55 x rim
    mw_rl_f4 paper;       // rgb and the sheet's opacity, or all 0
};
static_assert(sizeof(mw_rl_gpu_u) == 288, "the pass takes 288 bytes of uniforms");

// Clears the record and fills it for the kind at scene time t (not a number counts as 0) on a
// W x H pixel area. The sheet is set only for an arrival before 0.35 s.
void mw_rl_gpu_fill(int sunset, int night, mw_rl_gpu_u *u, double t, double w, double h);

// The fragment function at target pixel (x, y) (centre at x + 0.5, y + 0.5), premultiplied,
// for the uniforms given; the row form writes pixels x0..x1-1 of row y of the target.
mw_float4 mw_rl_gpu_pixel(const mw_rl_gpu_u &u, uint32_t x, uint32_t y);
bool mw_rl_gpu_row(const mw_rl_gpu_u &u, const mw_gpu_texture_data *target, uint32_t y, uint32_t x0,
                   uint32_t x1);

// Registers the source on the device and makes the pipeline of "rl_fs" (BGRA8Unorm, no
// blending). Null with *error set (never null itself) when it does not compile.
mw_gpu_pipeline *mw_rl_gpu_pipeline(mw_gpu_device *device, const char **error);

// One frame into the drawable's texture: a render pass with the uniforms inline at fragment
// index 0. With private copies on, the pass draws into `kept` when its size matches the
// drawable's, else into a new private texture, and a copy pass moves it into the drawable.
// Answers the private texture to keep (the caller owns that reference; `kept` is consumed), or
// null without private copies or when the encoding failed.
mw_gpu_texture *mw_rl_gpu_encode(mw_gpu_device *device, mw_gpu_command_buffer *cb,
                                 mw_gpu_pipeline *pipeline, mw_gpu_texture *drawable,
                                 const mw_rl_gpu_u &u, bool private_copy, mw_gpu_texture *kept,
                                 int *status);
