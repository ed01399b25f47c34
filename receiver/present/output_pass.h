// The output pass: one frame of the frame store onto a drawable. A blit when the frame's codes
// go on as they are (whole, or only the rows changed since the frame the drawable last held),
// a render with copy_fs that re-codes for a drawable of the other bit depth, or a render with
// output_fs that applies the frame's output colour (warmth gains and the pink-edge gain
// texture). Also the records that carry a frame to presentation (MWFrameView, OutputColour)
// and the table of what each drawable surface last received.
//
// The pass keeps its own pipelines, drawable content table, counters and once-only log marks
// in `mw_output_pass`; the presenter makes one and hands each present's switches in.
#pragma once

#include "platform/dispatch/dispatch.h"
#include "platform/display/display.h"
#include "platform/gpu/gpu.h"
#include "receiver/intake/colour_shader.h"
#include "receiver/intake/dirty_bands.h"
#include "receiver/intake/frame_store.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

// ---- records -------------------------------------------------------------------------------

// One frame's output colour: the gain texture (held) and the output shaders' constants.
// Shared between the views that carry it; immutable once made.
struct OutputColour {
    mw_gpu_texture *gain = nullptr;
    mw_output_uniforms uniforms{};

    OutputColour() = default;
    ~OutputColour();
    OutputColour(const OutputColour &) = delete;
    OutputColour &operator=(const OutputColour &) = delete;
};
using mw_output_colour_ref = std::shared_ptr<const OutputColour>;

// A colour with the gain texture (retained; null counts as white) and the warmth gains (red,
// green, blue in linear light; null: none), for a frame whose largest code is source_max
// (255 or 1023).
mw_output_colour_ref mw_output_colour_new(mw_gpu_texture *gain, const float *warmth,
                                          float source_max);

// Frame view kinds.
inline constexpr int32_t MW_VIEW_TILES = 0;         // a tile frame of the pool's native shape
inline constexpr int32_t MW_VIEW_MOTION = 1;        // a motion frame
inline constexpr int32_t MW_VIEW_COMPAT = 2;        // made at claim time in compatibility
inline constexpr int32_t MW_VIEW_MOTION_PREFIX = 3; // never presented

// One frame handed to presentation. A value: copies retain the texture and share the colour.
struct MWFrameView {
    mw_gpu_texture *pixels = nullptr; // held
    mw_output_colour_ref colour;      // null: the codes are shown as they are
    mw_fs_view token{};
    uint64_t ready = 0; // ready ticket; also the frame's name in the dirty-band history
    uint64_t claim = 0;
    bool committed = false;
    int32_t kind = MW_VIEW_TILES;
    uint64_t output_epoch = 0;

    MWFrameView() = default;
    ~MWFrameView();
    MWFrameView(const MWFrameView &other);
    MWFrameView &operator=(const MWFrameView &other);
    MWFrameView(MWFrameView &&other) noexcept;
    MWFrameView &operator=(MWFrameView &&other) noexcept;
    // Holds `texture` (retained) in place of the one held.
    void set_pixels(mw_gpu_texture *texture);
};

// ---- drawable content table ----------------------------------------------------------------

inline constexpr uint32_t MW_DRAWABLE_CONTENT_ENTRIES = 8;

struct mw_drawable_content_entry {
    uint32_t surface;
    uint64_t generation;
    uint64_t identity;
    uint64_t last_use;
};

struct mw_drawable_content_table {
    mw_drawable_content_entry entries[MW_DRAWABLE_CONTENT_ENTRIES];
    uint64_t counter;
};

// The frame identity the surface last received under this band-history generation; 0 when
// unknown (or surface 0). A hit counts as a use.
uint64_t mw_drawable_content_lookup(mw_drawable_content_table *t, uint32_t surface,
                                    uint64_t generation);
// Identity 0 clears every entry of the surface; else the surface's entry, the first empty one
// or the least recently used one takes it.
void mw_drawable_content_record(mw_drawable_content_table *t, uint32_t surface, uint64_t generation,
                                uint64_t identity);
void mw_drawable_content_clear(mw_drawable_content_table *t, uint32_t surface);
void mw_drawable_content_reset(mw_drawable_content_table *t);

// ---- the pass ------------------------------------------------------------------------------

// Pipelines, by drawable depth.
inline constexpr int MW_OUTPUT_8BIT = 0;
inline constexpr int MW_OUTPUT_10BIT = 1;

// The present-mode switches a present runs under.
struct mw_output_switches {
    bool pool_motion = false; // the pool-motion frame-store profile: always the whole frame
    bool full_copies = true;  // off: partial presents ("pdirty")
    bool copy_render = false; // same-format frames through copy_fs instead of a blit
    bool copy_verify = false; // "pverify": verify passes after the output
    bool copy_ahead = false;  // copies ahead of time are on (any level)
};

