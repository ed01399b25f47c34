/*
 * Models a display whose layers hand out drawables and show them at vblanks. next_drawable vends a
 * drawable on a pooled surface, do_present queues it, and flip_rule_locked later puts the newest
 * eligible one on screen and drops older ones. Results are gathered as notices and settles under
 * the layer's lock, and finish passes them on after the unlock, so handlers may call back in. The
 * surface returns to the pool and the display's sleeper wakes threads waiting for one. Display
 * links are called from the same vblank, after the flips.
 */
#include "platform/display/display_core.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace mwdisp {
struct Surface;
}
using mwdisp::LayerCore;
using mwdisp::LinkCore;
using mwdisp::Notice;
using mwdisp::Settle;
using mwdisp::Surface;

namespace {

// A sixtieth of a second in nanoseconds, rounded: 1e9 / 60 = 16666666.7.
constexpr int64_t kDefaultPeriodNs = 16666667;
// The longest that stopping a link or destroying the display waits for a link callback under way.
constexpr int64_t kLinkStopWaitNs = 2 * MW_NS_PER_SEC;

std::atomic<uint64_t> g_next_drawable_id{0};

std::mutex g_hook_mu;
mw_present_observer_fn g_observer = nullptr;
void *g_observer_ctx = nullptr;
mw_display_log_fn g_log = nullptr;
void *g_log_ctx = nullptr;

// The hook is copied under the lock and called outside it, so it may itself change the hooks.
// Without one the line goes to stderr.
void log_line(const char *text) {
    mw_display_log_fn fn;
    void *ctx;
    {
        std::lock_guard<std::mutex> lock(g_hook_mu);
        fn = g_log;
        ctx = g_log_ctx;
    }
    if (fn)
        fn(ctx, text, std::strlen(text));
    else
        std::fputs(text, stderr);
}

void observe(mw_drawable *d, const char *method) {
    mw_present_observer_fn fn;
    void *ctx;
    {
        std::lock_guard<std::mutex> lock(g_hook_mu);
        fn = g_observer;
        ctx = g_observer_ctx;
    }
    if (fn) fn(ctx, d, method);
}

int64_t to_ns(double seconds) {
    // Positive infinity becomes the far end of time; NaN and negative infinity become 0, since
    // neither compares greater than 0.
    if (!std::isfinite(seconds)) return seconds > 0 ? INT64_MAX : 0;
    const double ns = seconds * 1e9;
    // The limit sits a little below INT64_MAX (about 9.223e18), so llround gets values that fit.
    // 0.5 s comes out as 500000000.
    if (ns >= 9.2e18) return INT64_MAX;
    if (ns <= -9.2e18) return INT64_MIN;
    return int64_t(std::llround(ns));
}

} // namespace

namespace mwdisp {

struct Surface {
    mw_gpu_texture *texture = nullptr; // the pool's reference
    // Fresh for each texture put in the slot. A drawable remembers slot and id, and both must
    // match before it touches the surface.
    uint32_t id = 0;
    bool free = true;
    uint32_t scanouts = 0; // a window still reading it; not vended again until it lets go
    mw_purgeable_state purgeable = MW_PURGEABLE_NON_VOLATILE;
};

// A drawable moves from Vended to Queued at its present, to OnScreen at its flip and to Done when
// replaced. A drop goes straight to Done, from Vended when it is released without a present or
// from Queued when it is overtaken.
enum class State { Vended, Queued, OnScreen, Done };

// The layer's state proper. The handle, the display's list and each drawable share it, so a
// drawable may outlive its layer; `destroyed` and the null `handle` then tell that the layer is
// gone.
struct LayerCore {
    mw_display *display = nullptr;
    mw_display_layer *handle = nullptr; // null once the layer was destroyed
    mw_gpu_device *device = nullptr;
    mutable std::mutex mu;
    mw_gpu_format format = MW_GPU_BGRA8_UNORM;
    uint32_t width = 1, height = 1;
    bool sync = true;
    uint32_t max_count = 3;
    std::string class_name = "CAMetalLayer";
    bool framebuffer_only = true;
    double timeout = 1.0;
    bool refusing = false; // waits answer null at once (the layer's user is stopping)
    std::vector<Surface> surfaces;
    uint32_t next_surface_id = 1;
    std::vector<mw_drawable *> queue; // presented, not settled yet; each holds a reference
    mw_drawable *on_screen = nullptr; // holds a reference
    uint64_t order = 0;
    int64_t last_flip_ns = 0;
    uint64_t flips = 0, drops = 0;
    bool destroyed = false;
};

struct LinkCore {
    mw_display *display = nullptr;
    mw_display_link_fn fn = nullptr;
    void *ctx = nullptr;
    std::mutex mu;
    std::condition_variable cv;
    bool running = false;
    // Callbacks under way; `caller` means something only while this is above zero.
    int calling = 0;
    std::thread::id caller;
};

} // namespace mwdisp

struct mw_display_layer {
    std::shared_ptr<LayerCore> core;
};

struct mw_display_link {
    std::shared_ptr<LinkCore> core;
};

// Holds two counts. `refs` covers every holder: callers, the queue, the screen, notices, scanouts
// and a pending command buffer; at zero the drawable is freed. `users` counts callers alone, so
// the last caller's release is noticed while other holders remain.
struct mw_drawable {
    std::atomic<int> refs{1};  // every holder
    std::atomic<int> users{1}; // caller references among them
    std::shared_ptr<LayerCore> layer;
    uint64_t id = 0;
    size_t surface = 0;
    uint32_t surface_id = 0;
    mw_gpu_texture *texture = nullptr; // own reference
    // Guarded by the layer's mutex.
    mwdisp::State state = mwdisp::State::Vended;
    bool presented = false;
    bool ready = false;
    // When the content was finished: the time of the present, or the GPU's end time if that is
    // later.
    int64_t ready_ns = 0;
    int64_t at_ns = 0;         // present-at, 0 for none
    int64_t min_after_ns = -1; // present after a minimum duration, -1 for none
    uint64_t order = 0;
    std::vector<mw_presented_handler> handlers;
    std::atomic<double> presented_time{0};
};

