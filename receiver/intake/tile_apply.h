// Tile packet intake and batch apply on the presenter's own frame textures: a type 0x24
// payload is parsed, its arrival noted, its tiles staged and decoded, and one command buffer
// carries its scroll copies, screen entry, residual tiles, tile writes and patches to the
// ready path. Runs on the packet thread; other threads meet it through the in-flight
// semaphore, the GPU completion handlers and the locks named below.
#pragma once

#include "platform/gpu/gpu.h"
#include "receiver/intake/dirty_bands.h"
#include "receiver/intake/kept_screens.h"
#include "receiver/intake/raw_picture.h"
#include "receiver/intake/residual_grid.h"
#include "receiver/intake/stage_samples.h"
#include "receiver/intake/tile_pool.h"
#include "receiver/intake/tile_ready.h"
#include "receiver/intake/tile_stage.h"
#include "receiver/intake/warmth.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

struct mw_dispatch;
struct mw_semaphore;

inline constexpr int MW_SCROLL_COPY_OFF = 0;
inline constexpr int MW_SCROLL_COPY_ON = 1;
inline constexpr int MW_SCROLL_COPY_VERIFY = 2;

struct mw_latency_stat {
    int32_t count;
    int64_t sum_us;
    int64_t max_us;
};

struct mw_tile_intake_config {
    mw_gpu_device *device = nullptr;
    mw_gpu_queue *queue = nullptr;
    mw_dispatch *dispatch = nullptr; // global queues for decoding; nullptr: the packet thread
    uint32_t decode_tasks = 0;       // 0: one a processor
    mw_tile_present_ops ops{};
    FILE *log = nullptr;            // nullptr: standard error
    int64_t slot_wait_ns = 0;       // longest wait for an in-flight slot; 0: 2 s
    double refresh_period = 0;      // s; 0 or less: 1/60
    bool deep_copy_pipeline = true; // the 10-bit copy pipeline exists
    bool pool = false;              // the "pool" frame-store profile
    bool fs_colour = false;         // the "colour" profile (raw-only writes possible)
    bool fs_colour_check = false;   // the "colour-check" profile (keeps the native-tile map)
    bool motion_scale = false;      // the "motion-scale" switch: sharper upscaled motion luma
    bool pool_motion = false;       // with pool: the "pool-motion" profile
    int pool_copies = 2;            // 0 compute, 1 blit, 2 hybrid
    int32_t pool_copy_blit_min = 4; // -1: never blit
};

struct mw_tile_arrival_acc {
    int32_t open;
    uint32_t sequence;
    double first_arrival_ms;
    uint64_t bytes;
    uint32_t tiles, bgra, nv12, deep, copies;
};

struct mw_tile_large_acc {
    int32_t open;
    uint32_t sequence;
    uint32_t tiles;
};

struct mw_tile_intake_stats {
    int32_t rejected_packets;
    mw_latency_stat arrival_latency;
    int32_t late_packets;
    mw_latency_stat staging_wait;
    uint64_t batches, tiles, bgra, nv12, deep, payload_bytes, decoded_bytes;
    uint64_t scroll_copies, scroll_copy_pixels;
    uint32_t verify_tiles, verify_differ;
    uint64_t raw_only_batches, materializes; // batches written to the raw picture only; rebuilds
    int32_t probe_compares, probe_mismatches;
};

// At most one offscreen probe runs on an intake: each one allocates a whole 5K frame's worth of
// buffers and holds a worker. The intake's end closes the gate, which stops the probe at its next
// pass, and waits (bounded) for it to let go of the device and dispatch. Shared with the probe,
// which may end after the intake when that wait gives up.
struct mw_probe_gate {
    std::mutex lock;
    std::condition_variable idle;
    bool running = false;
    bool closing = false;
};

struct mw_tile_intake {
    mw_tile_intake_config config;
    FILE *log;
    mw_semaphore *in_flight; // 3 slots of tile-side GPU work

    // Pipelines (built once, kept).
    mw_gpu_pipeline *write_tiles, *write_tiles_raw, *gain_rects;                // writer_plain
    mw_gpu_pipeline *warm_write_tiles, *warm_write_tiles_raw, *warm_gain_rects; // writer_warm
    mw_gpu_pipeline *exact_tiles;
    mw_gpu_pipeline *exact_write[2][2]; // [warm][raw], writer_exact(_warm)
    mw_gpu_pipeline *fused_write[2][2]; // [warm][raw], writer_fused(_warm)
    mw_gpu_pipeline *patch_raw, *gain_codes, *warm_gain_codes, *copy_diff;
    mw_gpu_pipeline *write_video, *warm_write_video;
    mw_gpu_pipeline *write_video_sharp, *warm_write_video_sharp;
    // The warmth table (MW_WARMTH_LUT): writers that look codes up, its fill kernel and buffer.
    mw_gpu_pipeline *lut_write[3][2]; // [staging, exact, fused][raw]
    mw_gpu_pipeline *lut_fill;
    mw_gpu_buffer *lut;
    bool lut_wanted, lut_pending;

