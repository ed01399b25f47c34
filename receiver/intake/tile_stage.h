// From a parsed batch to GPU work: the tiles decoded in parallel into one shared upload
// buffer, the three staging sets (one a frame in flight), and the compute passes of the
// writer kernels.
#pragma once

#include "platform/gpu/gpu.h"
#include "receiver/intake/colour_shader.h"
#include "receiver/intake/stage_samples.h"
#include "receiver/intake/tile_proto.h"

#include <cstdint>
#include <vector>

struct mw_dispatch;
struct mw_semaphore;

inline constexpr int MW_STAGING_SETS = 3;

struct mw_tile_decode_state {
    std::vector<uint8_t> failed; // one flag a tile
    uint32_t reallocations = 0;
};

// Decodes every desc of the batch into `pixels` (capacity bytes) at its offset: stored tiles
// are copied, LZ4 tiles decoded as raw blocks. Runs `tasks` tasks on the global queues of
// `dispatch` (tasks 0 or 1, or no dispatch: on the calling thread); returns once every tile is
// done, without waiting for a task that starts later (it then does nothing). -1 when any tile
// fails, and then the other tiles' bytes are not to be used.
int mw_tile_decode(const mw_tile_batch *batch, uint8_t *pixels, size_t capacity,
                   mw_tile_decode_state *state, mw_dispatch *dispatch, uint32_t tasks);

struct mw_tile_staging {
    mw_gpu_buffer *pixels[MW_STAGING_SETS];
    mw_gpu_buffer *descs[MW_STAGING_SETS];
    size_t pixel_capacity, desc_capacity;
};

// Grows all three sets to at least the requested sizes while holding every in-flight slot
// (each wait bounded by wait_ns). 0, or -1 when a slot did not free in time or a buffer
// could not be made.
int mw_tile_staging_ensure(mw_tile_staging *staging, mw_gpu_device *device, mw_semaphore *in_flight,
                           int64_t wait_ns, size_t pixel_bytes, size_t desc_bytes);
void mw_tile_staging_release(mw_tile_staging *staging);

// Optional bindings of the writers.
struct mw_writer_extras {
    mw_gpu_texture *raw = nullptr;
    const float *warmth = nullptr; // three gains, bound while warmth is active
    mw_gpu_buffer *lut = nullptr;
    mw_gpu_buffer *warm_codes = nullptr; // mw_warm_codes of the same gains, at buffer 5
};

// write_tiles / write_tiles_raw over the batch's descs (copied into `descs` first).
int mw_encode_write_tiles(const mw_tile_batch *batch, mw_gpu_command_buffer *cb,
                          mw_gpu_pipeline *pipeline, mw_gpu_buffer *descs, mw_gpu_buffer *pixels,
                          mw_gpu_texture *frame, mw_gpu_texture *gain,
                          const mw_writer_extras &extras);
int mw_encode_exact_tiles(mw_gpu_command_buffer *cb, mw_gpu_pipeline *pipeline,
                          mw_gpu_buffer *pixels, mw_gpu_buffer *descs, mw_gpu_buffer *residuals,
                          size_t residual_offset, mw_gpu_texture *before, mw_gpu_texture *exact,
                          uint32_t tile, uint32_t count);
int mw_encode_write_tiles_residual(mw_gpu_command_buffer *cb, mw_gpu_pipeline *pipeline,
                                   mw_gpu_buffer *pixels, mw_gpu_buffer *descs,
                                   mw_gpu_buffer *residuals, size_t residual_offset,
                                   mw_gpu_texture *frame, mw_gpu_texture *gain,
                                   mw_gpu_texture *exact, mw_gpu_texture *before,
                                   const mw_writer_extras &extras, uint32_t count);
int mw_encode_write_tiles_exact(mw_gpu_command_buffer *cb, mw_gpu_pipeline *pipeline,
                                mw_gpu_buffer *pixels, mw_gpu_buffer *descs, mw_gpu_texture *frame,
                                mw_gpu_texture *gain, mw_gpu_texture *exact,
                                const mw_writer_extras &extras, uint32_t count);

// Near-copy patches: patch_raw into raw, then (unless raw_only) gain_rects_codes over the
// patched tiles into frame. -1 when a buffer cannot be made or a pipeline is missing. With
// `stage`, both passes are sampled.
int mw_encode_patches(const mw_tile_batch *batch, mw_gpu_device *device, mw_gpu_command_buffer *cb,
                      mw_gpu_pipeline *patch_raw, mw_gpu_pipeline *gain_codes, mw_gpu_texture *raw,
                      mw_gpu_texture *frame, mw_gpu_texture *gain, const float *warmth, bool deep,
                      bool raw_only, const mw_tile_stage_samples *stage = nullptr);

// One compute pass of gain_rects over the rectangles (raw into frame through the gain).
int mw_encode_gain_rects(mw_gpu_device *device, mw_gpu_command_buffer *cb,
                         mw_gpu_pipeline *pipeline, mw_gpu_texture *raw, mw_gpu_texture *frame,
                         mw_gpu_texture *gain, const float *warmth, const mw_gpu_rect *rects,
                         uint32_t count);

// A decoded video picture as the decoder hands it on: its four-character pixel format, size
// and planes wrapped as GPU textures (luma R8Unorm, chroma RG8Unorm). The command buffer that
// draws it holds the planes until the GPU is done.
inline constexpr uint32_t MW_VIDEO_420V = 0x34323076; // bi-planar 4:2:0, video range
struct mw_video_picture {
    uint32_t format;
    uint32_t plane_count;
    uint32_t width, height;
    mw_gpu_texture *luma, *chroma;
};

// The video write: the picture scaled over the whole target. -1 for another pixel format, a
// missing plane or pipeline (nothing is encoded then).
int mw_encode_video_planes(mw_gpu_command_buffer *cb, mw_gpu_pipeline *pipeline,
                           const mw_video_picture *picture, mw_gpu_texture *target,
                           mw_gpu_texture *gain, const float *warmth, uint32_t width,
                           uint32_t height);