namespace {

void drawable_ref(mw_drawable *d) {
    d->refs.fetch_add(1, std::memory_order_relaxed);
}

void drawable_unref(mw_drawable *d) {
    // The decrement is acquire-release, so the thread that frees the drawable sees the writes
    // other holders made before they let go.
    if (!d || d->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    mw_gpu_texture_release(d->texture);
    std::unique_ptr<mw_drawable> owned(d);
}

// Layer lock held: the drawable's surface goes back to the pool.
void surface_back_locked(LayerCore &l, mw_drawable *d) {
    // The id is checked because the slot may hold another texture by now, whose state is not this
    // drawable's to change.
    if (d->surface < l.surfaces.size() && l.surfaces[d->surface].id == d->surface_id)
        l.surfaces[d->surface].free = true;
}

// Layer lock held: settles d with time t (0 for a drop) into notices; takes over the
// reference the queue held (or one for the notice).
void settle_locked(LayerCore &l, mw_drawable *d, double t, std::vector<Notice> &notices) {
    // The handlers are moved out of the drawable, so they can be run once and without the lock.
    Notice n;
    n.drawable = d;
    n.time = t;
    n.handlers.swap(d->handlers);
    notices.push_back(std::move(n));
    (void)l;
}

bool present_allowed(const LayerCore &l, const mw_drawable *d, int64_t v, int64_t latch) {
    // The content must be finished at least `latch` before the vblank. With a latch of 2 ms and v
    // at 100 ms, a drawable ready at 98 ms may flip and one ready at 99 ms waits for a later one.
    if (!d->ready || d->ready_ns > v - latch) return false;
    if (d->at_ns > 0 && d->at_ns > v) return false;
    // The minimum duration counts from the layer's last flip, so it does not hold back the layer's
    // first one. With that flip at 100 ms and a minimum of 33 ms, 116 is too early and 133 passes.
    if (d->min_after_ns >= 0 && l.last_flip_ns > 0 && l.last_flip_ns + d->min_after_ns > v)
        return false;
    return true;
}

// Layer lock held: the flip rule at v. Answers the settled drawables for the backend.
void flip_rule_locked(LayerCore &l, int64_t v, double flip_time, std::vector<Notice> &notices,
                      std::vector<Settle> &settles) {
    const int64_t latch = l.display->latch_ns;
    // The eligible drawable presented last wins. With 1, 2 and 3 queued and 3 not ready yet, 2
    // flips, 1 is dropped and 3 stays.
    mw_drawable *newest = nullptr;
    for (mw_drawable *d : l.queue)
        if (present_allowed(l, d, v, latch) && (!newest || d->order > newest->order)) newest = d;
    if (!newest) return;
    std::vector<mw_drawable *> keep;
    for (mw_drawable *d : l.queue) {
        if (d == newest) continue;
        // An older drawable that is not eligible yet, such as one with a later present time, is
        // kept in the queue and may still flip after a newer one.
        if (present_allowed(l, d, v, latch) && d->order < newest->order) {
            d->state = mwdisp::State::Done;
            surface_back_locked(l, d);
            ++l.drops;
            settles.push_back({l.handle, d, v, 0, false});
            // The queue's own reference passes to the notice below, so the settle hook needs one
            // more.
            drawable_ref(d); // kept for the settle hook; dropped by the caller
            settle_locked(l, d, 0, notices);
        } else {
            keep.push_back(d);
        }
    }
    l.queue.swap(keep);
    // The drawable on screen until now frees its surface and loses the screen's reference. A
    // window that still reads the surface keeps it from being vended through `scanouts`.
    if (l.on_screen) {
        l.on_screen->state = mwdisp::State::Done;
        surface_back_locked(l, l.on_screen);
        drawable_unref(l.on_screen);
    }
    newest->state = mwdisp::State::OnScreen;
    newest->presented_time.store(flip_time);
    l.on_screen = newest; // the queue's reference moves here
    l.last_flip_ns = v;
    ++l.flips;
    // With a caller and the queue holding it, the count is 2 before the flip. The notice and the
    // settle hook make it 4; finish and the notice's end bring it back to 2, for the caller and
    // the screen.
    drawable_ref(newest); // for the notice
    settle_locked(l, newest, flip_time, notices);
    drawable_ref(newest); // for the settle hook
    settles.push_back({l.handle, newest, v, flip_time, true});
}

// Hands the settled drawables to the backend and runs or schedules the handlers.
void finish(mw_display *display, std::vector<Notice> &&notices, std::vector<Settle> &&settles) {
    // Must be called without the layer's lock: the hooks and handlers are foreign code and may
    // call back into the layer. Each settle's reference is dropped once the hook has returned.
    for (const Settle &s : settles) {
        if (display->backend.settled) display->backend.settled(s);
        drawable_unref(s.drawable);
    }
    // A backend with `deliver` takes the notices over and decides where the handlers run;
    // otherwise they run here on the calling thread.
    if (!notices.empty()) {
        if (display->backend.deliver)
            display->backend.deliver(std::move(notices));
        else
            mwdisp::run_notices(std::move(notices));
    }
    mw_sleeper_notify(&display->sleeper); // surfaces may have come back
}

} // namespace

namespace mwdisp {

// Marks the surface as still being read and adds a reference, so neither the texture nor the
// drawable goes away. It does not count as a user: when the last caller releases an unpresented
// drawable, that one is settled all the same. Pair it with scanout_release.
mw_drawable *scanout_hold(mw_drawable *d) {
    if (!d) return nullptr;
    {
        std::lock_guard<std::mutex> lock(d->layer->mu);
        LayerCore &l = *d->layer;
        if (d->surface < l.surfaces.size() && l.surfaces[d->surface].id == d->surface_id)
            ++l.surfaces[d->surface].scanouts;
    }
    drawable_ref(d);
    return d;
}

void scanout_release(mw_drawable *d) {
    if (!d) return;
    mw_display *display = nullptr;
    {
        std::lock_guard<std::mutex> lock(d->layer->mu);
        LayerCore &l = *d->layer;
        if (d->surface < l.surfaces.size() && l.surfaces[d->surface].id == d->surface_id &&
            l.surfaces[d->surface].scanouts)
            --l.surfaces[d->surface].scanouts;
        // The display is picked up under the lock for the notify below, and left null when the
        // layer was destroyed, since nobody waits for its surfaces any more.
        display = l.destroyed ? nullptr : l.display;
    }
    // Done after the unlock, because the last reference also drops the drawable's share of the
    // LayerCore that holds the mutex.
    drawable_unref(d);
    if (display) mw_sleeper_notify(&display->sleeper); // a surface may have come back
}

} // namespace mwdisp

namespace {

// With display sync off a drawable flips as soon as it is eligible.
void flip_now_if_unsynced(const std::shared_ptr<LayerCore> &l) {
    std::vector<Notice> notices;
    std::vector<Settle> settles;
    mw_display *display = l->display;
    {
        std::lock_guard<std::mutex> lock(l->mu);
        if (l->sync || l->destroyed) return;
        const int64_t now = mw_clock_now_ns(&display->clock);
        // The current time stands in for the vblank, so the latch, present-at and minimum duration
        // still apply. A drawable that fails them stays queued for a later present or vblank.
        flip_rule_locked(*l, now, double(now) / 1e9, notices, settles);
    }
    finish(display, std::move(notices), std::move(settles));
}

enum class How { Now, At, After };

} // namespace

namespace {

// Common path of the six present calls. Without a command buffer the drawable is ready at once;
// with one it is queued now but becomes eligible when the buffer completes. Returns -1 for a null
// drawable or a buffer already enqueued, and 0 for a repeated present, which is logged and
// otherwise ignored.
int do_present(mw_drawable *d, mw_gpu_command_buffer *cb, How how, double value,
               const char *method) {
    if (!d) return -1;
    // The completed handler has to be added before the buffer is enqueued.
    if (cb && mw_gpu_command_buffer_status(cb) != MW_GPU_STATUS_NOT_ENQUEUED) return -1;
    // Comes before the check for a repeat, so the observer hears of ignored presents too. A
    // present through a command buffer is observed a second time, as "present", when the buffer
    // completes.
    observe(d, method);
    auto l = d->layer;
    mw_display *display = l->display;
    bool again = false;
    {
        std::lock_guard<std::mutex> lock(l->mu);
        // Decided under the lock, so of two threads presenting the same drawable one queues it and
        // the other gets the log line.
        if (d->presented || d->state != mwdisp::State::Vended || l->destroyed) {
            again = true;
        } else {
            d->presented = true;
            d->state = mwdisp::State::Queued;
            d->order = ++l->order;
            // 0 means no present time, so a time of zero or less becomes 1 ns, which has long
            // passed and holds nothing back.
            if (how == How::At) d->at_ns = std::max<int64_t>(1, to_ns(value));
            // Here 0 is a valid duration and -1 means none, so negative values are raised to 0.
            if (how == How::After) d->min_after_ns = std::max<int64_t>(0, to_ns(value));
            d->ready = cb == nullptr;
            d->ready_ns = mw_clock_now_ns(&display->clock);
            drawable_ref(d); // the queue's reference
            l->queue.push_back(d);
        }
    }
    if (again) {
        char line[160];
        std::snprintf(line, sizeof line,
                      "[disp] drawable %" PRIu64
                      " was presented once already; this present is ignored\n",
                      d->id);
        log_line(line);
        return 0;
    }
    if (cb) {
        // The handler's reference: the caller may release the drawable long before the GPU is
        // done.
        drawable_ref(d);
        mw_gpu_add_completed_handler(cb, [d](mw_gpu_command_buffer *done) {
            // The command buffer presents the drawable itself once it ran, as Metal does.
            if (mw_gpu_command_buffer_status(done) == MW_GPU_STATUS_COMPLETED)
                observe(d, "present");
            auto layer = d->layer;
            std::vector<Notice> notices;
            std::vector<Settle> settles;
            {
                std::lock_guard<std::mutex> lock(layer->mu);
                // The layer may have been destroyed while the GPU worked. The drawable is then
                // Done and already settled, so there is nothing left to do for it.
                if (d->state == mwdisp::State::Queued) {
                    // A buffer that failed has drawn nothing worth showing, so the drawable leaves
                    // the queue as a drop with time 0 and its handlers still hear of it.
                    if (mw_gpu_command_buffer_status(done) != MW_GPU_STATUS_COMPLETED) {
                        auto it = std::find(layer->queue.begin(), layer->queue.end(), d);
                        if (it != layer->queue.end()) layer->queue.erase(it);
                        d->state = mwdisp::State::Done;
                        surface_back_locked(*layer, d);
                        ++layer->drops;
                        settles.push_back({layer->handle, d, 0, 0, false});
                        drawable_ref(d);
                        settle_locked(*layer, d, 0, notices); // the queue's reference
                    } else {
                        d->ready = true;
                        // Takes the later of present and GPU end. A present at 10 ms whose GPU
                        // work ends at 14 ms is ready at 14, which the latch test then compares
                        // with the vblank.
                        d->ready_ns = std::max(d->ready_ns, to_ns(mw_gpu_gpu_end_time(done)));
                    }
                }
            }
            finish(layer->display, std::move(notices), std::move(settles));
            // The drawable may have become eligible just now, and an unsynced layer does not wait
            // for a vblank to show it.
            flip_now_if_unsynced(layer);
            drawable_unref(d);
        });
    } else {
        flip_now_if_unsynced(l);
    }
    return 0;
}

} // namespace

namespace mwdisp {

// Releases the drawable held so far and takes over the other's reference; the source is set to
// null so that its destructor does not release it again.
Notice &Notice::operator=(Notice &&o) noexcept {
    if (this != &o) {
        drawable_unref(drawable);
        drawable = o.drawable;
        time = o.time;
        handlers = std::move(o.handlers);
        o.drawable = nullptr;
    }
    return *this;
}

Notice::~Notice() {
    drawable_unref(drawable);
}

// Runs the handlers in the order they were added, with time 0 for a drop. Call it without a layer
// lock, as handlers may use the layer or the drawable.
void run_notices(std::vector<Notice> &&notices) {
    for (Notice &n : notices) {
        for (auto &h : n.handlers)
            if (h) h(n.drawable, n.time);
        // Cleared before the reference goes, so what the handlers captured is released while the
        // drawable still exists.
        n.handlers.clear();
        drawable_unref(n.drawable);
        n.drawable = nullptr;
    }
}

std::unique_ptr<mw_display> make_display(const mw_display_options *options, const mw_clock &clock,
                                         const mw_sleeper &sleeper) {
    auto d = std::make_unique<mw_display>();
    d->clock = clock;
    d->sleeper = sleeper;
    // Missing options and values that are not positive fall back to the default period; the latch
    // falls back to 0.
    d->period_ns = options && options->period_ns > 0 ? options->period_ns : kDefaultPeriodNs;
    d->latch_ns = options && options->latch_ns > 0 ? options->latch_ns : 0;
    d->shareable_drawables = options && options->shareable_drawables;
    return d;
}

void vblank(mw_display *display, int64_t vblank_ns, double flip_time, bool panel_flips,
            bool links) {
    // One tick: flips every layer, then calls the links. That order lets a link's callback find
    // the surfaces this flip gave back. A caller can leave out either half through the two flags.
    ++display->ticks;
    if (panel_flips) {
        std::vector<std::shared_ptr<LayerCore>> layers;
        {
            std::lock_guard<std::mutex> lock(display->mu);
            // A copy, so display->mu is not held while the layers are locked and handlers run. The
            // shared pointers keep a layer destroyed meanwhile valid, and its `destroyed` flag
            // skips it.
            layers = display->layers;
        }
        for (auto &l : layers) {
            std::vector<Notice> notices;
            std::vector<Settle> settles;
            {
                std::lock_guard<std::mutex> lock(l->mu);
                if (!l->destroyed) flip_rule_locked(*l, vblank_ns, flip_time, notices, settles);
            }
            finish(display, std::move(notices), std::move(settles));
        }
    }
    if (links) call_links(display, vblank_ns);
}

void call_links(mw_display *display, int64_t vblank_ns) {
    std::vector<std::shared_ptr<LinkCore>> links;
    {
        std::lock_guard<std::mutex> lock(display->mu);
        links = display->links;
    }
    const mw_display_link_time t{vblank_ns, MW_NS_PER_SEC, display->period_ns};
    for (auto &k : links) {
        {
            std::lock_guard<std::mutex> lock(k->mu);
            if (!k->running) continue;
            // Raised in the same locked step that reads `running`, so a stop either prevents this
            // call or sees it counted and waits for it.
            ++k->calling;
            k->caller = std::this_thread::get_id();
        }
        // Called without the lock, so the callback may stop its own link.
        k->fn(k->ctx, &t);
        {
            std::lock_guard<std::mutex> lock(k->mu);
            --k->calling;
        }
        k->cv.notify_all();
    }
}

void start_vblank_thread(mw_display *display, std::function<void(int64_t)> after) {
    // Cleared before the thread starts, so the new loop does not see the flag of an earlier stop.
    display->stopping.store(false);
    display->vblank_thread = std::thread([display, after] {
        const int64_t period = display->period_ns;
        const int64_t base = mw_clock_now_ns(&display->clock);
        int64_t n = 1;
        while (!display->stopping.load()) {
            // Computed from the base each time instead of adding to the last wakeup, so lateness
            // in one tick does not shift the ones after it.
            const int64_t target = base + n * period;
            mw_sleeper_wait(&display->sleeper, target, nullptr, nullptr, 0);
            if (display->stopping.load()) break;
            vblank(display, target, double(target) / 1e9, true, true);
            if (after) after(target);
            const int64_t now = mw_clock_now_ns(&display->clock);
            // With a period of 10 and base 0, a tick for 30 that ends at 57 gives 57 / 10 + 1 = 6,
            // so the next target is 60, and 40 and 50 are skipped. The n + 1 keeps a target from
            // repeating when the sleep ended early.
            n = std::max(n + 1, (now - base) / period + 1); // a late tick never piles up
        }
    });
}

// Answers for the layer created first among those still alive, or true when there is none.
// display->mu is released before the layer's lock is taken.
bool first_layer_sync(mw_display *display) {
    std::shared_ptr<LayerCore> first;
    {
        std::lock_guard<std::mutex> lock(display->mu);
        if (display->layers.empty()) return true;
        first = display->layers.front();
    }
    std::lock_guard<std::mutex> lock(first->mu);
    return first->sync;
}

void stop_vblank_thread(mw_display *display) {
    // The loop looks at the flag when its current sleep returns, so the join can last that long.
    // It must not be called on the vblank thread, for instance from a link callback, as a thread
    // cannot join itself.
    display->stopping.store(true);
    if (display->vblank_thread.joinable()) display->vblank_thread.join();
}

} // namespace mwdisp

// ---- panels ---------------------------------------------------------------------------------

mw_display *mw_display_create_offscreen(const mw_display_options *options) {
    auto d = mwdisp::make_display(options, *mw_clock_real_monotonic(), *mw_sleeper_real());
    mw_display *raw = d.get();
    // The raw pointer stays valid: the closure is stored in the display itself, and
    // mw_display_destroy calls it before the display is freed.
    d->backend.stop = [raw] { mwdisp::stop_vblank_thread(raw); };
    mwdisp::start_vblank_thread(raw, nullptr);
    return d.release();
}

void mw_display_destroy(mw_display *display) {
    if (!display) return;
    // Stopped first, so that no tick is using the lists while they are taken apart.
    if (display->backend.stop) display->backend.stop();
    std::vector<std::shared_ptr<LinkCore>> links;
    std::vector<std::shared_ptr<LayerCore>> layers;
    {
        std::lock_guard<std::mutex> lock(display->mu);
        // Both lists are taken over under display->mu, and each core is then locked on its own, so
        // the display's lock is not held while waiting for a callback.
        links.swap(display->links);
        layers.swap(display->layers);
    }
    for (auto &k : links) {
        std::unique_lock<std::mutex> lock(k->mu);
        k->running = false;
        k->cv.wait_for(lock, std::chrono::nanoseconds(kLinkStopWaitNs),
                       [&] { return k->calling == 0; });
        // The link's owner still holds its handle. With a null display, mw_display_link_start
        // refuses and mw_display_link_destroy skips the display's list.
        k->display = nullptr;
    }
    for (auto &l : layers) {
        std::lock_guard<std::mutex> lock(l->mu);
        // The layer handle stays with its owner too; next_drawable sees the null display and
        // answers null.
        l->display = nullptr;
    }
    std::unique_ptr<mw_display> owned(display);
}

int64_t mw_display_period_ns(const mw_display *display) {
    return display ? display->period_ns : kDefaultPeriodNs;
}

const mw_clock *mw_display_clock(const mw_display *display) {
    return display ? &display->clock : mw_clock_real_monotonic();
}

const mw_sleeper *mw_display_sleeper(const mw_display *display) {
    return display ? &display->sleeper : mw_sleeper_real();
}

double mw_display_now(const mw_display *display) {
    return double(mw_clock_now_ns(mw_display_clock(display))) / 1e9;
}

void mw_display_sleep_until(const mw_display *display, double t) {
    // The loop is needed because the sleeper can return before the deadline, for example when
    // another thread notifies it. A NaN time turns into deadline 0.
    const int64_t deadline = to_ns(t);
    while (mw_clock_now_ns(mw_display_clock(display)) < deadline)
        mw_sleeper_wait(mw_display_sleeper(display), deadline, nullptr, nullptr, 0);
}

bool mw_display_sleep_until_or(const mw_display *display, double t, mw_sleep_ready_fn stop,
                               void *arg, int flags) {
    const int64_t deadline = to_ns(t);
    while (mw_clock_now_ns(mw_display_clock(display)) < deadline) {
        if (stop && stop(arg)) return false;
        mw_sleeper_wait(mw_display_sleeper(display), deadline, stop, arg, flags);
    }
    // Asked once more after the deadline, so a stop that comes in together with it still answers
    // false.
    return !(stop && stop(arg));
}

// ---- layers ---------------------------------------------------------------------------------

mw_display_layer *mw_display_layer_create(mw_display *display, mw_gpu_device *device) {
    if (!display || !device) return nullptr;
    auto h = std::make_unique<mw_display_layer>();
    h->core = std::make_shared<LayerCore>();
    h->core->display = display;
    h->core->device = device;
    // The back pointer is plain and gets cleared by mw_display_layer_destroy. It is set before the
    // core enters the display's list, as other threads can reach it from there.
    h->core->handle = h.get();
    {
        std::lock_guard<std::mutex> lock(display->mu);
        display->layers.push_back(h->core);
    }
    return h.release();
}

void mw_display_layer_destroy(mw_display_layer *layer) {
    if (!layer) return;
    // Keeps the core, and with it the mutex and the lists, alive through the function, whatever
    // the references dropped below release.
    auto l = layer->core;
    std::vector<Notice> notices;
    mw_display *display;
    {
        std::lock_guard<std::mutex> lock(l->mu);
        display = l->display;
        // From here on flips, presents and waits turn away, even in threads that took a copy of
        // the core before.
        l->destroyed = true;
        l->handle = nullptr;
        for (mw_drawable *d : l->queue) {
            d->state = mwdisp::State::Done;
            // The queue's reference passes to the notice, so the queue is simply cleared
            // afterwards. These drawables report time 0 to their handlers, but do not count in
            // `drops` and do not reach the backend's settle hook.
            settle_locked(*l, d, 0, notices);
        }
        l->queue.clear();
        if (l->on_screen) {
            l->on_screen->state = mwdisp::State::Done;
            drawable_unref(l->on_screen);
            l->on_screen = nullptr;
        }
        for (auto &s : l->surfaces) {
            // The pool's reference alone; a drawable still held outside has its own on the
            // texture.
            mw_gpu_texture_release(s.texture);
            s.texture = nullptr;
            s.free = false;
        }
    }
    if (display) {
        std::lock_guard<std::mutex> lock(display->mu);
        auto &v = display->layers;
        v.erase(std::remove(v.begin(), v.end(), l), v.end());
    }
    // The handlers run on the calling thread here and not through the backend's `deliver`, so they
    // have finished when this returns.
    mwdisp::run_notices(std::move(notices));
    // Wakes threads blocked in next_drawable, which find the layer destroyed and answer null.
    if (display) mw_sleeper_notify(&display->sleeper);
    std::unique_ptr<mw_display_layer> owned(layer);
}

mw_display *mw_display_layer_display(const mw_display_layer *layer) {
    return layer ? layer->core->display : nullptr;
}

mw_gpu_device *mw_display_layer_device(const mw_display_layer *layer) {
    return layer ? layer->core->device : nullptr;
}

int mw_display_layer_set_pixel_format(mw_display_layer *layer, mw_gpu_format format) {
    if (!layer || (format != MW_GPU_BGRA8_UNORM && format != MW_GPU_BGR10A2_UNORM)) return -1;
    std::lock_guard<std::mutex> lock(layer->core->mu);
    // Applies from the next vend on: drawables already out keep theirs, and vend_locked passes
    // over free surfaces whose format no longer matches. The drawable size works the same way.
    layer->core->format = format;
    return 0;
}

mw_gpu_format mw_display_layer_pixel_format(const mw_display_layer *layer) {
    if (!layer) return MW_GPU_BGRA8_UNORM;
    std::lock_guard<std::mutex> lock(layer->core->mu);
    return layer->core->format;
}

int mw_display_layer_set_drawable_size(mw_display_layer *layer, uint32_t width, uint32_t height) {
    // Zero or more than 16384 in either direction is refused, and the old size stays.
    if (!layer || width == 0 || height == 0 || width > 16384 || height > 16384) return -1;
    std::lock_guard<std::mutex> lock(layer->core->mu);
    layer->core->width = width;
    layer->core->height = height;
    return 0;
}

void mw_display_layer_drawable_size(const mw_display_layer *layer, uint32_t *width,
                                    uint32_t *height) {
    uint32_t w = 0, h = 0;
    if (layer) {
        std::lock_guard<std::mutex> lock(layer->core->mu);
        w = layer->core->width;
        h = layer->core->height;
    }
    if (width) *width = w;
    if (height) *height = h;
}

void mw_display_layer_set_display_sync(mw_display_layer *layer, bool on) {
    if (!layer) return;
    {
        std::lock_guard<std::mutex> lock(layer->core->mu);
        layer->core->sync = on;
    }
    // Called after the unlock, since it takes the same lock. A queued drawable that was waiting
    // for the vblank may flip right here.
    if (!on) flip_now_if_unsynced(layer->core);
}

bool mw_display_layer_display_sync(const mw_display_layer *layer) {
    if (!layer) return true;
    std::lock_guard<std::mutex> lock(layer->core->mu);
    return layer->core->sync;
}

uint32_t mw_display_layer_set_maximum_drawable_count(mw_display_layer *layer, uint32_t count) {
    if (!layer) return 0;
    {
        std::lock_guard<std::mutex> lock(layer->core->mu);
        // A count of 1 becomes 2 and 5 becomes 3, so callers should use the returned value.
        // Lowering it takes no drawable back; vending pauses until fewer than that are in use.
        layer->core->max_count = std::clamp<uint32_t>(count, 2, 3);
    }
    mw_display *display = layer->core->display;
    // A higher count may let a waiting thread have its drawable now.
    if (display) mw_sleeper_notify(&display->sleeper);
    return mw_display_layer_maximum_drawable_count(layer);
}

uint32_t mw_display_layer_maximum_drawable_count(const mw_display_layer *layer) {
    if (!layer) return 0;
    std::lock_guard<std::mutex> lock(layer->core->mu);
    return layer->core->max_count;
}

void mw_display_layer_set_class_name(mw_display_layer *layer, const char *name) {
    if (!layer) return;
    std::lock_guard<std::mutex> lock(layer->core->mu);
    // Null becomes an empty name, and a longer one is cut to 63 characters.
    layer->core->class_name = std::string(name ? name : "").substr(0, 63);
}

const char *mw_display_layer_class_name(const mw_display_layer *layer) {
    // Stable while the name is not changed again; set once at creation by its owner.
    return layer ? layer->core->class_name.c_str() : "";
}

void mw_display_layer_set_framebuffer_only(mw_display_layer *layer, bool on) {
    if (!layer) return;
    std::lock_guard<std::mutex> lock(layer->core->mu);
    layer->core->framebuffer_only = on;
}

bool mw_display_layer_framebuffer_only(const mw_display_layer *layer) {
    if (!layer) return true;
    std::lock_guard<std::mutex> lock(layer->core->mu);
    return layer->core->framebuffer_only;
}

void mw_display_layer_set_next_drawable_timeout(mw_display_layer *layer, double seconds) {
    // An invalid value is ignored and the old timeout stays. A wait under way keeps the deadline
    // it computed at its start.
    if (!layer || !std::isfinite(seconds) || seconds < 0) return;
    std::lock_guard<std::mutex> lock(layer->core->mu);
    layer->core->timeout = seconds;
}

void mw_display_layer_refuse_waits(mw_display_layer *layer, bool refuse) {
    if (!layer) return;
    mw_display *display;
    {
        std::lock_guard<std::mutex> lock(layer->core->mu);
        // Cuts waits short but does not stop vending: a drawable that is available at once is
        // still handed out.
        layer->core->refusing = refuse;
        display = layer->core->display;
    }
    if (display && refuse) mw_sleeper_notify(&display->sleeper); // the waits look again
}

namespace {

size_t in_use_locked(const LayerCore &l) {
    // A slot without a texture is empty and does not count. A surface counts while a drawable owns
    // it or a window reads it. With a limit of 3, one on screen, one queued and one with the
    // caller leave nothing to vend.
    size_t n = 0;
    for (const auto &s : l.surfaces)
        if (s.texture && (!s.free || s.scanouts)) ++n;
    return n;
}

bool can_vend_locked(const LayerCore &l) {
    return in_use_locked(l) < l.max_count;
}

// The wait's predicate: a drawable, or an answer of null at once.
bool wait_over(void *arg) {
    auto *l = static_cast<LayerCore *>(arg);
    // Takes the layer's lock itself, so next_drawable must have released it before it waits.
    std::lock_guard<std::mutex> lock(l->mu);
    return l->destroyed || l->refusing || can_vend_locked(*l);
}

// Layer lock held and can_vend_locked: a drawable on a free surface of the right size.
mw_drawable *vend_locked(const std::shared_ptr<LayerCore> &lp) {
    LayerCore &l = *lp;
    size_t pick = l.surfaces.size();
    for (size_t i = 0; i < l.surfaces.size(); ++i) {
        Surface &s = l.surfaces[i];
        if (!s.texture || !s.free || s.scanouts) continue;
        // A surface is used again only if size and format fit the layer's present settings and its
        // contents were not given up as purgeable.
        if (mw_gpu_texture_width(s.texture) == l.width &&
            mw_gpu_texture_height(s.texture) == l.height &&
            mw_gpu_texture_format(s.texture) == l.format && s.purgeable != MW_PURGEABLE_EMPTY) {
            pick = i;
            break;
        }
    }
    // No free surface fits, so all the free ones are released first; surfaces in use stay in their
    // slots.
    if (pick == l.surfaces.size()) {
        // A new surface; a free one of another size (or an emptied one) is given up for it.
        for (size_t i = 0; i < l.surfaces.size(); ++i) {
            Surface &s = l.surfaces[i];
            if (s.texture && s.free && !s.scanouts) {
                mw_gpu_texture_release(s.texture);
                s.texture = nullptr;
            }
        }
        mw_gpu_texture *t = nullptr;
        // A shareable texture is tried where the display asks for it and the format is BGRA8; if
        // that fails, a private one serves.
        if (l.display->shareable_drawables && l.format == MW_GPU_BGRA8_UNORM)
            t = mw_gpu_texture_new_shareable(l.device, l.format, l.width, l.height);
        if (!t)
            t = mw_gpu_texture_new(l.device, l.format, l.width, l.height, MW_GPU_STORAGE_PRIVATE);
        if (!t) return nullptr;
        // Takes the first empty slot rather than compacting the vector, because drawables refer to
        // their surface by index.
        for (pick = 0; pick < l.surfaces.size() && l.surfaces[pick].texture; ++pick) {
        }
        if (pick == l.surfaces.size()) l.surfaces.emplace_back();
        Surface &s = l.surfaces[pick];
        s.texture = t;
        s.id = l.next_surface_id++;
        s.purgeable = MW_PURGEABLE_NON_VOLATILE;
    }
    // Looked up again by index, since emplace_back may have moved the elements.
    Surface &s = l.surfaces[pick];
    s.free = false;
    auto d = std::make_unique<mw_drawable>();
    d->layer = lp;
    // Ids start at 1, which leaves 0 to mean no drawable. The counter is shared by all layers.
    d->id = g_next_drawable_id.fetch_add(1) + 1;
    d->surface = pick;
    d->surface_id = s.id;
    d->texture = s.texture;
    // The drawable's own reference, so its texture outlasts the pool's when the layer is
    // destroyed.
    mw_gpu_texture_retain(d->texture);
    return d.release();
}

} // namespace

namespace {

// bound: seconds at most, below the layer's own timeout; negative: the layer's timeout.
mw_drawable *next_drawable(mw_display_layer *layer, int flags, double bound = -1) {
    if (!layer) return nullptr;
    auto l = layer->core;
    mw_display *display;
    double timeout;
    {
        std::lock_guard<std::mutex> lock(l->mu);
        if (l->destroyed || !l->display) return nullptr;
        display = l->display;
        // A bound can shorten the wait but not extend it: with a layer timeout of 1 s, a bound of
        // 0.2 waits 0.2 s and a bound of 5 waits 1 s.
        timeout = bound >= 0 ? std::min(bound, l->timeout) : l->timeout;
        // Tried before the refusal, so the fast path needs no wait. When the texture cannot be
        // made, this answers null straight away.
        if (can_vend_locked(*l)) return vend_locked(l);
        if (l->refusing) return nullptr;
    }
    const int64_t deadline = mw_clock_now_ns(&display->clock) + to_ns(timeout);
    for (;;) {
        const int r = mw_sleeper_wait(&display->sleeper, deadline, wait_over, l.get(), flags);
        std::lock_guard<std::mutex> lock(l->mu);
        if (l->destroyed) return nullptr;
        // Checked again under the lock, as another thread may have taken the surface between the
        // wakeup and here. It also comes before the timeout check, so a surface freed at the last
        // moment is still used.
        if (can_vend_locked(*l)) return vend_locked(l);
        if (r != 0 || l->refusing) return nullptr;
    }
}

} // namespace

mw_drawable *mw_display_next_drawable(mw_display_layer *layer) {
    return next_drawable(layer, 0);
}

mw_drawable *mw_display_next_drawable_holding(mw_display_layer *layer) {
    return next_drawable(layer, MW_SLEEP_HOLDING);
}

mw_drawable *mw_display_next_drawable_within(mw_display_layer *layer, double seconds) {
    // A negative or non-finite bound falls back to the layer's own timeout; 0 gives an answer
    // without a real wait.
    return next_drawable(layer, 0, std::isfinite(seconds) && seconds >= 0 ? seconds : -1);
}

size_t mw_display_layer_read_last(const mw_display_layer *layer, void *bytes, size_t capacity,
                                  uint32_t *width, uint32_t *height, mw_gpu_format *format,
                                  uint64_t *drawable_id) {
    if (!layer) return 0;
    // Held to the end, so a flip cannot replace the drawable during the read.
    std::lock_guard<std::mutex> lock(layer->core->mu);
    const LayerCore &l = *layer->core;
    // The sink keeps the flipped drawable itself, not a copy: nobody writes the surface on
    // screen, and it stays on screen until the next flip or the layer's end.
    const mw_drawable *d = l.on_screen;
    const uint32_t w = d ? mw_gpu_texture_width(d->texture) : 0;
    const uint32_t h = d ? mw_gpu_texture_height(d->texture) : 0;
    if (width) *width = w;
    if (height) *height = h;
    if (format) *format = d ? mw_gpu_texture_format(d->texture) : MW_GPU_BGRA8_UNORM;
    if (drawable_id) *drawable_id = d ? d->id : 0;
    // Four bytes a pixel in both formats a layer accepts; 1920 by 1080 needs 8294400. The size is
    // returned even when nothing is copied, so a call with null `bytes` asks for it. A buffer that
    // is too small is left untouched.
    const size_t need = size_t(w) * h * 4;
    if (need && bytes && capacity >= need)
        mw_gpu_texture_read(d->texture, 0, 0, w, h, bytes, size_t(w) * 4);
    return need;
}

uint64_t mw_display_layer_flips(const mw_display_layer *layer) {
    if (!layer) return 0;
    std::lock_guard<std::mutex> lock(layer->core->mu);
    return layer->core->flips;
}

uint64_t mw_display_layer_drops(const mw_display_layer *layer) {
    if (!layer) return 0;
    std::lock_guard<std::mutex> lock(layer->core->mu);
    return layer->core->drops;
}

// ---- drawables ------------------------------------------------------------------------------

void mw_drawable_retain(mw_drawable *drawable) {
    if (!drawable) return;
    // Raises both counts, as mw_drawable_release lowers both.
    drawable->refs.fetch_add(1);
    drawable->users.fetch_add(1);
}

void mw_drawable_release(mw_drawable *drawable) {
    if (!drawable) return;
    if (drawable->users.fetch_sub(1) == 1) {
        // A share of the core of its own, so the lock below stays valid whatever happens to the
        // drawable.
        auto l = drawable->layer;
        std::vector<Notice> notices;
        mw_display *display = nullptr;
        {
            std::lock_guard<std::mutex> lock(l->mu);
            display = l->display;
            // The last caller let go without presenting, so the drawable can no longer be shown:
            // its surface returns to the pool and its handlers get time 0. A presented one is left
            // to the queue or the screen, and this drop does not count in `drops`.
            if (drawable->state == mwdisp::State::Vended && !drawable->presented) {
                drawable->state = mwdisp::State::Done;
                surface_back_locked(*l, drawable);
                drawable_ref(drawable); // for the notice
                settle_locked(*l, drawable, 0, notices);
            }
        }
        mwdisp::run_notices(std::move(notices));
        // A thread in next_drawable may be waiting for this very surface.
        if (display) mw_sleeper_notify(&display->sleeper);
    }
    // The caller's reference goes last, as the code above still uses the drawable.
    drawable_unref(drawable);
}

mw_gpu_texture *mw_drawable_texture(const mw_drawable *drawable) {
    return drawable ? drawable->texture : nullptr;
}

uint64_t mw_drawable_id(const mw_drawable *drawable) {
    return drawable ? drawable->id : 0;
}

uint32_t mw_drawable_surface_id(const mw_drawable *drawable) {
    return drawable ? drawable->surface_id : 0;
}

mw_drawable *mw_drawable_hold_scanout(mw_drawable *drawable) {
    return mwdisp::scanout_hold(drawable);
}

void mw_drawable_release_scanout(mw_drawable *drawable) {
    mwdisp::scanout_release(drawable);
}

mw_display_layer *mw_drawable_layer(const mw_drawable *drawable) {
    if (!drawable) return nullptr;
    std::lock_guard<std::mutex> lock(drawable->layer->mu);
    // Null once the layer was destroyed, even though the drawable lives on.
    return drawable->layer->handle;
}

mw_purgeable_state mw_drawable_set_purgeable(mw_drawable *drawable, mw_purgeable_state state) {
    if (!drawable) return MW_PURGEABLE_EMPTY;
    auto &l = *drawable->layer;
    std::lock_guard<std::mutex> lock(l.mu);
    // The surface was given up or replaced since, so there is no state to change and its contents
    // count as gone.
    if (drawable->surface >= l.surfaces.size() ||
        l.surfaces[drawable->surface].id != drawable->surface_id)
        return MW_PURGEABLE_EMPTY;
    Surface &s = l.surfaces[drawable->surface];
    const mw_purgeable_state before = s.purgeable;
    // MW_PURGEABLE_KEEP_CURRENT just asks for the state. The state belongs to the surface, not the
    // drawable, and one marked empty is not vended again.
    if (state != MW_PURGEABLE_KEEP_CURRENT) s.purgeable = state;
    return before;
}

double mw_drawable_presented_time(const mw_drawable *drawable) {
    // 0 until the flip, and still 0 for a drawable that was dropped. The value is atomic, so this
    // needs no lock.
    return drawable ? drawable->presented_time.load() : 0;
}

int mw_drawable_add_presented_handler(mw_drawable *drawable, mw_presented_handler handler) {
    if (!drawable || !handler) return -1;
    std::lock_guard<std::mutex> lock(drawable->layer->mu);
    // Refused once presented, as the flip may already have taken the handlers and a late one would
    // not be called.
    if (drawable->presented || drawable->state != mwdisp::State::Vended) return -1;
    drawable->handlers.push_back(std::move(handler));
    return 0;
}

// The present entry points keep a frame of their own (no tail call into do_present), so the
// present audit finds where the layer's code ends and its caller's begins in every build type.
namespace {
inline int kept_frame(int result) {
    // Emits no instruction, but the compiler must place it after do_present has returned, which
    // rules out a jump in place of the call.
    asm volatile("" ::: "memory");
    return result;
}
} // namespace

int mw_drawable_present(mw_drawable *drawable) {
    return kept_frame(do_present(drawable, nullptr, How::Now, 0, "present"));
}

int mw_drawable_present_at(mw_drawable *drawable, double t) {
    return kept_frame(do_present(drawable, nullptr, How::At, t, "presentAtTime"));
}

int mw_drawable_present_after(mw_drawable *drawable, double minimum_duration) {
    return kept_frame(
        do_present(drawable, nullptr, How::After, minimum_duration, "presentAfterMinimumDuration"));
}

int mw_command_buffer_present(mw_gpu_command_buffer *cb, mw_drawable *drawable) {
    // Checked here because do_present takes a null buffer to mean a direct present, which would
    // show the drawable without waiting for any GPU work.
    if (!cb) return -1;
    return kept_frame(do_present(drawable, cb, How::Now, 0, "presentDrawable"));
}

int mw_command_buffer_present_at(mw_gpu_command_buffer *cb, mw_drawable *drawable, double t) {
    if (!cb) return -1;
    return kept_frame(do_present(drawable, cb, How::At, t, "presentDrawable:atTime"));
}

int mw_command_buffer_present_after(mw_gpu_command_buffer *cb, mw_drawable *drawable,
                                    double minimum_duration) {
    if (!cb) return -1;
    return kept_frame(do_present(drawable, cb, How::After, minimum_duration,
                                 "presentDrawable:afterMinimumDuration"));
}

// Holds for later calls. A thread that has already copied the old pair may still call it after
// this returns, so the old context must stay valid that long. The log hook behaves the same way.
void mw_display_set_present_observer(mw_present_observer_fn fn, void *ctx) {
    std::lock_guard<std::mutex> lock(g_hook_mu);
    g_observer = fn;
    g_observer_ctx = ctx;
}

void mw_display_set_log_hook(mw_display_log_fn fn, void *ctx) {
    std::lock_guard<std::mutex> lock(g_hook_mu);
    g_log = fn;
    g_log_ctx = ctx;
}

// ---- links ----------------------------------------------------------------------------------

mw_display_link *mw_display_link_create(mw_display *display, mw_display_link_fn fn, void *ctx) {
    if (!display || !fn) return nullptr;
    auto h = std::make_unique<mw_display_link>();
    h->core = std::make_shared<LinkCore>();
    h->core->display = display;
    h->core->fn = fn;
    h->core->ctx = ctx;
    // The core is filled in before it enters the list, where the vblank thread can see it. Its
    // `running` is still false, so nothing is called until mw_display_link_start.
    std::lock_guard<std::mutex> lock(display->mu);
    display->links.push_back(h->core);
    return h.release();
}

int mw_display_link_start(mw_display_link *link) {
    if (!link) return -1;
    std::lock_guard<std::mutex> lock(link->core->mu);
    // The display is gone, so no vblank would ever call this link.
    if (!link->core->display) return -1;
    link->core->running = true;
    return 0;
}

void mw_display_link_stop(mw_display_link *link) {
    if (!link) return;
    auto &k = *link->core;
    std::unique_lock<std::mutex> lock(k.mu);
    k.running = false;
    // Called from the link's own callback, where waiting for `calling` to reach 0 would mean
    // waiting for itself. No further call starts after this one.
    if (k.calling > 0 && k.caller == std::this_thread::get_id()) return;
    // The wait is bounded by two seconds, so a callback that hangs does not hang the caller with
    // it.
    k.cv.wait_for(lock, std::chrono::nanoseconds(kLinkStopWaitNs), [&] { return k.calling == 0; });
}

bool mw_display_link_running(const mw_display_link *link) {
    if (!link) return false;
    std::lock_guard<std::mutex> lock(link->core->mu);
    return link->core->running;
}

void mw_display_link_destroy(mw_display_link *link) {
    if (!link) return;
    // Stopped first, so that the callback's context may go after this returns, unless the wait ran
    // out or the call comes from the callback itself.
    mw_display_link_stop(link);
    mw_display *display;
    {
        std::lock_guard<std::mutex> lock(link->core->mu);
        display = link->core->display;
    }
    if (display) {
        std::lock_guard<std::mutex> lock(display->mu);
        auto &v = display->links;
        // A tick that copied the list earlier still holds a share of the core, so it can finish
        // its call and its bookkeeping after the handle is freed.
        v.erase(std::remove(v.begin(), v.end(), link->core), v.end());
    }
    std::unique_ptr<mw_display_link> owned(link);
}
