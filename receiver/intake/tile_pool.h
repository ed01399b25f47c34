// The frame-store pool: in the pool profiles every frame is written into a free plane of
// seven (one a frame-store slot) over its base plane, and presentation reads committed planes.
// When a batch needs what the planes cannot do, the pool moves to the bounded compatibility
// writer (the presenter's own frame textures) and comes back with the next whole frame.
#pragma once

#include "platform/gpu/gpu.h"
#include "receiver/intake/frame_store.h"
#include "receiver/intake/tile_proto.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

struct mw_tile_intake;

inline constexpr uint32_t MW_POOL_PLANES = 7;

// One retained band of a refresh: a full copy of its batch with the tiles already decoded.
struct mw_pool_band {
    mw_tile_batch batch;
    std::vector<uint8_t> pixels;
    std::vector<mw_tile_desc> descs;
    std::vector<const uint8_t *> sources;
    std::vector<uint32_t> lengths;
    std::vector<uint8_t> codecs;
    size_t wire_bytes;
    double arrived;
    // The pink-edge gain texture in force when the band arrived (a reference): a band is drawn
    // with it, and a gain change within a refresh ends the refresh.
    mw_gpu_texture *gain = nullptr;
    mw_pool_band() = default;
    mw_pool_band(const mw_pool_band &) = delete;
    mw_pool_band &operator=(const mw_pool_band &) = delete;
    ~mw_pool_band() { mw_gpu_texture_release(gain); }
};

// The colour a pool frame was written for: the pink-edge gain texture in force (held) and the
// warmth strength in force (0: none). A change of either while frames are in the pool needs
// every tile again.
struct mw_pool_colour {
    mw_gpu_texture *gain = nullptr;
    double warmth = 0;
};

struct mw_tile_pool {
    bool fs_pool;      // a pool profile is configured
    bool pool_live;    // the native planes exist and the frame store is in use
    bool pool_bounded; // running on the compatibility writer
    int pool_copies;   // 0 compute, 1 blit, 2 hybrid
    int32_t pool_copy_blit_min;
    std::mutex pending_lock; // frame store, planes and views against the present paths
    std::mutex pool_lock;    // changes of the pool, held from a band's commit to its hand-over
    mw_frame_store store;
    mw_gpu_texture *planes[MW_POOL_PLANES];
    uint32_t width, height, tile;
    bool deep, colour_p3;
    uint64_t epoch_counter;
    uint64_t latest_ticket;
    int32_t open_slot; // the plane the open frame writes, -1 when none
    uint64_t compat_frames;
    uint32_t compat_entries, reentries;
    mw_gpu_pipeline *copy_tiles;
    int64_t slot_retry_limit_ms; // how long a begin waits for a free slot (1 ms steps)
    // A refresh on its way back from the compatibility writer: the retained bands, one byte
    // a tile of coverage, and the decoded bytes held.
    std::vector<std::unique_ptr<mw_pool_band>> refresh_bands;
    std::vector<uint8_t> refresh_coverage;
    uint64_t refresh_bytes;
    bool replaying_bands;
    double pool_reentry_s;    // least time on the compatibility writer before a refresh
    double compat_entered_at; // media clock
    // pool-motion: motion video composited over the pool.
    bool pool_motion;
    bool motion_shown;    // a motion frame is what the pool shows now
    bool has_motion_base; // the exact picture from before the motion is held
    mw_fs_view motion_base;
    int32_t latest_slot; // the plane presentation shows, -1 before the first frame
    // Under pending_lock: the colour of each plane's committed frame, and of the open frame.
    mw_pool_colour slot_colour[MW_POOL_PLANES];
    mw_pool_colour open_colour;
    bool must_cover;     // the open frame began over a motion frame without a screen entry
    // The switch files (pool_switches.h); presentation reads them from its own threads.
    std::atomic<uint32_t> latency_probe;
    std::atomic<uint32_t> open_guard_all;
    // A write of the compatibility writer failed on the GPU: its picture cannot be trusted
    // until a whole frame; a native allocation clears it.
    std::atomic<uint32_t> pool_gpu_error;
    // Presentation dropped its pool holds (a failed write or present): in pool-motion the
    // exact base and the kept screens are forgotten at the next batch, on the packet thread
    // that owns them.
    std::atomic<uint32_t> holds_dropped;
};

// Why a batch needs the compatibility writer, or nullptr.
const char *mw_pool_compat_reason(const mw_tile_intake *in, const mw_tile_batch *batch);
// Whether the frame this batch belongs to is deep.
bool mw_pool_frame_deep(const mw_tile_intake *in, const mw_tile_batch *batch);
// The native shape for the batch's geometry: 0, or -1 (logged when the floor refuses it).
int mw_pool_alloc_native(mw_tile_intake *in, const mw_tile_batch *batch, bool deep);
// Moves a live pool to the compatibility writer with the picture it shows: nullptr or a text.
const char *mw_pool_enter_compat(mw_tile_intake *in, const char *reason);
void mw_pool_release(mw_tile_intake *in);
// Forgets the motion base and the kept screens once presentation dropped its holds.
void mw_pool_take_dropped_holds(mw_tile_intake *in);

// The pool path of the batch apply. Sets *handled when the batch was dealt with here (applied
// or refused); otherwise the batch goes on as a non-pool apply on the compatibility writer.
const char *mw_pool_apply(mw_tile_intake *in, mw_tile_batch *batch, size_t payload_bytes,
                          double arrival, bool *handled);

// A retained copy of a band (its tiles decoded), or nullptr when they cannot be decoded.
std::unique_ptr<mw_pool_band> mw_pool_band_new(mw_tile_intake *in, const mw_tile_batch *batch,
                                               size_t wire_bytes, double arrival);
// Applies the retained bands: natively after allocating the planes (reenter), or in the
// present shape. nullptr or the first band's reject text.
const char *mw_pool_replay_bands(mw_tile_intake *in, bool reenter);
void mw_pool_bands_discard(mw_tile_intake *in);
// The same, and a live pool also abandons its open frame and needs a full frame next.
void mw_pool_bands_drop(mw_tile_intake *in);

// Completes an open, partly written frame from its base, commits it and keeps it as the
// exact base that motion frames are laid over. nullptr or a reject text; the in-flight slot it
// takes comes back on every path.
const char *mw_motion_prefix(mw_tile_intake *in);
// Keeps `view` as the motion base (a reference of kind 6); clear drops it. Under pending_lock.
void mw_motion_base_set(mw_tile_intake *in, const mw_fs_view *view);
void mw_motion_base_clear(mw_tile_intake *in);
// A motion frame into a reserved plane of a live pool-motion pool.
const char *mw_pool_motion_frame(mw_tile_intake *in, mw_tile_batch *batch, size_t payload_bytes,
                                 double arrival);

// The texture that holds the newest picture: the latest committed plane of a live pool, else
// the frame texture.
mw_gpu_texture *mw_tile_intake_picture(mw_tile_intake *in);
