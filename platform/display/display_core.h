// Inside of the display layer: the records behind the handles and the hooks a backend fills.
// Not for callers outside platform/display.
#pragma once

#include "platform/display/display.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mwdisp {

struct LayerCore;
struct LinkCore;

// A presented handler's run, settled under the layer lock and delivered outside it.
struct Notice {
    mw_drawable *drawable = nullptr; // holds one reference, dropped with the notice
    double time = 0;
    std::vector<mw_presented_handler> handlers;
    Notice() = default;
    Notice(Notice &&o) noexcept
        : drawable(o.drawable), time(o.time), handlers(std::move(o.handlers)) {
        o.drawable = nullptr;
    }
    Notice &operator=(Notice &&o) noexcept;
    Notice(const Notice &) = delete;
    Notice &operator=(const Notice &) = delete;
    ~Notice();
};

// One settled drawable, for the backend (flip log, window).
struct Settle {
    mw_display_layer *layer = nullptr;
    mw_drawable *drawable = nullptr; // valid during the hook only
    int64_t vblank_ns = 0;
    double time = 0;
    bool flipped = false;
};

// What a backend supplies. Every hook may be empty.
struct Backend {
    // Runs (or schedules) presented handlers. Default: runs them at once.
    std::function<void(std::vector<Notice> &&)> deliver;
    // A drawable flipped or was dropped; called on the thread that settled it, outside locks.
    std::function<void(const Settle &)> settled;
    // Called once by mw_display_destroy before anything is freed (stop threads here).
    std::function<void()> stop;
};

void run_notices(std::vector<Notice> &&notices);

} // namespace mwdisp

struct mw_display {
    mw_clock clock{};
    mw_sleeper sleeper{};
    int64_t period_ns = 0;
    int64_t latch_ns = 0;
    bool shareable_drawables = false;
    mwdisp::Backend backend;
    int backend_kind = 0;                // 0 offscreen, 1 window, 2 simulator
    std::shared_ptr<void> backend_state; // the backend's own record
    std::mutex mu;                       // the lists below
    std::vector<std::shared_ptr<mwdisp::LayerCore>> layers;
    std::vector<std::shared_ptr<mwdisp::LinkCore>> links;
    uint64_t ticks = 0; // vblanks so far (touched by the vblank thread only)
    // Real-clock vblank thread (offscreen sink and window).
    std::thread vblank_thread;
    std::atomic<bool> stopping{false};
};

namespace mwdisp {

// A display on the given clock and sleeper with the backend's hooks (filled afterwards).
std::unique_ptr<mw_display> make_display(const mw_display_options *options, const mw_clock &clock,
                                         const mw_sleeper &sleeper);
// One vblank at vblank_ns: the flip rule on every layer (when the panel flips), then the links
// (when call_links). flip_time is the presented time given to a flipped drawable.
void vblank(mw_display *display, int64_t vblank_ns, double flip_time, bool panel_flips,
            bool call_links);
// Calls the running links with a tick of this vblank.
void call_links(mw_display *display, int64_t vblank_ns);
// Starts the real-clock vblank thread; each tick runs vblank() and then `after(vblank_ns)`.
void start_vblank_thread(mw_display *display, std::function<void(int64_t)> after);
void stop_vblank_thread(mw_display *display);
// The display sync of the display's first layer (true without a layer).
bool first_layer_sync(mw_display *display);
// A window reading a flipped drawable's pixels keeps its surface out of the pool until it lets
// go, so the next frame is never drawn into what is being read. Hold answers d with a reference.
mw_drawable *scanout_hold(mw_drawable *d);
void scanout_release(mw_drawable *d);

} // namespace mwdisp
