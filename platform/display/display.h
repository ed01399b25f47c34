// Display layer: a panel with a refresh grid, drawing layers that vend drawables, the flip of
// presented drawables at vblanks, and display links.
//
// A `mw_display` is one panel. Its backend decides how vblanks come and where flipped pixels
// go: the offscreen sink (a thread ticks vblanks on the real clock and keeps the last flipped
// pixels), the SDL window (display_sdl.h) or the simulator (display_sim.h, on a virtual clock).
//
// A `mw_display_layer` is the drawing layer: it vends drawables (`mw_display_next_drawable`),
// each a private texture of the layer's size and pixel format with an id unique per vend. A
// drawable is presented at once, at a time, after a minimum duration, or through a command
// buffer (eligible once that completed; a failed one drops it). One flip rule holds for every
// backend: at each vblank V the newest eligible drawable (GPU done, ready + latch <= V,
// present-at <= V) flips with presented time V (plus the simulator's real-flip phase); older
// eligible ones are dropped with time 0, and the drawable it replaces on screen goes back to
// the pool. With display sync off a drawable flips as soon as it is eligible. Presented
// handlers run exactly once per drawable: at its flip, at its drop, or (time 0) when it is
// released without a present.
//
// Times: the media clock is the display's clock (`mw_display_clock`); presented times,
// present-at times and durations are seconds of it, link times nanoseconds.
//
// Threads: every function may be called from any thread. Presented handlers and link callbacks
// run on the backend's vblank thread (the simulator's driving thread); they may present and
// vend drawables but must not destroy the display.
#pragma once

#include "platform/clock/clock.h"
#include "platform/gpu/gpu.h"

#include <cstddef>
#include <cstdint>
#include <functional>

struct mw_display;
struct mw_display_layer;
struct mw_drawable;
struct mw_display_link;

// ---- panels ---------------------------------------------------------------------------------

struct mw_display_options {
    int64_t period_ns = 0; // 0: 60 Hz
    int64_t latch_ns = 0;  // a drawable must be ready this long before the vblank it flips at
    // BGRA8 drawables in memory another process may map (mw_gpu_texture_shared_block), for a
    // panel whose flipped drawables a window puts to its X server where they lie; ordinary
    // memory where the system gives none.
    bool shareable_drawables = false;
};

// Offscreen sink on the real monotonic clock: a vblank thread ticks at the period; the flipped
// drawable stays readable (mw_display_layer_read_last). Never fails except for lack of memory
// (null).
mw_display *mw_display_create_offscreen(const mw_display_options *options);
// Stops vblanks and links (bounded waits), runs outstanding presented handlers with time 0 and
// frees the display. Layers must be destroyed first (drawables still held stay valid handles).
void mw_display_destroy(mw_display *display);

int64_t mw_display_period_ns(const mw_display *display);
// The media clock and the sleeper every waiting thread of presentation goes through.
const mw_clock *mw_display_clock(const mw_display *display);
const mw_sleeper *mw_display_sleeper(const mw_display *display);
// Media time now in seconds.
double mw_display_now(const mw_display *display);
// Sleeps until the media clock reaches t seconds (absolute; through the sleeper).
void mw_display_sleep_until(const mw_display *display, double t);
// The same, ended early once stop(arg) holds (checked whenever the sleeper is notified); false
// when it ended early. A caller that holds the sleeper passes MW_SLEEP_HOLDING in flags, so a
// simulation moves time on while it sleeps.
bool mw_display_sleep_until_or(const mw_display *display, double t, mw_sleep_ready_fn stop,
                               void *arg, int flags);

// ---- drawing layer --------------------------------------------------------------------------

// A layer on the panel, drawing with the given GPU device. Defaults: BGRA8Unorm (80), 1x1,
// display sync on, maximum drawable count 3, class name "CAMetalLayer", next-drawable timeout
// 1 s.
mw_display_layer *mw_display_layer_create(mw_display *display, mw_gpu_device *device);
// Drops what is queued (handlers with time 0) and frees the layer's surfaces once no drawable
// handle refers to them.
void mw_display_layer_destroy(mw_display_layer *layer);