struct mw_output_stats {
    uint64_t partial_outputs; // outputs that copied only what changed (also nothing)
    uint64_t whole_outputs;
    uint64_t output_pixels; // pixels written
    uint32_t verify_failures;
};

struct mw_output_pass_config {
    mw_gpu_device *device = nullptr;
    FILE *log = nullptr; // nullptr: standard error
    bool colour = false; // build the output pipelines and materialize (colour path or pool)
    // What partial presents read of the dirty-band history: the tracker and its generation,
    // both under bands_lock. Null: every present outputs the whole frame.
    std::mutex *bands_lock = nullptr;
    const mw_dirty_bands *bands = nullptr;
    const uint64_t *band_generation = nullptr;
    // Guards the drawable content table (the presenter's ahead_lock); null: the pass's own.
    std::mutex *ahead_lock = nullptr;
    // The presenter's pool group: each output_verify stays in it until its report ran. May be
    // null.
    mw_group *pool_group = nullptr;
};

struct mw_output_pass {
    mw_gpu_device *device = nullptr;
    FILE *log = nullptr;
    mw_gpu_pipeline *output_pipeline[2] = {}; // [MW_OUTPUT_8BIT / MW_OUTPUT_10BIT]
    mw_gpu_pipeline *copy_pipeline[2] = {};
    mw_gpu_pipeline *materialize = nullptr;
    const char *build_error = nullptr; // why the last colour pipeline could not be built

    std::mutex *bands_lock = nullptr;
    const mw_dirty_bands *bands = nullptr;
    const uint64_t *band_generation = nullptr;

    std::mutex own_ahead_lock;
    std::mutex *ahead_lock = &own_ahead_lock;
    mw_drawable_content_table table{}; // under *ahead_lock

    std::mutex stats_lock;
    mw_output_stats stats{};

    std::atomic<bool> route_logged{false};
    std::atomic<bool> pool_motion_logged{false};

    // Verify passes: built on first use under the process-wide verify lock.
    mw_group *pool_group = nullptr;
    mw_gpu_pipeline *snap_diff = nullptr;
    mw_gpu_pipeline *output_verify = nullptr;
    bool output_verify_logged = false;  // its failed build was logged
    int64_t output_verify_retry_ns = 0; // device clock: no new build before this

    mw_output_pass() = default;
    // Releases the pipelines. Destroy a pass only once the command buffers it encoded have
    // completed: their handlers reach its content table.
    ~mw_output_pass();
    mw_output_pass(const mw_output_pass &) = delete;
    mw_output_pass &operator=(const mw_output_pass &) = delete;
};

// Builds the render pipeline of output_fs (colour) or copy_fs for a drawable pixel format
// (function constant 0: 1023.0 for BGR10A2Unorm, else 255.0). nullptr with *error set when the
// source does not compile or has no such function.
mw_gpu_pipeline *mw_tile_output_pipeline(mw_gpu_device *device, mw_gpu_format format,
                                         const char **error);
mw_gpu_pipeline *mw_tile_copy_pipeline(mw_gpu_device *device, mw_gpu_format format,
                                       const char **error);
// The materialize compute pipeline; nullptr with *error set.
mw_gpu_pipeline *mw_tile_materialize_pipeline(mw_gpu_device *device, const char **error);

// Registers the output shaders with the device and builds the pipelines: both copy pipelines,
// and with `colour` both output pipelines and materialize. A missing 10-bit copy pipeline is
// logged "[tile] 10-bit copy pipeline unavailable: %s". nullptr without a device.
std::unique_ptr<mw_output_pass> mw_output_pass_create(const mw_output_pass_config &config);

// Whether the presenter may offer deep frames (the 10-bit copy pipeline exists) and whether
// both output pipelines exist (a colour kind without them falls back to legacy).
bool mw_output_pass_deep_ok(const mw_output_pass *pass);
bool mw_output_pass_colour_ok(const mw_output_pass *pass);

// What a flipped drawable shows, for the window it is lent to: the frame whose codes its
// surface holds as they are (0 when unknown: a colour pass drew it, or the table forgot), with
// the band history's generation read with it.
uint64_t mw_output_pass_drawable_frame(mw_output_pass *pass, const mw_drawable *drawable,
                                       uint64_t *generation);
// The rectangles of the frame that changed after frame `from` up to `to`, both named under
// `generation`: their count (coalesced, at most `capacity`), -1 when the history cannot tell.
int mw_output_pass_changed_rects(mw_output_pass *pass, uint64_t generation, uint64_t from,
                                 uint64_t to, mw_dirty_rect *rects, uint32_t capacity);

