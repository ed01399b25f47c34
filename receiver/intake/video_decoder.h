// The video decoder context: packets 0x20 (parameter sets) and 0x21 (one access unit) into
// decoded NV12 pictures, delivered on the session's worker thread to a frame callback. Two
// contexts run in a receiver: the video decoder of video sessions and the motion decoder of
// tile sessions. At most two frames are inside the decoder at once.
//
// No main-thread wait is unbounded: a slot, mw_vtd_wait_frames and a reset wait at most
// MW_VTD_STALL_MS, then log "[vt] decoder stalled" and refuse.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/video/nal_units.h"
#include "platform/video/sps_reader.h"
#include "platform/video/video_frame.h"

struct mw_video_session;

inline constexpr int64_t MW_VTD_STALL_MS = 1000;

struct mw_vtd_stats {
    uint32_t decoded;
    uint32_t errors;
    uint32_t latency_samples;
    uint64_t latency_sum;
    int64_t latency_max;
    uint32_t submit_samples;
    uint64_t submit_sum;
    int64_t submit_max;
};

// Called on the decoder's thread with one reference of the picture owned by the callee.
using mw_vtd_frame_fn = void (*)(mw_vframe *picture, int64_t latency_us, void *user);

struct mw_vtd {
    mw_video_session *session;
    mw_video_codec codec;
    mw_sps_info format;                        // the session's picture format
    std::vector<std::vector<uint8_t>> sets;    // the session's parameter sets
    std::vector<uint8_t> saved;                // the payload that made the session
    mw_vtd_frame_fn callback;
    void *user;

    std::mutex slot_lock;
    std::condition_variable slot_cv;
    int slots; // free in-flight slots, 2 when idle

    uint64_t frame_counter;
    uint64_t submit_times[64];

    std::mutex stats_lock;
    mw_vtd_stats stats;
    bool metal_output;
    bool leaked_worker; // a worker stuck in our callback: the record must outlive it
    int threads;        // slice threads of new sessions (0: one a processor)
    int64_t stall_ms;   // bound of every wait (tests shorten it)
};

mw_vtd *mw_vtd_new(mw_vtd_frame_fn callback, void *user);
void mw_vtd_set_metal_output(mw_vtd *ctx, int on);
int mw_vtd_session_create(mw_vtd *ctx, const uint8_t *payload, size_t length);
int mw_vtd_decode(mw_vtd *ctx, const uint8_t *payload, size_t length);
// 0 once every frame in flight was delivered, -1 after the stall bound.
int mw_vtd_wait_frames(mw_vtd *ctx);
int mw_vtd_take_stats(mw_vtd *ctx, mw_vtd_stats *out);
void mw_vtd_reset(mw_vtd *ctx);
void mw_vtd_free(mw_vtd *ctx);
// The worker of the current session (tests pause it to hold samples back).
mw_video_session *mw_vtd_session(mw_vtd *ctx);
