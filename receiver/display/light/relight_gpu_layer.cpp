/*
 * Draws a timed relight scene (sunrise, sunset, moonrise or moonset) with the GPU into a display
 * layer of its own. Beginning one checks the size and the pipeline, builds the layer, draws a
 * first frame and starts a display link, whose ticks then turn the time into shader values, encode
 * them and present a drawable. When the duration is reached the link is stopped and a summary is
 * written, once. The presented and completed handlers run later on other threads, so counters are
 * atomics and handlers reach the layer's core through weak pointers. The trace ring and the
 * pipeline are shared by the whole process.
 */
#include "receiver/display/light/relight_gpu_layer.h"

#include "receiver/display/light/relight_model.h"

#include <array>
#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

namespace {

// In seconds. The summary's text names the same limit as 4 ms, so the two change together.
constexpr double kSlowDrawableWait = 0.004;
// Stands in when a tick brings no usable period, and for the first frame, which comes before the
// link has ticked.
constexpr double kDefaultPeriod = 1.0 / 60.0;
constexpr size_t kTraceSlots = 64;

// One frame of the trace. Every field is its own atomic: the drawing thread writes the stamps,
// a completed handler the GPU times, and the stop reads them, with no lock between them. The
// ticket (the ring's count at the frame, plus 1) lets a late handler see that its slot was
// taken by a newer frame.
struct TraceSlot {
    std::atomic<uint64_t> ticket{0};
    std::atomic<uint64_t> frame{0};
    std::atomic<uint64_t> decode{0}, upload{0}, dispatch{0}, present{0};
    std::atomic<double> gpu_start{0}, gpu_end{0};
};
std::array<TraceSlot, kTraceSlots> g_trace;
std::atomic<uint64_t> g_trace_count{0};

// The pipeline, made once a process and kept with the device it was made for.
std::mutex g_pipeline_mu;
// The device's serial, 0 while there is no pipeline. The mutex guards both values.
uint64_t g_pipeline_device = 0;
mw_gpu_pipeline *g_pipeline = nullptr;

// A failed exchange reloads `seen`, so the loop ends as soon as another thread has stored
// something at least as large. A NaN compares false and changes nothing.
void atomic_max(std::atomic<double> &a, double v) {
    double seen = a.load();
    while (v > seen && !a.compare_exchange_weak(seen, v)) {
    }
}

} // namespace

// Apart from the handle, so that handlers still pending can hold it weakly and find it gone
// instead of touching freed memory. The plain fields are set before the link starts or belong to
// the drawing thread; what several threads touch is atomic.
struct mw_relight_gpu_core {
    mw_display *display = nullptr;
    mw_gpu_device *device = nullptr;
    mw_display_layer *layer = nullptr;
    mw_gpu_queue *queue = nullptr;
    mw_gpu_pipeline *pipeline = nullptr;
    mw_display_link *link = nullptr;
    mw_gpu_texture *private_target = nullptr; // touched by the drawing thread only
    bool private_blit = false;
    int sunset = 0, night = 0;
    double begin = 0, duration = 0, scale = 1;
    mw_relight_time_fn time_at;
    mw_relight_patch_fn patch;
    mw_main_queue *main = nullptr;
    FILE *log = nullptr;
    std::string name;
    // The values of the last frame drawn with a time function, compared to skip a frame that would
    // look the same.
    mw_rl_gpu_u shown_u{};
    bool have_shown_u = false;

    // Set after the last frame or on removal; render_at then returns at once.
    std::atomic<int> done{0};
    std::atomic<bool> link_stopped{false};
    std::atomic<bool> closing{false}; // handlers of drawables dropped at the end count nothing
    std::atomic<int> drawn{0}, shown{0}, late{0}, ticks{0}, tick_gaps{0}, nd_slow{0};
    std::atomic<uint64_t> trace_frame{0};
    // A last_shown or last_tick of 0 means there was none yet, so the first one makes no gap.
    std::atomic<double> last_shown{0}, max_gap{0}, period{kDefaultPeriod}, last_tick{0}, nd_max{0};
    std::atomic<int> private_blits{0}, private_blits_done{0};