    // Switches in force.
    int scroll_copy;
    bool residual_on, fused;
    bool warmth_on;
    float warmth[3];
    mw_gpu_buffer *warm_codes;        // the warm writers' code tables for `warmth` (mw_warm_codes)
    mw_warmth_refresh warmth_refresh; // wanted and in-force warmth; changes land on whole frames

    // Frame textures and their geometry.
    mw_gpu_texture *frame_texture, *raw_texture, *scratch_texture, *gain_texture;
    // 1 x 1 white, never replaced: the pool's writers bind it, as a plane holds the exact
    // picture and the output pass multiplies the gain in.
    mw_gpu_texture *white_gain = nullptr;
    uint32_t frame_width, frame_height, frame_tile;
    // Written by the packet thread; the present switch reload reads it to keep 10-bit
    // drawables while the frames are 10-bit.
    std::atomic<bool> frame_deep{false};
    uint64_t frame_generation;
    bool whole_frame_seen;
    // A rebuild of the frame failed: it misses writes, so only a whole frame may go on.
    bool whole_frame_owed = false;
    bool colour_space_p3;

    // Residual side: exact picture, base blocks, the exact picture's copy target, the ring of
    // residual records and the history grid.
    mw_gpu_texture *exact, *before, *exact_copy;
    mw_gpu_buffer *residual_ring;
    size_t residual_slice;
    uint32_t residual_next;
    std::atomic<int32_t> residual_outstanding;
    mw_tile_grid grid;

    // Scroll-copy verification: the copied tiles of the current batch.
    std::vector<uint8_t> copied_map;

    // The colour-check profile's map of the raw picture's native tiles.
    mw_raw_map raw_map;
    // The colour profile's raw-only writes: the current batch is written to the raw picture
    // only, and the corrected frame is owed a rebuild with raw_pending_colour.
    uint32_t raw_only = 0;
    bool raw_pending = false;
    mw_raw_colour raw_pending_colour;

    // Kept screens.
    mw_kept_screens kept;
    mw_gpu_texture *kept_textures[MW_TILE_SCREEN_SLOTS];

    // Staging. A set is busy from its batch's commit to that batch's completion. A batch takes
    // the set of the batch before it when that one is done, so the tiles are decoded into and
    // read back from memory that is still cached; else the next free set round the ring.
    mw_tile_staging staging;
    int staging_last = 0;
    std::atomic<bool> staging_busy[MW_STAGING_SETS] = {};
    mw_tile_decode_state decode;
    // The GPU stage trace's record of the batch being encoded (packet thread), none between
    // batches.
    mw_tile_stage_samples stage;

    // Dirty bands of the frame, under bands_lock.
    std::mutex bands_lock;
    mw_dirty_bands bands;
    uint64_t bands_generation;
    uint64_t band_history_generation;
    uint64_t next_identity;

    // Arrival bookkeeping (packet thread; the atomics are read elsewhere).
    std::atomic<int32_t> bands_arriving;
    std::atomic<double> band_started;
    std::atomic<double> large_capture_ms;
    mw_tile_arrival_acc arrival_acc;
    mw_tile_large_acc large_acc;
    bool band_known;
    uint32_t band_index;
    uint32_t band_sequence;
    uint64_t last_capture_ns;
    // Whether a band of the frame being applied changed the picture (tiles, copies, patches,
    // residuals, a motion picture, a kept screen); a frame of none only refreshes state.
    uint32_t content_sequence;
    bool content_seen;
    // The newest latency-probe codes (wall ms, 0 unknown) and whether one is new since the
    // last frame; the probe's code reader fills them on the packet thread.
    int64_t probe_top_ms, probe_bottom_ms;
    int32_t probe_fresh;

    std::mutex stats_lock;
    mw_tile_intake_stats stats;

    // The offscreen probe borrowing this intake's device, writers and dispatch.
    std::shared_ptr<mw_probe_gate> probe_gate = std::make_shared<mw_probe_gate>();