// The route an output took.
enum mw_output_route : int32_t {
    MW_OUTPUT_ROUTE_NONE = 0,   // nothing drawn (different formats, no pipeline)
    MW_OUTPUT_ROUTE_BLIT = 1,   // blit (also none needed: the drawable held the frame)
    MW_OUTPUT_ROUTE_RENDER = 2, // copy_fs or output_fs
};

struct mw_output_result {
    mw_output_route route;
    int32_t rects;   // -1 whole frame, 0 nothing copied, else the rectangles copied
    uint64_t pixels; // output pixels
};

// Encodes the output of `frame` (width x height, the drawable's size) onto the drawable's
// texture into cb. `drawable` (may be null) gives the surface id and its purgeable state for
// partial presents (under whole-frame copies too: rows the surface holds already are not
// written again, though the output counts as whole); `identity` is the frame's ready ticket
// (0 turns partial presents off);
// `colour` null shows the codes as they are. Counts the output, keeps the content table and
// logs the route the first time.
mw_output_result mw_tile_encode_output(mw_output_pass *pass, const mw_output_switches &switches,
                                       mw_gpu_command_buffer *cb, mw_gpu_texture *frame,
                                       mw_gpu_texture *drawable_texture, mw_drawable *drawable,
                                       uint32_t width, uint32_t height, uint64_t identity,
                                       const OutputColour *colour);

// Encodes materialize: raw codes with the colour into the frame texture at the raw texture's
// size, in 16 x 16 threadgroups. -1 without the pipeline or a texture.
int mw_tile_encode_materialize(mw_output_pass *pass, mw_gpu_command_buffer *cb, mw_gpu_texture *raw,
                               mw_gpu_texture *frame, const OutputColour *colour);

// ---- verify passes -------------------------------------------------------------------------
//
// They check on the GPU, in the present's command buffer, that the drawable holds what the
// output would have drawn; differences are logged and counted (verify_failures), never mended.

// The snap_diff pipeline, built on first use; a failed build is logged "[tile] verify
// unavailable: %s" and given up for the whole process.
mw_gpu_pipeline *mw_tile_snap_diff_pipeline(mw_output_pass *pass);
// Test hook: forgets the process-wide mark of a failed snap_diff build.
void mw_tile_verify_forget_failure(void);

// Counts on the GPU the pixels where `a` and `b` differ over width x height; `report` gets the
// count on the command buffer's completion (whatever its status). -1 when nothing was encoded
// (no pipeline, no buffer).
int mw_tile_encode_snap_diff(mw_output_pass *pass, mw_gpu_command_buffer *cb, mw_gpu_texture *a,
                             mw_gpu_texture *b, uint32_t width, uint32_t height,
                             std::function<void(uint32_t differ)> report);

// Counts the pixels where the drawable differs from the frame; when any do, the completed
// handler logs "[tile] drawable verify: %u px differ (surface %u, frame %llu from %llu, %d
// rects)" and counts a verify failure. `drawable` (may be null) names the surface.
void mw_tile_verify_drawable(mw_output_pass *pass, mw_gpu_command_buffer *cb, mw_gpu_texture *frame,
                             mw_gpu_texture *drawable_texture, mw_drawable *drawable,
                             uint32_t width, uint32_t height, int32_t rects, uint64_t held_before,
                             uint64_t identity);

// Recomputes the corrected output of every frame pixel (with `colour`, else the codes as they
// are) and compares it with the drawable: more than one code off, or alpha below 1, is a bad
// pixel. Unless the command buffer fails the report logs "[tile] pool-motion pverify
// output=%llu max_corrected_error=%u bad_pixels=%u" and counts a failure when any pixel was
// bad. A pipeline that cannot be built is logged once "[tile] pool-motion pverify unavailable:
// %s" and tried again at most every 10 s. -1 when nothing was encoded.
int mw_tile_encode_output_verify(mw_output_pass *pass, mw_gpu_command_buffer *cb,
                                 mw_gpu_texture *frame, mw_gpu_texture *drawable_texture,
                                 uint32_t width, uint32_t height, uint64_t identity,
                                 const OutputColour *colour);

// The route message is logged again at the next output (the picture was shown, or a watch
// return began).
void mw_output_pass_rearm_route_log(mw_output_pass *pass);
// Clears the drawable content table (full_copies or the drawable format changed).
void mw_output_pass_reset_content(mw_output_pass *pass);
mw_output_stats mw_output_pass_stats(mw_output_pass *pass);