    double now() const { return mw_display_now(display); }
    uint64_t now_ns() const { return uint64_t(mw_clock_now_ns(mw_display_clock(display))); }
};

struct mw_relight_gpu_layer {
    std::shared_ptr<mw_relight_gpu_core> core;
};

namespace {

using Core = mw_relight_gpu_core;

const char *kind_name(const Core &c) {
    if (c.sunset) return c.night ? "moonset" : "sunset";
    return c.night ? "moonrise" : "sunrise";
}

void write_summary(Core &c) {
    FILE *out = c.log ? c.log : stderr;
    std::fprintf(out,
                 "[tile] relight gpu: %s %d frames drawn of %d ticks (%d ticks late), %d shown, "
                 "%d late (> 1.5 refreshes apart), longest gap %.1f ms; drawable waits > 4 ms: "
                 "%d (longest %.1f ms); private blits %d/%d\n",
                 kind_name(c), c.drawn.load(), c.ticks.load(), c.tick_gaps.load(), c.shown.load(),
                 c.late.load(), c.max_gap.load() * 1e3, c.nd_slow.load(), c.nd_max.load() * 1e3,
                 c.private_blits.load(), c.private_blits_done.load());
    const uint64_t count = g_trace_count.load();
    // Prints at most the newest 64 frames, oldest first: with a count of 100 it goes through
    // tickets 36 to 99. The ring is not emptied between layers, so frames of an earlier one can
    // appear, and a frame the GPU has not finished shows zero times.
    const uint64_t n = count < kTraceSlots ? count : kTraceSlots;
    for (uint64_t i = count - n; i < count; ++i) {
        const TraceSlot &s = g_trace[i % kTraceSlots];
        std::fprintf(out,
                     "[tile] relight trace frame=%llu decode=%llu upload=%llu dispatch=%llu "
                     "present=%llu gpu=%.6f..%.6f\n",
                     (unsigned long long)s.frame.load(), (unsigned long long)s.decode.load(),
                     (unsigned long long)s.upload.load(), (unsigned long long)s.dispatch.load(),
                     (unsigned long long)s.present.load(), s.gpu_start.load(), s.gpu_end.load());
    }
    std::fflush(out);
}

void stop_link(Core &c) {
    // The exchange lets one caller through, however many ask from different threads, so the link
    // is stopped and the summary written once.
    if (c.link_stopped.exchange(true) || !c.link) return;
    mw_display_link_stop(c.link);
    write_summary(c);
}

void fill(const Core &c, mw_rl_gpu_u *u, double t, uint32_t w, uint32_t h) {
    // The patch comes after the model's own values, so it can override them.
    mw_rl_gpu_fill(c.sunset, c.night, u, t, double(w), double(h));
    if (c.patch) c.patch(t, u);
}

// Draws one frame for `time` in media seconds. It can give up for want of a size, a change, a
// drawable or a command buffer; the next tick then simply tries again, and the scene does not end
// until a frame at its full duration was committed.
void render_at(const std::shared_ptr<Core> &self, double time, double period) {
    Core &c = *self;
    if (c.done.load()) return;
    if (!(period > 0) || !std::isfinite(period)) period = kDefaultPeriod;
    c.period.store(period);
    c.ticks.fetch_add(1);
    const double previous_tick = c.last_tick.exchange(time);
    // At 60 Hz the limit is 25 ms, so one missed refresh, 33 ms between ticks, counts as a gap.
    if (previous_tick > 0 && time - previous_tick > 1.5 * period) c.tick_gaps.fetch_add(1);

    double s = c.time_at ? c.time_at(time) : time - c.begin;
    if (!(s > 0)) s = 0; // NaN counts as 0
    // Held at the duration, so a late last tick still draws the scene's exact end.
    const double t = std::min(s, c.duration);

    uint32_t w = 0, h = 0;
    mw_display_layer_drawable_size(c.layer, &w, &h);
    if (w < 1 || h < 1) return;

    mw_rl_gpu_u u;
    if (c.time_at) {
        fill(c, &u, t, w, h);
        // The comparison stops at the duration: the final frame must go through even when it looks
        // the same, because the end of the scene is handled after it.
        if (s < c.duration && c.have_shown_u && std::memcmp(&u, &c.shown_u, sizeof u) == 0)
            return; // the scene has not changed
    }

    const double start = c.now();
    const uint64_t frame = c.trace_frame.fetch_add(1) + 1;
    // The count before this frame picks the slot: ticket 64 reuses slot 0 and marks it 65. The
    // mark is stored before the other fields are cleared, so a handler of the older frame that
    // checks afterwards leaves them alone.
    const uint64_t ticket = g_trace_count.fetch_add(1);
    TraceSlot &slot = g_trace[ticket % kTraceSlots];
    slot.ticket.store(ticket + 1);
    slot.frame.store(frame);
    slot.decode.store(c.now_ns());
    slot.upload.store(0);
    slot.dispatch.store(0);
    slot.present.store(0);
    slot.gpu_start.store(0);
    slot.gpu_end.store(0);
    // Ticks come on the panel's vblank thread, and only a flip there gives a drawable back: a
    // longer wait for one could only end at the layer's timeout, with the panel stopped.
    mw_drawable *drawable = mw_display_next_drawable_within(c.layer, period);
    const double wait = c.now() - start;
    atomic_max(c.nd_max, wait);
    if (wait > kSlowDrawableWait) c.nd_slow.fetch_add(1);
    // The slot keeps its ticket with upload still 0, which tells a frame without a drawable apart
    // in the trace.
    if (!drawable) return;

    slot.upload.store(c.now_ns());
    // The first fill for a scene on its own clock. With a time function it is the second, after
    // the wait, and its result is what is drawn and later kept in shown_u.
    fill(c, &u, t, w, h);
    mw_gpu_command_buffer *cb = mw_gpu_command_buffer_new(c.queue);
    if (!cb) {
        mw_drawable_release(drawable);
        return;
    }
    int status = -1;
    // The private target is passed in and the returned one kept for the next frame, so the field
    // must take the result even when the status reports a failure.
    c.private_target = mw_rl_gpu_encode(c.device, cb, c.pipeline, mw_drawable_texture(drawable), u,
                                        c.private_blit, c.private_target, &status);
    if (status != 0) {
        mw_gpu_command_buffer_release(cb);
        mw_drawable_release(drawable);
        return;
    }
    slot.dispatch.store(c.now_ns());
    if (c.private_blit) c.private_blits.fetch_add(1);

    // Weak, so a pending handler does not keep the core alive.
    const std::weak_ptr<Core> weak = self;
    mw_drawable_add_presented_handler(drawable, [weak](mw_drawable *, double presented) {
        const std::shared_ptr<Core> k = weak.lock();
        if (!k || k->closing.load()) return;
        // Without a usable time from the display, the moment of the call is taken, so the frame
        // still counts and the next gap has a start.
        if (!(presented > 0)) presented = k->now();
        const double previous = k->last_shown.exchange(presented);
        k->shown.fetch_add(1);
        if (previous > 0) {
            const double gap = presented - previous;
            if (gap > 1.5 * k->period.load()) k->late.fetch_add(1);
            atomic_max(k->max_gap, gap);
        }
    });
    // The present is scheduled on the command buffer, so it has to precede the commit.
    mw_command_buffer_present(cb, drawable);
    slot.present.store(c.now_ns());
    // Points into the process-wide ring, so it stays valid even when the layer is gone before the
    // GPU finishes.
    TraceSlot *at = &slot;
    mw_gpu_add_completed_handler(cb, [at, ticket](mw_gpu_command_buffer *done) {
        if (at->ticket.load() != ticket + 1) return; // a newer frame took the slot
        at->gpu_start.store(mw_gpu_gpu_start_time(done));
        at->gpu_end.store(mw_gpu_gpu_end_time(done));
    });
    if (c.private_blit)
        mw_gpu_add_completed_handler(cb, [weak](mw_gpu_command_buffer *) {
            if (const std::shared_ptr<Core> k = weak.lock()) k->private_blits_done.fetch_add(1);
        });
    mw_gpu_commit(cb);
    mw_gpu_command_buffer_release(cb);
    mw_drawable_release(drawable);
    c.drawn.fetch_add(1);
    if (c.time_at) {
        c.shown_u = u;
        c.have_shown_u = true;
    }

    // Tested on the unclamped time. The stop is posted to the main queue where there is one, since
    // it waits for a running tick and this may be that tick. If the layer was destroyed by then,
    // the posted step finds nothing and does nothing.
    if (s >= c.duration) {
        c.done.store(1);
        if (c.main) {
            mw_main_queue_async(c.main, [weak] {
                if (const std::shared_ptr<Core> k = weak.lock()) stop_link(*k);
            });
        } else {
            stop_link(c);
        }
    }
}

// Runs on the link's thread with the bare handle as context, so the link must be destroyed before
// the handle is freed.
void link_tick(void *ctx, const mw_display_link_time *time) {
    auto *layer = static_cast<mw_relight_gpu_layer *>(ctx);
    // Nanoseconds to media seconds: 2500000000 becomes 2.5.
    const double t = double(time->host_time_ns) / 1e9;
    const double period = time->period_ns > 0 && time->time_scale > 0
                              ? double(time->period_ns) / double(time->time_scale)
                              : kDefaultPeriod;
    render_at(layer->core, t, period);
}

// The pipeline for the device, made again when there is none or the device differs.
mw_gpu_pipeline *pipeline_for(mw_gpu_device *device, const char **error) {
    std::lock_guard<std::mutex> lock(g_pipeline_mu);
    const uint64_t serial = mw_gpu_device_serial(device);
    if (!g_pipeline || g_pipeline_device != serial) {
        // Drops the cache's own reference; layers still drawing with the old pipeline hold theirs.
        mw_gpu_pipeline_release(g_pipeline);
        g_pipeline = mw_rl_gpu_pipeline(device, error);
        // A failure leaves 0 and a null pipeline, so the next call tries again.
        g_pipeline_device = g_pipeline ? serial : 0;
    }
    // One reference for the caller, who must release it; the cache keeps its own.
    if (g_pipeline) mw_gpu_pipeline_retain(g_pipeline);
    return g_pipeline;
}

} // namespace

