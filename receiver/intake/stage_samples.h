// GPU stage samples of the batch apply's encoders. Presentation owns the stage trace; the intake
// reaches it only through its present ops, with the record presentation gave for the batch.
// Each encoder is bracketed by a before and an after timestamp under its stage's number, so
// the build line shows where a batch's GPU time went.
#pragma once

#include "platform/gpu/gpu.h"
#include "receiver/intake/tile_ready.h"

#include <cstdint>

// The stage numbers of the trace's build lines (the present pass is 12).
enum mw_tile_stage : uint32_t {
    MW_STAGE_STAGING = 0,       // pixels written straight into the raw picture (near copies)
    MW_STAGE_COPY_OUT = 1,      // copies within one texture: regions out to the scratch
    MW_STAGE_COPY_BACK = 2,     // and from the scratch back in place
    MW_STAGE_GAIN = 3,          // gain passes from the raw picture into the shown frame
    MW_STAGE_RESIDUAL_BASE = 4, // residual tiles' bases into the exact picture
    MW_STAGE_EXACT = 5,         // exact tiles
    MW_STAGE_WRITE = 6,         // the tile writers
    MW_STAGE_LUT = 7,           // the warmth table
    MW_STAGE_SNAPSHOT = 8,      // the frame into a snapshot slot
    MW_STAGE_VERIFY = 9,        // verify passes
    MW_STAGE_KEPT_SCREEN = 10,  // kept screens saved and restored
    MW_STAGE_MOTION = 11,       // motion-video planes
};

// The batch's record while its encoders are made; a null pointer, or no record, samples
// nothing (every encoder outside a traced batch: the self-check, the pool kinds).
struct mw_tile_stage_samples {
    const mw_tile_present_ops *ops = nullptr;
    void *record = nullptr;
};

inline bool mw_tile_stage_on(const mw_tile_stage_samples *s) {
    return s && s->record && s->ops;
}

// The before sample's index, or -1 when none was taken.
inline int mw_tile_stage_sample(const mw_tile_stage_samples *s, mw_gpu_command_buffer *cb,
                                uint32_t stage, mw_gpu_encoder_kind encoder) {
    if (!mw_tile_stage_on(s) || !s->ops->stage_sample) return -1;
    return s->ops->stage_sample(s->ops->ctx, s->record, cb, stage, int(encoder));
}

inline void mw_tile_stage_sample_end(const mw_tile_stage_samples *s, mw_gpu_command_buffer *cb,
                                     int sample) {
    if (sample < 0 || !mw_tile_stage_on(s) || !s->ops->stage_sample_end) return;
    s->ops->stage_sample_end(s->ops->ctx, s->record, cb, sample);
}

// Runs `encode` (one encoder's commands) between its stage's two samples; answers its result.
template <class Encode>
auto mw_tile_stage_encode(const mw_tile_stage_samples *s, mw_gpu_command_buffer *cb, uint32_t stage,
                          mw_gpu_encoder_kind encoder, Encode &&encode) {
    const int sample = mw_tile_stage_sample(s, cb, stage, encoder);
    auto rc = encode();
    mw_tile_stage_sample_end(s, cb, sample);
    return rc;
}
