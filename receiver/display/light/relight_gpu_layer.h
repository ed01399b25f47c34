// The relight drawn frame by frame: a drawing layer on the host's panel, driven by a display
// link of its own, drawing the whole scene in one pass (relight_shader.h) for each tick until
// the relight's duration, then stopping its link from the main queue and writing its summary.
//
// The host shows the layer's last flipped drawable (mw_relight_gpu_display_layer) at z
// position 5, just above the picture; the wisp figure is not drawn here but as layers above.
// With a time block (the held sunrise) a tick whose uniforms equal the last frame's draws
// nothing, so a held scene costs no GPU work; the frame at the duration is always drawn.
//
// Threads: frames are drawn on the link's thread (and once on the caller's at the start); the
// counters it shares with presented and completed handlers and with the stop are atomic, and the
// frame trace ring shared by every layer is written and read slot field by slot field through
// atomics. The time and patch blocks are set before the link starts and then only read.
#pragma once

#include "platform/dispatch/main_queue.h"
#include "platform/display/display.h"
#include "platform/gpu/gpu.h"
#include "receiver/display/light/relight_shader.h"

#include <cstdint>
#include <cstdio>
#include <functional>

struct mw_relight_gpu_layer;

inline constexpr double MW_RELIGHT_GPU_Z = 5;              // just above the picture
inline constexpr uint32_t MW_RELIGHT_GPU_MAX_SIDE = 16384; // a larger drawable: the layers

// Media time (seconds) to scene time; the held sunrise answers 0.6 s until its release.
using mw_relight_time_fn = std::function<double(double media_time)>;
// Changes the uniforms after they are filled for the drawn scene time.
using mw_relight_patch_fn = std::function<void(double scene_time, mw_rl_gpu_u *u)>;

struct mw_relight_gpu_params {
    mw_display *display = nullptr; // the host's panel: drawables, flips, link, media clock
    mw_gpu_device *device = nullptr;
    double width = 0, height = 0; // the host's bounds in points
    double picture_scale = 0;     // the picture's contents scale (0: none)
    double host_scale = 0;        // the host's contents scale (0: none)
    int sunset = 0;               // 0 arrival, 1 sunset
    int night = 0;
    double begin = 0;           // media time of the relight's start
    mw_relight_time_fn time_at; // optional
    mw_relight_patch_fn patch;  // optional
    // The program's main queue, where the last frame's stop is posted; null: the stop runs on the
    // link's thread (it only stops further ticks; the link is freed with the layer).
    mw_main_queue *main = nullptr;
    FILE *log = nullptr; // the "[tile]" lines; null: standard error
};

// The switches: the GPU path is on unless MW_RECEIVER_RELIGHT_GPU begins with "0"; private
// copies only for exactly "1" in MW_GPU_PRIVATE_BLIT on a device without unified memory.
bool mw_relight_gpu_enabled(const char *switch_value);
bool mw_relight_gpu_private_copies(bool unified_memory, const char *switch_value);

// Starts a relight: null (the caller builds the layers) when the switch is off, the panel or
// device is missing, the host has no area, the drawable would be above 16384 pixels a side, or
// the pass does not compile ("[tile] relight gpu: no pipeline (...); the layers instead").
// Otherwise the layer has drawn its first frame and its link runs.
mw_relight_gpu_layer *mw_relight_gpu_begin(mw_relight_gpu_params params); // no time block
// Always an arrival, held by the time block (which it requires).
mw_relight_gpu_layer *mw_relight_gpu_begin_held(mw_relight_gpu_params params);
mw_relight_gpu_layer *mw_relight_gpu_begin_with(mw_relight_gpu_params params);

// Marks the layer done and stops its link (the summary is written when the link still ran);
// never waits for a tick that waits for the main thread. The layer keeps its last frame.
void mw_relight_gpu_remove(mw_relight_gpu_layer *layer);
// Removes (when not yet) and frees the layer; on the thread that runs the main queue's work, so
// a posted stop never runs alongside it.
void mw_relight_gpu_destroy(mw_relight_gpu_layer *layer);

// The link's parts, for the host and tests.
void mw_relight_gpu_start_link(mw_relight_gpu_layer *layer);
void mw_relight_gpu_stop_link(mw_relight_gpu_layer *layer);
void mw_relight_gpu_render_at(mw_relight_gpu_layer *layer, double media_time, double period);

mw_display_layer *mw_relight_gpu_display_layer(const mw_relight_gpu_layer *layer);
// "tb.arrival.gpu", "tb.sunset.gpu", or "tb.arrival.handover.gpu" with a time block.
const char *mw_relight_gpu_name(const mw_relight_gpu_layer *layer);
double mw_relight_gpu_scale(const mw_relight_gpu_layer *layer);
bool mw_relight_gpu_done(const mw_relight_gpu_layer *layer);

struct mw_relight_gpu_stats {
    int drawn, shown, late, ticks, tick_gaps, nd_slow;
    double last_shown, max_gap, period, last_tick, nd_max;
    int private_blits, private_blits_done;
    bool private_copies;
};
mw_relight_gpu_stats mw_relight_gpu_stats_of(const mw_relight_gpu_layer *layer);

// Frames written into the shared trace ring so far (by every layer).
uint64_t mw_relight_gpu_trace_count();