bool mw_relight_gpu_enabled(const char *switch_value) {
    // On unless the value starts with 0: unset or "1" leaves it on, "0" turns it off.
    return !(switch_value && switch_value[0] == '0');
}

bool mw_relight_gpu_private_copies(bool unified_memory, const char *switch_value) {
    // Needs separate GPU memory and the exact value "1"; unset means no.
    return !unified_memory && switch_value && std::strcmp(switch_value, "1") == 0;
}

mw_relight_gpu_layer *mw_relight_gpu_begin(mw_relight_gpu_params params) {
    // Clears the hooks, so a plain scene runs by its begin time whatever the caller left in the
    // parameters.
    params.time_at = nullptr;
    params.patch = nullptr;
    return mw_relight_gpu_begin_with(std::move(params));
}

mw_relight_gpu_layer *mw_relight_gpu_begin_held(mw_relight_gpu_params params) {
    // The held scene has no clock without this function. It is always an arrival, so the sunset
    // flag is cleared below.
    if (!params.time_at) return nullptr;
    params.sunset = 0;
    return mw_relight_gpu_begin_with(std::move(params));
}

// Null means the caller has to show the scene another way. A layer that is returned belongs to the
// caller, who ends it with mw_relight_gpu_destroy. The display and the device are not retained
// here and must outlive it.
mw_relight_gpu_layer *mw_relight_gpu_begin_with(mw_relight_gpu_params params) {
    if (!params.display || !params.device) return nullptr;
    if (!mw_relight_gpu_enabled(std::getenv("MW_RECEIVER_RELIGHT_GPU"))) return nullptr;
    const double w = params.width, h = params.height;
    // Written as !(w > 0) along with the finite test, so NaN, infinite, zero and negative sizes
    // are all refused before any GPU work.
    if (!std::isfinite(w) || !std::isfinite(h) || !(w > 0) || !(h > 0)) return nullptr;

    const char *error = nullptr;
    mw_gpu_pipeline *pipeline = pipeline_for(params.device, &error);
    FILE *log = params.log ? params.log : stderr;
    if (!pipeline) {
        std::fprintf(log, "[tile] relight gpu: no pipeline (%s); the layers instead\n",
                     error ? error : "?");
        std::fflush(log);
        return nullptr;
    }

    // The picture's scale wins over the host's; 1 is left when neither is positive and finite.
    double scale = 1;
    if (params.picture_scale > 0 && std::isfinite(params.picture_scale))
        scale = params.picture_scale;
    else if (params.host_scale > 0 && std::isfinite(params.host_scale))
        scale = params.host_scale;
    // Drawables have whole pixels: 1280.4 at scale 1.5 is 1920.6 and becomes 1921. A side that
    // rounds to 0 or passes the limit is refused.
    const double dw = std::round(w * scale), dh = std::round(h * scale);
    if (!(dw >= 1 && dh >= 1 && dw <= MW_RELIGHT_GPU_MAX_SIDE && dh <= MW_RELIGHT_GPU_MAX_SIDE)) {
        // No core owns the reference from pipeline_for yet, so it is given back by hand.
        mw_gpu_pipeline_release(pipeline);
        return nullptr;
    }

    auto layer = std::make_unique<mw_relight_gpu_layer>();
    layer->core = std::make_shared<Core>();
    Core &c = *layer->core;
    c.display = params.display;
    c.device = params.device;
    c.pipeline = pipeline;
    c.queue = mw_gpu_queue_new(params.device, "relight");
    c.layer = mw_display_layer_create(params.display, params.device);
    c.private_blit = mw_relight_gpu_private_copies(mw_gpu_device_unified_memory(params.device),
                                                   std::getenv("MW_GPU_PRIVATE_BLIT"));
    c.sunset = params.sunset ? 1 : 0;
    c.night = params.night ? 1 : 0;
    c.begin = params.begin;
    c.duration = mw_relight_duration(c.sunset);
    c.scale = scale;
    c.main = params.main;
    c.log = log;
    c.name = c.sunset ? "tb.sunset.gpu" : "tb.arrival.gpu";
    // The patch is taken over only along with a time function; without one it is ignored.
    if (params.time_at) {
        c.time_at = std::move(params.time_at);
        c.patch = std::move(params.patch);
        c.name = "tb.arrival.handover.gpu";
    }
    if (!c.queue || !c.layer) {
        // The core owns the pipeline reference by now, so destroy gives it back with whatever else
        // was made. It takes the handle over, hence the release.
        mw_relight_gpu_destroy(layer.release());
        return nullptr;
    }
    mw_display_layer_set_class_name(c.layer, "RelightGPULayer");
    mw_display_layer_set_pixel_format(c.layer, MW_GPU_BGRA8_UNORM);
    mw_display_layer_set_framebuffer_only(c.layer, !c.private_blit);
    mw_display_layer_set_drawable_size(c.layer, uint32_t(dw), uint32_t(dh));
    // Last, because it draws at once and reads the drawable size set just above.
    mw_relight_gpu_start_link(layer.get());
    return layer.release();
}