    mw_tile_pool pool;
};

// Makes the record, its in-flight semaphore, the 1 x 1 white gain texture and the plain
// writer pipelines. nullptr when the device, the queue or a pipeline is missing.
mw_tile_intake *mw_tile_intake_create(const mw_tile_intake_config *config);
// A new pink-edge gain texture in force for the writers and the pool: made at every new frame
// geometry (always), and on a switch or profile change while a picture is held.
void mw_tile_intake_gain_rebuild(mw_tile_intake *in, bool always);
// Waits (bounded) for the GPU work in flight, then frees everything.
void mw_tile_intake_destroy(mw_tile_intake *intake);

// The staging set for the next batch (the caller holds an in-flight slot, so one is free).
int mw_tile_staging_pick(mw_tile_intake *intake);
// The batch on `set` is committed: the set stays busy until mw_tile_staging_done (called by
// that batch's completion, before it gives its in-flight slot back).
void mw_tile_staging_hold(mw_tile_intake *intake, int set);
void mw_tile_staging_done(mw_tile_intake *intake, int set);

// Pipeline builders with their switches.
int mw_tile_scroll_copy_pipeline(mw_tile_intake *intake, int mode);
bool mw_tile_residual_pipeline(mw_tile_intake *intake, bool wanted);
int mw_tile_writer_pipelines(mw_tile_intake *intake);
// Sets the warmth gains (linear light); all 1.0 switches the tint off.
void mw_tile_set_warmth_gains(mw_tile_intake *intake, float r, float g, float b);

// 0 applied, -1 rejected (logged "[tile] rejected packet: %s").
int mw_tile_take_packet(mw_tile_intake *intake, const uint8_t *payload, size_t length);
// The batch apply: nullptr, or the reason the batch was refused.
const char *mw_tile_apply_batch(mw_tile_intake *intake, mw_tile_batch *batch, size_t payload_bytes,
                                double arrival);

// Writes trace line R of one completed command buffer of tile writes (nothing while the trace
// is off). commit_s: when it was committed, on the monotonic clock.
void mw_trace_pool_write(mw_tile_intake *intake, uint32_t sequence, int32_t band,
                         mw_gpu_command_buffer *cb, double commit_s);
// The band's index within its frame: 0 for the first band of a sequence, then 1, 2, ...
int32_t mw_tile_band_index(mw_tile_intake *intake, const mw_tile_batch *batch);

// Hands a finished frame to the ready path (which commits cb), or commits it without one.
void mw_tile_hand_over(mw_tile_intake *intake, const mw_tile_batch *batch, size_t payload_bytes,
                       mw_gpu_command_buffer *cb, int32_t slot, uint64_t ticket, double arrival,
                       int64_t receive_us, int64_t apply_us, int32_t trace_tag,
                       void *stage = nullptr);

// The video writer for a picture drawn over width x height: the sharp one while the
// motion-scale switch is on and the picture is scaled up; nullptr when it cannot be built.
mw_gpu_pipeline *mw_tile_video_pipeline(mw_tile_intake *intake, const mw_video_picture *picture,
                                        uint32_t width, uint32_t height, bool warm);

// A decoded motion frame (admitted for showing) into the frame store: 0 applied, -1 refused
// (logged and counted like a tile packet). arrival_us is on the monotonic clock.
int mw_tile_take_motion_frame(mw_tile_intake *intake, const mw_video_picture *picture,
                              uint32_t sequence, uint64_t capture_ns, uint8_t flags,
                              size_t payload_bytes, int64_t arrival_us);

// Residual history (GPU side).
int mw_residual_prepare(mw_tile_intake *intake, const mw_tile_batch *batch);
void mw_residual_history_note(mw_tile_intake *intake, const mw_tile_batch *batch);

// Scroll copies on the raw picture and the gain pass over them: the run count, or -1.
int mw_encode_raw_scroll_copies(mw_tile_intake *intake, mw_gpu_command_buffer *cb,
                                const mw_tile_batch *batch);
// Verify mode: counts the pixels of tiles both copied and sent whose copy differs from the
// pixels sent (the completion handler logs them).
void mw_encode_scroll_copy_verify(mw_tile_intake *intake, mw_gpu_command_buffer *cb,
                                  const mw_tile_batch *batch);
// Kept screens: save and restore against the raw picture, then the whole-frame gain pass.
const char *mw_encode_screen_entry(mw_tile_intake *intake, mw_gpu_command_buffer *cb,
                                   const mw_tile_batch *batch);
