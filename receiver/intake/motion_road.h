// The motion road as the core drives it: one call for packet 0x28, one for packet 0x27 and
// one for collecting the motion decoder's picture (from the dispatcher or the main loop).
// The core's own services come through an ops table, so the road is tested with a
// recording core and the dispatcher fills the table with the real ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "receiver/intake/motion_gate.h"
#include "receiver/intake/tile_stage.h"
#include "receiver/intake/video_decoder.h"

struct mw_gpu_device;

struct mw_motion_core_ops {
    // A full-refresh request with the reason "rejection" (the core rate-limits and logs it).
    void (*request_full_refresh)(void *core);
    // The picture into the frame store: 0 applied, -1 refused. arrival_us: monotonic clock.
    int (*take_motion_frame)(void *core, const mw_video_picture *picture, uint32_t sequence,
                             uint64_t capture_ns, uint8_t flags, size_t payload_bytes,
                             int64_t arrival_us);
    // Trace line M of a picture the frame store took (may be null).
    void (*trace_motion_frame)(void *core, uint32_t sequence, int64_t decode_start_us,
                               int64_t decode_end_us, int64_t latency_us, size_t payload_bytes);
    // Monotonic microseconds (null: the real clock).
    int64_t (*now_us)(void *core);
};

// What the road keeps of the frame being decoded, for its picture to come.
struct mw_motion_pending {
    bool active;
    bool show;
    uint32_t sequence;
    uint64_t capture_ns;
    uint8_t flags;
    size_t payload_bytes;
    int64_t decode_start_us, decode_end_us;
};

struct mw_motion_road {
    const mw_motion_core_ops *ops;
    void *core;
    mw_gpu_device *device; // the planes are lent to it as textures
    mw_vtd *decoder;       // null: no motion decoder (no hardware HEVC, or switched off)
    mw_motion_gate gate;
    mw_motion_pending pending;
    bool sync; // the motion-sync switch: collect at once after each decode

    std::mutex picture_lock; // the decoder thread hands its newest picture over under it
    mw_vframe *picture;
    int64_t picture_latency_us, picture_time_us;
};

// Sets the road up; with make_decoder the motion decoder is created (its output lent to the
// GPU layer). Returns 0, or -1 when the decoder could not be made (the road then has none).
int mw_motion_road_init(mw_motion_road *road, const mw_motion_core_ops *ops, void *core,
                        mw_gpu_device *device, bool make_decoder);
void mw_motion_road_free(mw_motion_road *road);

// Packet 0x28.
void mw_motion_road_params(mw_motion_road *road, const uint8_t *payload, size_t length);
// Packet 0x27; tile_session: the tile presenter exists and its session has started.
void mw_motion_road_frame(mw_motion_road *road, const uint8_t *payload, size_t length,
                          bool tile_session);
// Collection: 1 a picture was handed to the frame store, 0 nothing (yet), -1 none came, it
// was too old or the frame store refused it. Without wait it returns 0 while no picture came
// and less than 100 ms passed since the decode call.
int mw_motion_road_collect(mw_motion_road *road, bool wait);
// The end of a session with the sender: decoder reset, waiting picture released, gate anew.
void mw_motion_road_session_end(mw_motion_road *road);

// The planes of a decoded picture lent to the GPU layer as R8 and RG8 textures (each holds
// the picture); 0, or -1 when a texture could not be made. Release with the function below.
int mw_video_picture_lend(mw_gpu_device *device, mw_vframe *frame, mw_video_picture *out);
void mw_video_picture_unlend(mw_video_picture *picture);