void mw_relight_gpu_start_link(mw_relight_gpu_layer *layer) {
    // A second call does nothing, so a layer has one link for its whole life.
    if (!layer || layer->core->link) return;
    Core &c = *layer->core;
    c.link = mw_display_link_create(c.display, link_tick, layer);
    if (!c.link) return; // no link: nothing is drawn and the layer stays clear
    // Drawn on the caller's thread while the link is not yet running, so the picture is there
    // without waiting for a tick and no two threads draw at once.
    render_at(layer->core, c.now(), kDefaultPeriod);
    // The first frame may already have ended the scene, for instance when begin lies far back and
    // there is no main queue; the link must not be started after its stop.
    if (!c.link_stopped.load()) mw_display_link_start(c.link);
}

void mw_relight_gpu_stop_link(mw_relight_gpu_layer *layer) {
    if (layer) stop_link(*layer->core);
}

// Takes the same path as a tick. It must not run beside one: the private target and the last shown
// values have no lock.
void mw_relight_gpu_render_at(mw_relight_gpu_layer *layer, double media_time, double period) {
    if (layer) render_at(layer->core, media_time, period);
}

void mw_relight_gpu_remove(mw_relight_gpu_layer *layer) {
    if (!layer) return;
    Core &c = *layer->core;
    // Set first, so a tick that starts from here on returns before asking for a drawable.
    c.done.store(1);
    // A tick waiting for a drawable ends at once, so the stop's wait for it is short.
    if (c.layer) mw_display_layer_refuse_waits(c.layer, true);
    stop_link(c);
    // Taken back after the stop, so that the refusal does not outlast it. The handle and its
    // counters stay readable until destroy.
    if (c.layer) mw_display_layer_refuse_waits(c.layer, false);
}

