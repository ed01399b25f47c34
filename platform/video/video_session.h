// A decode session: one worker thread owning one libavcodec context. Samples are queued and
// decoded in order; every sample ends in exactly one output call, before the next sample is
// taken: a picture, an error, or a drop (no picture and no error). Low delay with slice
// threads keeps that promise; frame threads would hold pictures back.
//
// After any error the session waits for a key frame: samples before it end as errors.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/video/nal_units.h"
#include "platform/video/video_frame.h"

struct mw_video_session;

struct mw_video_session_config {
    mw_video_codec codec = MW_VIDEO_H264;
    // The parameter sets in Annex B form (start codes), read before the first sample.
    const uint8_t *parameter_sets = nullptr;
    size_t parameter_sets_length = 0;
    int threads = 0; // slice threads; 0 picks one per processor, at most 8
};

// status 0 with a picture (the callee owns one reference), 0 without one (dropped), or a
// negative libavcodec error. Runs on the worker thread; it must not destroy the session.
using mw_video_output_fn = void (*)(void *ctx, uint64_t ref, int status, mw_vframe *frame);

// Null when the codec cannot be opened (*error gets libavcodec's code when given).
mw_video_session *mw_video_session_create(const mw_video_session_config *config,
                                          mw_video_output_fn output, void *ctx, int *error);

// Queues a length-prefixed sample (copied here and turned into Annex B). -1 when the sample's
// NAL lengths do not fill it exactly (nothing queued, no output call).
int mw_video_session_submit(mw_video_session *session, const uint8_t *sample, size_t length,
                            uint64_t ref);

// Stops the worker: answers 0 once it has ended within timeout_ms, else -1 and the worker is
// left to end on its own (it calls no output after this returns; it frees its own state);
// -2 when it is stuck inside an output call, whose ctx must then stay alive.
// Queued samples are dropped without output.
int mw_video_session_destroy(mw_video_session *session, int64_t timeout_ms);

// The slice threads the session decodes with.
int mw_video_session_threads(const mw_video_session *session);

// Test hook: a paused worker takes no next sample until resumed.
void mw_video_session_pause(mw_video_session *session, bool paused);