mw_display *mw_display_layer_display(const mw_display_layer *layer);
mw_gpu_device *mw_display_layer_device(const mw_display_layer *layer);
// 80 (BGRA8Unorm) or 94 (BGR10A2Unorm); -1 for any other format.
int mw_display_layer_set_pixel_format(mw_display_layer *layer, mw_gpu_format format);
mw_gpu_format mw_display_layer_pixel_format(const mw_display_layer *layer);
// Drawables vended afterwards have this size; -1 for 0 or above 16384.
int mw_display_layer_set_drawable_size(mw_display_layer *layer, uint32_t width, uint32_t height);
void mw_display_layer_drawable_size(const mw_display_layer *layer, uint32_t *width,
                                    uint32_t *height);
void mw_display_layer_set_display_sync(mw_display_layer *layer, bool on);
bool mw_display_layer_display_sync(const mw_display_layer *layer);
// Clamped to 2..3; answers the count now in force (read it back).
uint32_t mw_display_layer_set_maximum_drawable_count(mw_display_layer *layer, uint32_t count);
uint32_t mw_display_layer_maximum_drawable_count(const mw_display_layer *layer);
// The layer's class name (e.g. "RelightGPULayer"), at most 63 characters kept.
void mw_display_layer_set_class_name(mw_display_layer *layer, const char *name);
const char *mw_display_layer_class_name(const mw_display_layer *layer);
// framebufferOnly (default on): drawables only as render targets. A layer that copies into its
// drawables (a blit from a private texture) turns it off; recorded for its users and tests.
void mw_display_layer_set_framebuffer_only(mw_display_layer *layer, bool on);
bool mw_display_layer_framebuffer_only(const mw_display_layer *layer);
void mw_display_layer_set_next_drawable_timeout(mw_display_layer *layer, double seconds);

// The next free drawable; waits (through the display's sleeper) at most the timeout for one to
// come back, then answers null. The caller owns one reference (mw_drawable_release).
mw_drawable *mw_display_next_drawable(mw_display_layer *layer);
// The same for a caller that holds the display's sleeper (mw_sleeper_hold) while it works: its
// wait parks with MW_SLEEP_HOLDING, so a simulation moves time only while it truly waits.
mw_drawable *mw_display_next_drawable_holding(mw_display_layer *layer);
// The same, waiting at most `seconds` (never longer than the layer's timeout): for a caller
// on a thread that must not stall, such as the main loop.
mw_drawable *mw_display_next_drawable_within(mw_display_layer *layer, double seconds);
// While refusing, a next-drawable call that would wait answers null at once, and the calls
// waiting now end so; a free drawable is still vended. For the layer's user that stops the
// threads that ask for drawables and must join them.
void mw_display_layer_refuse_waits(mw_display_layer *layer, bool refuse);

// The last flipped pixels of the layer, read from the drawable on screen (the flip itself
// copies nothing): tightly packed rows of 4-byte texels. Answers the bytes needed (0 when nothing
// flipped yet); copies only when `capacity` is enough. `drawable_id` (may be null) gets the id of
// the flipped drawable.
size_t mw_display_layer_read_last(const mw_display_layer *layer, void *bytes, size_t capacity,
                                  uint32_t *width, uint32_t *height, mw_gpu_format *format,
                                  uint64_t *drawable_id);
// Drawables flipped and dropped so far.
uint64_t mw_display_layer_flips(const mw_display_layer *layer);
uint64_t mw_display_layer_drops(const mw_display_layer *layer);

// ---- drawables ------------------------------------------------------------------------------

void mw_drawable_retain(mw_drawable *drawable);
// Dropping the last caller reference of a drawable never presented gives it back to the pool
// and runs its presented handlers with time 0.
void mw_drawable_release(mw_drawable *drawable);