// The order matters: the link is stopped and destroyed before anything a tick uses goes away, and
// the queue is released before the texture, display layer and pipeline that its committed frames
// may still use. The handle and core are freed on return.
void mw_relight_gpu_destroy(mw_relight_gpu_layer *layer) {
    if (!layer) return;
    std::unique_ptr<mw_relight_gpu_layer> owned(layer);
    Core &c = *layer->core;
    mw_relight_gpu_remove(layer);
    if (c.link) mw_display_link_destroy(c.link);
    c.link = nullptr;
    c.closing.store(true);
    mw_gpu_queue_release(c.queue); // waits for committed frames
    c.queue = nullptr;
    mw_gpu_texture_release(c.private_target);
    c.private_target = nullptr;
    mw_display_layer_destroy(c.layer);
    c.layer = nullptr;
    mw_gpu_pipeline_release(c.pipeline);
    c.pipeline = nullptr;
}

mw_display_layer *mw_relight_gpu_display_layer(const mw_relight_gpu_layer *layer) {
    return layer ? layer->core->layer : nullptr;
}

const char *mw_relight_gpu_name(const mw_relight_gpu_layer *layer) {
    return layer ? layer->core->name.c_str() : "";
}

double mw_relight_gpu_scale(const mw_relight_gpu_layer *layer) {
    return layer ? layer->core->scale : 0;
}

bool mw_relight_gpu_done(const mw_relight_gpu_layer *layer) {
    return layer && layer->core->done.load();
}

// Each counter is read on its own while frames may still be running, so the values need not belong
// to the same moment. A null layer gives zeros.
mw_relight_gpu_stats mw_relight_gpu_stats_of(const mw_relight_gpu_layer *layer) {
    mw_relight_gpu_stats s{};
    if (!layer) return s;
    const Core &c = *layer->core;
    s.drawn = c.drawn.load();
    s.shown = c.shown.load();
    s.late = c.late.load();
    s.ticks = c.ticks.load();
    s.tick_gaps = c.tick_gaps.load();
    s.nd_slow = c.nd_slow.load();
    s.last_shown = c.last_shown.load();
    s.max_gap = c.max_gap.load();
    s.period = c.period.load();
    s.last_tick = c.last_tick.load();
    s.nd_max = c.nd_max.load();
    s.private_blits = c.private_blits.load();
    s.private_blits_done = c.private_blits_done.load();
    s.private_copies = c.private_blit;
    return s;
}

// Counts for the whole process, across layers, and includes frames that took a slot but got no
// drawable.
uint64_t mw_relight_gpu_trace_count() {
    return g_trace_count.load();
}
