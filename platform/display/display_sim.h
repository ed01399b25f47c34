// Display simulator: the display layer's virtual backend, a discrete-event simulation on a
// virtual clock that makes presentation timing exactly repeatable.
//
// The simulator owns a virtual clock, a virtual dispatch on it, a GPU device whose times come
// from a cost model on that clock, and an event heap ordered by (time, insertion). Driving it
// (mw_display_sim_run_until) releases one event at a time — a vblank, a presented handler, a
// GPU completion, a parked thread's wake-up, a test's own action — and before the next one
// waits until every thread is idle or parked: the dispatch drained, no GPU queue busy, every
// thread that waits through the display's sleeper parked. Threads park through the sleeper
// (mw_display_sleeper): next_drawable, absolute sleeps of present threads and modelled GPU ends.
// A sleeper wait on the driving thread itself steps the simulation until it is satisfied.
//
// The panel: period (default exactly 1/60 s), base, seeded jitter, drift in ppm, dropped link
// ticks, missed flips (the panel keeps its frame), and the real-flip phase added to presented
// times. Presented handlers run at flip + delay and can be suppressed to model lost handlers.
// Every flip and drop is logged with the label read from the drawable's pixel (0, 0).
#pragma once

#include "platform/dispatch/dispatch.h"
#include "platform/display/display.h"

#include <functional>
#include <vector>

struct mw_display_sim;

struct mw_display_sim_options {
    int64_t start_ns = MW_NS_PER_SEC; // virtual clock at creation
    int64_t base_ns = -1;             // vblank 0; -1: the start
    double period_s = 1.0 / 60.0;     // vblank n at base + n * period (no accumulation)
    double drift_ppm = 0;             // the panel's period is longer by this much
    double jitter_s = 0;              // each vblank moves uniformly within +-jitter
    uint64_t seed = 1;                // for the jitter
    double real_flip_phase = 0;       // fraction of a period added to presented times
    int64_t presented_delay_ns = 0;   // handlers run this long after the flip
    int64_t latch_ns = 0;             // see mw_display_options
    int64_t wall_epoch_ns = INT64_C(1767225600) * MW_NS_PER_SEC; // wall clock at virtual 0
    mw_gpu_cost_model gpu_cost{};                                // the simulator's GPU device
    uint32_t gpu_threads = 2;
};

mw_display_sim *mw_display_sim_create(const mw_display_sim_options *options);
// GPU queues of the device and layers of the display must be released first.
void mw_display_sim_destroy(mw_display_sim *sim);

mw_display *mw_display_sim_display(mw_display_sim *sim);
mw_vclock *mw_display_sim_vclock(mw_display_sim *sim);
mw_dispatch *mw_display_sim_dispatch(mw_display_sim *sim);
mw_gpu_device *mw_display_sim_device(mw_display_sim *sim);
// Wall time = the epoch + virtual time.
const mw_clock *mw_display_sim_wall_clock(mw_display_sim *sim);
int64_t mw_display_sim_now_ns(const mw_display_sim *sim);
// Where vblank n falls (drift and jitter included).
int64_t mw_display_sim_vblank_ns(const mw_display_sim *sim, int64_t n);

// Runs events up to and including time t (the clock ends at t). The calling thread becomes the
// driving thread. 0, or -ETIMEDOUT when threads did not settle within a real-time bound.
int mw_display_sim_run_until(mw_display_sim *sim, int64_t t_ns);
int mw_display_sim_run_for(mw_display_sim *sim, int64_t duration_ns);
// A test's action as an event at time t (at once when t is past), run on the driving thread.
void mw_display_sim_at(mw_display_sim *sim, int64_t t_ns, std::function<void()> action);

// The next n link ticks are not delivered (the vblanks still flip).
void mw_display_sim_drop_ticks(mw_display_sim *sim, uint32_t n);
// The next n vblanks do not flip: the panel keeps its frame.
void mw_display_sim_miss_flips(mw_display_sim *sim, uint32_t n);
// Presented handlers that are lost: all of them while on, the next n, or those of flips at or
// after t (0 clears). A lost handler never runs.
void mw_display_sim_suppress_presented(mw_display_sim *sim, bool all);
void mw_display_sim_suppress_presented_next(mw_display_sim *sim, uint32_t n);
void mw_display_sim_suppress_presented_from(mw_display_sim *sim, int64_t t_ns);

struct mw_display_sim_flip {
    uint64_t vblank = 0;   // vblanks so far
    int64_t vblank_ns = 0; // when it settled (the vblank, or the present without sync)
    double time = 0;       // presented time, 0 for a drop
    uint64_t drawable_id = 0;
    bool flipped = false; // false: dropped
    uint32_t label = 0;   // the drawable's pixel (0, 0) as a 32-bit word
};
std::vector<mw_display_sim_flip> mw_display_sim_flip_log(const mw_display_sim *sim);
// Parked waits that ran out their real-time bound instead of being woken: a thread that waited
// for virtual time nobody drove. Non-zero means a stop path or a test has a fault.
uint32_t mw_display_sim_park_bounds_hit(const mw_display_sim *sim);