mw_gpu_texture *mw_drawable_texture(const mw_drawable *drawable); // private, layer format
uint64_t mw_drawable_id(const mw_drawable *drawable);             // unique per vend, from 1
uint32_t mw_drawable_surface_id(const mw_drawable *drawable);     // one per pool texture
mw_display_layer *mw_drawable_layer(const mw_drawable *drawable);
// A reader of a flipped drawable's pixels (a window showing them) keeps its surface from being
// vended again until it lets go, so no frame is drawn into what it reads: hold answers the
// drawable with a reference of the hold's own, which release drops. Any thread; null is ignored.
mw_drawable *mw_drawable_hold_scanout(mw_drawable *drawable);
void mw_drawable_release_scanout(mw_drawable *drawable);

enum mw_purgeable_state : uint32_t {
    MW_PURGEABLE_KEEP_CURRENT = 1,
    MW_PURGEABLE_NON_VOLATILE = 2,
    MW_PURGEABLE_VOLATILE = 3,
    MW_PURGEABLE_EMPTY = 4,
};
// Sets the surface's state (a test sets "empty" to act as the system reclaiming it) and answers
// the state before; KEEP_CURRENT only reads.
mw_purgeable_state mw_drawable_set_purgeable(mw_drawable *drawable, mw_purgeable_state state);

// The flip time in seconds; 0 before the flip and for a drawable that was dropped.
double mw_drawable_presented_time(const mw_drawable *drawable);
using mw_presented_handler = std::function<void(mw_drawable *drawable, double presented_time)>;
// -1 once the drawable was presented (like Metal, handlers are added before the present).
int mw_drawable_add_presented_handler(mw_drawable *drawable, mw_presented_handler handler);

// Presents. A second present of one drawable is ignored and reported through the log hook as
// "presented once" (the observer still sees it). 0, or -1 for a null drawable.
int mw_drawable_present(mw_drawable *drawable);
int mw_drawable_present_at(mw_drawable *drawable, double t);
int mw_drawable_present_after(mw_drawable *drawable, double minimum_duration);
// Through a command buffer: the drawable is queued now and becomes eligible when the command
// buffer completes; an error drops it. -1 when the command buffer was already committed.
int mw_command_buffer_present(mw_gpu_command_buffer *cb, mw_drawable *drawable);
int mw_command_buffer_present_at(mw_gpu_command_buffer *cb, mw_drawable *drawable, double t);
int mw_command_buffer_present_after(mw_gpu_command_buffer *cb, mw_drawable *drawable,
                                    double minimum_duration);

// Process-wide present observer: called before every present with the method name ("present",
// "presentAtTime", "presentAfterMinimumDuration", "presentDrawable", "presentDrawable:atTime",
// "presentDrawable:afterMinimumDuration"); a command buffer that ran presents its drawable with
// "present" as it completes. It only watches. Null removes it.
using mw_present_observer_fn = void (*)(void *ctx, mw_drawable *drawable, const char *method);
void mw_display_set_present_observer(mw_present_observer_fn fn, void *ctx);
// Process-wide log hook for the layer's own warnings (null: standard error).
using mw_display_log_fn = void (*)(void *ctx, const char *text, size_t length);
void mw_display_set_log_hook(mw_display_log_fn fn, void *ctx);

// ---- display link ---------------------------------------------------------------------------

struct mw_display_link_time {
    int64_t host_time_ns; // the vblank this tick belongs to, on the media clock
    int64_t time_scale;   // 1e9
    int64_t period_ns;    // the refresh period
};
using mw_display_link_fn = void (*)(void *ctx, const mw_display_link_time *time);

mw_display_link *mw_display_link_create(mw_display *display, mw_display_link_fn fn, void *ctx);
int mw_display_link_start(mw_display_link *link);
// After this returns the callback is not running (a bounded wait) and is not called again
// until the next start. From inside the callback it only stops further calls.
void mw_display_link_stop(mw_display_link *link);
bool mw_display_link_running(const mw_display_link *link);
void mw_display_link_destroy(mw_display_link *link);
